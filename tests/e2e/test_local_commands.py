"""Profile, configuration and auth commands and doctor through the real binary."""

import json
import os
import tomllib
import unittest

import harness

TWO_PROFILES = '''active_profile = "work"

[profiles.work]
instance = "{url}"
username = "admin"
read_only = true
credential_store = "file"

[profiles.work.credential]
kind = "basic"
password = "pass1234word"

[profiles.spare]
instance = "spare.example.com"
'''


class WithoutConfiguration(harness.SandboxTest):
    def test_local_commands_need_no_configuration_and_no_network(self):
        # A proxy that does not exist: any request would fail.
        env = {"http_proxy": "http://127.0.0.1:9", "HTTPS_PROXY": "http://127.0.0.1:9"}
        cases = [
            (["config", "path"], {"configPath": self.sandbox.config_path}),
            (["profile", "list"], {"result": []}),
        ]
        for args, expected in cases:
            r = self.run_korvane(*args, env=env)
            self.assertEqual((r.code, json.loads(r.stdout), r.stderr), (0, expected, b""), args)

        r = self.run_korvane("config", "init", env=env)
        self.assertEqual(r.code, 0, r)
        report = json.loads(r.stdout)
        self.assertEqual(sorted(report), ["configExists", "configPath", "example", "initCommand",
                                          "secretStorage"])
        self.assertFalse(report["configExists"])
        self.assertEqual(os.listdir(self.sandbox.config_dir), [])

        r = self.run_korvane("completions", "bash", env=env)
        self.assertEqual(r.code, 0, r)
        self.assertIn("korvane", r.out)
        r = self.run_korvane("schema", env=env)
        if r.code != 0:
            self.assertIn("not available yet", r.err)
        self.assertEqual(os.listdir(self.sandbox.config_dir), [])

    def test_human_forms(self):
        r = self.run_tty("config", "path")
        self.assertEqual(r.out, self.sandbox.config_path + "\r\n")
        r = self.run_tty("profile", "list")
        self.assertEqual(r.out, "No profiles yet. Start here: `korvane init`.\r\n")
        r = self.run_tty("config", "init")
        lines = r.out.replace("\r\n", "\n")
        self.assertTrue(lines.startswith("Config path: %s\n\n" % self.sandbox.config_path), lines)
        self.assertTrue(lines.endswith("\nNext: korvane init work\n"), lines)
        example = lines.split("\n\n", 1)[1].rsplit("Next:", 1)[0]
        self.assertEqual(tomllib.loads(example), json.loads(
            self.run_korvane("config", "init").stdout)["example"])


class Profiles(harness.SandboxTest):
    def setUp(self):
        super().setUp()
        self.sandbox.write_config(TWO_PROFILES.format(url="http://127.0.0.1:9"))

    def config_bytes(self):
        with open(self.sandbox.config_path, "rb") as f:
            return f.read()

    def config(self):
        return tomllib.loads(self.config_bytes().decode())

    def test_list_and_use(self):
        r = self.run_korvane("profile", "list")
        rows = json.loads(r.stdout)["result"]
        self.assertEqual([(p["name"], p["active"], p["credential_store"]) for p in rows],
                         [("spare", False, "configuration/environment"), ("work", True, "file")])
        r = self.run_korvane("profile", "use", "spare")
        self.assertEqual(json.loads(r.stdout), {"activeProfile": "spare"})
        self.assertEqual(self.config()["active_profile"], "spare")
        r = self.run_tty("profile", "use", "work")
        self.assertEqual(r.out, "Now using profile work.\r\n")
        r = self.run_korvane("profile", "use", "missing")
        self.assertEqual(r.code, 4)
        self.assertEqual(json.loads(r.stderr)["error"]["message"],
                         "not found: config profile 'missing'. Available: spare, work")

    def test_remove_needs_a_yes(self):
        before = self.config_bytes()
        r = self.run_korvane("profile", "remove", "work")
        self.assertEqual(r.code, 2)
        self.assertEqual(json.loads(r.stderr)["error"]["message"],
                         "profile removal cancelled; use --yes for non-interactive removal")
        self.assertEqual(self.config_bytes(), before)

        refused = self.run_tty("profile", "remove", "work", keys=b"\r", stderr_tty=True)
        self.assertEqual(refused.code, 2, refused)
        self.assertIn("Remove profile 'work' and its stored credential? [y/N] no", refused.out)
        self.assertEqual(self.config_bytes(), before)

        r = self.run_tty("profile", "remove", "work", keys=b"y")
        self.assertEqual(r.code, 0, r)
        self.assertIn("Remove profile 'work' and its stored credential? [y/N] yes\r\n", r.out)
        self.assertIn("Removed profile work.\r\n", r.out)
        config = self.config()
        self.assertEqual(list(config["profiles"]), ["spare"])
        self.assertNotIn("active_profile", config)

    def test_remove_with_yes_and_of_nothing(self):
        r = self.run_korvane("profile", "remove", "spare", "--yes")
        self.assertEqual((r.code, json.loads(r.stdout), r.stderr),
                         (0, {"profile": "spare", "removed": True}, b""))
        r = self.run_korvane("profile", "remove", "spare", "--yes")
        self.assertEqual(r.code, 4)
        self.assertEqual(json.loads(r.stderr)["error"]["message"],
                         "not found: config profile 'spare'")

    def test_logout_twice(self):
        r = self.run_korvane("auth", "logout")
        self.assertEqual(json.loads(r.stdout), {"loggedOut": True, "profile": "work"})
        self.assertNotIn("credential", self.config()["profiles"]["work"])
        r = self.run_tty("auth", "logout")
        self.assertEqual((r.code, r.out), (0, "Profile work had no stored credential.\r\n"))
        self.sandbox.write_config(TWO_PROFILES.format(url="http://127.0.0.1:9"))
        r = self.run_tty("--profile", "work", "auth", "logout")
        self.assertEqual(r.out, "Logged out of profile work.\r\n")
        r = self.run_korvane("auth", "logout", "work", env={"KORVANE_PROFILE": "work"})
        self.assertEqual(r.code, 2, r)

    def test_offline_status_and_config_show_mask_the_secret(self):
        r = self.run_korvane("auth", "status", "--offline")
        self.assertEqual(json.loads(r.stdout), {
            "authType": "basic", "credentialStore": "config-file",
            "instance": "http://127.0.0.1:9", "profile": "work", "status": "configured",
            "verified": False})
        r = self.run_tty("auth", "status", "--offline")
        self.assertEqual(r.out.replace("\r\n", "\n"),
                         "Profile: work\nStatus: configured (network not checked)\n"
                         "Authentication: basic\nCredentials: config file (plaintext, mode 0600)\n")
        r = self.run_korvane("config", "show")
        self.assertEqual(json.loads(r.stdout), {
            "authType": "basic", "configPath": self.sandbox.config_path,
            "instance": "http://127.0.0.1:9", "profile": "work", "readOnly": True,
            "secretMasked": "***word", "username": "admin"})
        self.assertNotIn(b"pass1234", r.stdout)
        browser = {"KORVANE_AUTH_TYPE": "browser", "KORVANE_COOKIE": "JSESSIONID=abcdefgh"}
        r = self.run_korvane("config", "show", env=browser)
        self.assertEqual(json.loads(r.stdout)["secretMasked"], "****")
        r = self.run_korvane("--profile", "spare", "config", "show",
                             env={"KORVANE_TOKEN": "tok", "KORVANE_AUTH_TYPE": "bearer"})
        shown = json.loads(r.stdout)
        self.assertEqual((shown["username"], shown["secretMasked"]), (None, "****"))


class OnlineStatusAndDoctor(harness.FakeInstanceTest):
    incidents = 5

    def setUp(self):
        super().setUp()
        self.sandbox.write_config(TWO_PROFILES.format(url=self.fake.base_url))

    def test_offline_doctor_sends_nothing(self):
        r = self.run_korvane("doctor", "--offline", "--json")
        self.assertEqual(r.code, 0, r)
        report = json.loads(r.stdout)
        self.assertEqual(report, {"ok": True, "offline": True, "verified": False, "checks": [
            {"name": "configuration", "ok": True, "detail": self.fake.base_url},
            {"name": "credentials", "ok": True, "detail": "config file (plaintext, mode 0600)"},
            {"name": "authentication", "skipped": True, "detail": "network check skipped"},
            {"name": "table_api", "skipped": True, "detail": "network check skipped"},
            {"name": "write_safety", "ok": True, "detail": "read-only mode enabled"}]})
        r = self.run_tty("doctor", "--offline")
        self.assertEqual(r.out.replace("\r\n", "\n"), (
            "Korvane connection (offline)\n\n"
            "  ✓ configuration    %s\n"
            "  ✓ credentials      config file (plaintext, mode 0600)\n"
            "  – authentication   network check skipped\n"
            "  – table_api        network check skipped\n"
            "  ✓ write_safety     read-only mode enabled\n") % self.fake.base_url)
        r = self.run_korvane("auth", "status", "--offline")
        self.assertEqual(r.code, 0)
        self.assertEqual(self.fake.entries(), [])

    def test_online_doctor(self):
        r = self.run_korvane("doctor")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.out, json.dumps({"checks": [
            {"detail": self.fake.base_url, "name": "configuration", "ok": True},
            {"detail": "admin", "name": "authentication", "ok": True},
            {"detail": "config file (plaintext, mode 0600)", "name": "credentials", "ok": True},
            {"detail": "incident table is readable", "name": "table_api", "ok": True},
            {"detail": "read-only mode enabled", "name": "write_safety", "ok": True}],
            "instance": self.fake.base_url, "ok": True}, indent=2) + "\n")
        self.assertEqual([(r["path"], r["query"]) for r in self.fake.requests()], [
            ("/api/now/table/sys_user", [
                ["sysparm_limit", "1"], ["sysparm_offset", "0"],
                ["sysparm_display_value", "false"], ["sysparm_exclude_reference_link", "true"],
                ["sysparm_no_count", "true"], ["sysparm_query", "sys_id=javascript:gs.getUserID()"],
                ["sysparm_fields", "sys_id,user_name,name,active"]]),
            ("/api/now/table/incident", [
                ["sysparm_limit", "1"], ["sysparm_offset", "0"],
                ["sysparm_display_value", "false"], ["sysparm_exclude_reference_link", "true"],
                ["sysparm_no_count", "true"], ["sysparm_fields", "sys_id,number"]])])
        r = self.run_tty("doctor", env={"KORVANE_READ_ONLY": "false"})
        self.assertEqual(r.out.replace("\r\n", "\n"), (
            "Korvane connection\n\n"
            "  ✓ configuration    %s\n"
            "  ✓ authentication   admin\n"
            "  ✓ credentials      config file (plaintext, mode 0600)\n"
            "  ✓ table_api        incident table is readable\n"
            "  ✓ write_safety     write operations enabled\n\nReady.\n") % self.fake.base_url)

    def test_doctor_fails_whole_on_a_refused_read(self):
        self.fake.script({"path": "/api/now/table/incident", "status": 403,
                          "error": {"message": "no read access"}})
        r = self.run_korvane("doctor")
        self.assertEqual((r.code, r.stdout), (3, b""))
        self.assertEqual(json.loads(r.stderr)["error"]["message"],
                         "authentication failed: no read access")

    def test_online_auth_status(self):
        r = self.run_korvane("auth", "status")
        self.assertEqual(json.loads(r.stdout), {
            "authType": "basic", "credentialStore": "config-file", "identity": "admin",
            "instance": self.fake.base_url, "profile": "work", "status": "ok",
            "verified": True})
        r = self.run_tty("auth", "status", env={"KORVANE_TOKEN": "t0k", "KORVANE_AUTH_TYPE": "bearer"})
        self.assertEqual(r.out, "Authenticated as admin (bearer, environment variable)\r\n")

        # Without a usable user name the display name is the identity.
        self.fake.script({"path": "/api/now/table/sys_user", "json": {"result": [
            {"sys_id": "1", "user_name": None, "name": {"display_value": "Ada L", "value": "x"}}]},
            "times": 1})
        r = self.run_korvane("auth", "status")
        self.assertEqual(json.loads(r.stdout)["identity"], "Ada L")

        for command in (["auth", "status"], ["doctor"]):
            self.fake.script({"path": "/api/now/table/sys_user", "json": {"result": []},
                              "times": 1})
            r = self.run_korvane(*command)
            self.assertEqual(r.code, 1, command)
            self.assertEqual(json.loads(r.stderr)["error"]["message"],
                             "authentication succeeded, but the current user was not returned")


if __name__ == "__main__":
    unittest.main()
