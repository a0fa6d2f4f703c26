"""What `korvane init` verifies and stores where: a real gnome-keyring on a private bus or the
configuration file, nothing at all for a rejected credential, and never the secret in any output."""

import base64
import json
import os
import stat
import unittest

from sign_in_support import KEYCHAIN, SECRET, SessionBus, SignInTest  # first: the path
from session_bus import SilentBus


class StorageTest(SignInTest):
    # --- the keychain, the file, and what is sent ----------------------------------------------

    def test_basic_init_stores_the_password_in_the_keychain_and_the_instance_user_name(self):
        with SessionBus(keyring=True) as bus:
            result = self.init("--profile", "p", "--instance", self.url, "--method", "basic",
                               "--username", "ALICE", "--secret-stdin", "--json", env=bus.env)
            self.assertEqual(result.code, 0, result)
            self.assertEqual(json.loads(result.out), {
                "authType": "basic", "authenticated": True, "credentialStore": "os-keychain",
                "instance": self.url, "profile": "p", "readOnly": False, "username": "alice"})
            self.assertEqual(json.loads(bus.lookup(KEYCHAIN, "profile:p")),
                             {"kind": "basic", "password": SECRET})

        mode = stat.S_IMODE(os.stat(self.sandbox.config_path).st_mode)
        self.assertEqual(mode, 0o600)
        config = self.config()
        self.assertEqual(config["active_profile"], "p")
        self.assertEqual(config["profiles"]["p"], {
            "instance": self.url, "username": "alice", "auth_type": "basic", "read_only": False,
            "credential_store": "keyring"})
        self.assertNotIn(SECRET.encode(), self.config_bytes())

        # One identity query, nothing else: no discovery when the method is given.
        [query] = self.api_requests()
        self.assertEqual(query["method"], "GET")
        self.assertEqual(query["path"], "/api/now/table/sys_user")
        self.assertEqual(dict(query["query"]), {
            "sysparm_limit": "1", "sysparm_offset": "0", "sysparm_display_value": "false",
            "sysparm_exclude_reference_link": "true", "sysparm_no_count": "true",
            "sysparm_query": "sys_id=javascript:gs.getUserID()",
            "sysparm_fields": "sys_id,user_name,name"})
        self.assertEqual(self.basic_user_password(query), "ALICE:" + SECRET)

    def test_file_storage_after_the_plaintext_warning(self):
        path = self.sandbox.config_path
        with_keyring = lambda: SessionBus(keyring=True)  # noqa: E731
        cases = [
            ("--insecure-storage", with_keyring,
             "warning: the credential will be stored in plaintext in %s (protected with mode "
             "0600 on Unix)\n" % path),
            (None, SessionBus,
             "warning: OS credential store is unavailable: no Secret Service provider is "
             "running; storing the credential in plaintext in %s (protected with mode 0600 on "
             "Unix)\n" % path),
            # A bus that takes the connection and never answers is given up on after the
            # keychain's time limit.
            (None, SilentBus,
             "warning: OS credential store is unavailable: Platform failure: the Secret Service "
             "did not answer within 5 seconds; storing the credential in plaintext in %s "
             "(protected with mode 0600 on Unix)\n" % path),
        ]
        for flag, make_bus, warning in cases:
            with self.subTest(flag=flag, bus=make_bus), make_bus() as bus:
                if os.path.exists(path):
                    os.unlink(path)
                args = ["--profile", "p", "--instance", self.url, "--method", "bearer",
                        "--secret-stdin", "--quiet", "--output", "table"] + ([flag] if flag else [])
                result = self.init(*args, env=bus.env)
                self.assertEqual(result.code, 0, result)
                # The warning is written whatever --quiet says.
                self.assertEqual(result.err, warning)
                self.assertIn("  Credentials  config file (plaintext, mode 0600)\n", result.out)
                self.assertEqual(self.config()["profiles"]["p"]["credential"],
                                 {"kind": "bearer", "access_token": SECRET})
                self.assertEqual(self.config()["profiles"]["p"]["credential_store"], "file")
                if make_bus is with_keyring:
                    self.assertIsNone(bus.lookup(KEYCHAIN, "profile:p"))

    def test_items_another_client_left_for_the_profile_are_named_and_cleared(self):
        ours = '{"kind":"bearer","access_token":"%s"}' % SECRET
        foreign = '{"kind":"bearer","access_token":"foreign-token"}'
        remedy = ("]; run `korvane auth logout --profile p` to remove them all, then sign in "
                  "again")
        sign_in = ("--profile", "p", "--instance", self.url, "--method", "bearer",
                   "--secret-stdin")
        with SessionBus(keyring=True) as bus:
            self.assertEqual(self.init(*sign_in, env=bus.env).code, 0)
            bus.store_foreign(KEYCHAIN, "profile:p", foreign)
            self.assertEqual(bus.count(KEYCHAIN, "profile:p"), 2)

            # A read cannot choose between them, and says what clears them.
            for args in (("incidents", "list"), ("auth", "status", "--offline")):
                with self.subTest(args=args):
                    result = self.run_korvane(*args, "--profile", "p", env=bus.env)
                    self.assertEqual(result.code, 2, result)
                    message = self.reported(result)
                    self.assertTrue(message.startswith(
                        "failed to read OS-keychain credential: Entry is matched by 2 "
                        "credentials: [/org/freedesktop/secrets/collection/login/"), message)
                    self.assertTrue(message.endswith(remedy), message)

            result = self.run_korvane("auth", "logout", "--profile", "p", env=bus.env)
            self.assertEqual((result.code, json.loads(result.out)),
                             (0, {"loggedOut": True, "profile": "p"}), result)
            self.assertEqual(bus.count(KEYCHAIN, "profile:p"), 0)

            # A sign-in replaces them all with its own.
            bus.store_foreign(KEYCHAIN, "profile:p", foreign)
            bus.store_foreign(KEYCHAIN, "profile:p", foreign, schema="org.example.ThirdClient")
            self.assertEqual(bus.count(KEYCHAIN, "profile:p"), 2)
            self.assertEqual(self.init(*sign_in, env=bus.env).code, 0)
            self.assertEqual(bus.count(KEYCHAIN, "profile:p"), 1)
            self.assertEqual(bus.lookup(KEYCHAIN, "profile:p"), ours)
            result = self.run_korvane("auth", "status", "--offline", "--profile", "p",
                                      env=bus.env)
            self.assertEqual(result.code, 0, result)

    def test_a_keyring_without_a_default_collection_points_to_the_file(self):
        sign_in = ["--profile", "p", "--instance", self.url, "--method", "bearer",
                   "--secret-stdin"]
        with SessionBus(keyring=True, login=False) as bus:
            result = self.init(*sign_in, env=bus.env)
            self.assertEqual(result.code, 2, result)
            self.assertEqual(self.reported(result), (
                "failed to store OS-keychain credential: Couldn't access platform storage: no "
                "default collection; sign in with `--insecure-storage` to store the credential "
                "in the config file instead"))
            self.no_config()
            # The way the error names works.
            result = self.init(*sign_in, "--insecure-storage", env=bus.env)
            self.assertEqual(result.code, 0, result)
            self.assertEqual(self.config()["profiles"]["p"]["credential"],
                             {"kind": "bearer", "access_token": SECRET})
            self.assertEqual(bus.count(KEYCHAIN, "profile:p"), 0)

    def test_a_failed_profile_save_leaves_the_keychain_as_it_was(self):
        with SessionBus(keyring=True) as bus:
            # A directory where config.toml should be: the keychain store works, the save
            # cannot.
            os.mkdir(self.sandbox.config_path)
            result = self.init("--profile", "p", "--instance", self.url, "--method", "bearer",
                               "--secret-stdin", env=bus.env)
            self.assertEqual(result.code, 1, result)
            self.assertTrue(self.reported(result).startswith("failed to read "), result.err)
            self.assertIsNone(bus.lookup(KEYCHAIN, "profile:p"))

            # An entry from an earlier sign-in is put back rather than lost.
            earlier = '{"kind":"bearer","access_token":"earlier-token"}'
            bus.store(KEYCHAIN, "profile:p", earlier)
            result = self.init("--profile", "p", "--instance", self.url, "--method", "bearer",
                               "--secret-stdin", env=bus.env)
            self.assertEqual(result.code, 1, result)
            self.assertEqual(bus.lookup(KEYCHAIN, "profile:p"), earlier)

    def test_a_rejected_credential_stores_nothing(self):
        original = ('active_profile = "q"\n\n[default]\n\n[profiles.q]\n'
                    'instance = "https://q.example.com"\n')
        self.sandbox.write_config(original)
        self.fake.set_auth(mode="strict", basic={"alice": "right"}, bearer={"good": "alice"})
        with SessionBus(keyring=True) as bus:
            for method, extra in (("basic", ["--username", "alice"]), ("bearer", [])):
                with self.subTest(method=method):
                    self.fake.clear_log()
                    result = self.init("--profile", "p", "--instance", self.url, "--method",
                                       method, "--secret-stdin", *extra, env=bus.env)
                    self.assertEqual(result.code, 3, result)
                    self.assertTrue(self.reported(result).startswith("authentication failed: "),
                                    result.err)
                    self.assertEqual(self.config_bytes(), original.encode())
                    self.assertIsNone(bus.lookup(KEYCHAIN, "profile:p"))
                    paths = [r["path"] for r in self.api_requests()]
                    # The plain login page explains nothing, so a rejected Basic sign-in keeps
                    # its error; a rejected token never asks how the instance signs users in.
                    expected = {"basic": ["/api/now/table/sys_user", "/nav_to.do", "/login.do"],
                                "bearer": ["/api/now/table/sys_user"]}[method]
                    self.assertEqual(paths, expected)

    def test_a_rejected_basic_sign_in_on_an_sso_instance_explains_why(self):
        advice = ("Federated accounts usually do not have a usable Korvane password. Use "
                  "browser sign-in instead; it needs no OAuth application or administrator "
                  "setup. Korvane response: ")
        cases = [
            ("https://IdP.Example.COM/saml/login?SAMLRequest=x",
             "this instance appears to use external SSO through idp.example.com. "),
            ("https://login.microsoftonline.com/common/oauth2/authorize",
             "this instance appears to use Microsoft Entra SSO. "),
        ]
        self.fake.set_auth(mode="strict", basic={"alice": "right"})
        for location, middle in cases:
            with self.subTest(location=location):
                self.fake.reset()
                self.fake.set_auth(mode="strict", basic={"alice": "right"})
                self.fake.script({"path": "/nav_to.do", "redirect": location})
                result = self.init("--profile", "p", "--instance", self.url, "--method", "basic",
                                   "--username", "alice", "--secret-stdin", "--insecure-storage",
                                   "--output", "table")
                self.assertEqual(result.code, 3, result)
                lines = result.err.splitlines()
                self.assertEqual(lines[-2], "")
                self.assertEqual(lines[-3], "error: authentication failed: Basic authentication "
                                 "was rejected, and " + middle + advice +
                                 "Authentication required: Sign in to use this interface")
                self.assertEqual(lines[-1], "Try: retry with `korvane init --method browser`; no "
                                 "OAuth application is required")
                self.no_config()

    def test_the_secret_never_appears_in_output_or_in_the_file_after_a_keychain_sign_in(self):
        written = b""
        with SessionBus(keyring=True) as bus:
            result = self.init("--profile", "p", "--instance", self.url, "--method", "basic",
                               "--username", "alice", "--secret-stdin", "--verbose", env=bus.env)
            self.assertEqual(result.code, 0, result)
            written += result.stdout + result.stderr + self.config_bytes()
            self.fake.set_auth(mode="strict", basic={"alice": "other"}, bearer={})
            self.fake.script({"path": "/nav_to.do", "redirect": "https://idp.example.net/"})
            for method in ("basic", "bearer"):
                result = self.init("--profile", "p", "--instance", self.url, "--method", method,
                                   "--username", "alice", "--secret-stdin", "--verbose",
                                   env=bus.env)
                self.assertEqual(result.code, 3, result)
                written += result.stdout + result.stderr
                result = self.init("--profile", "p", "--instance", self.url, "--method", method,
                                   "--username", "alice", "--secret-stdin", "--json", env=bus.env)
                written += result.stdout + result.stderr
            written += self.config_bytes()
        self.assertNotIn(SECRET.encode(), written)
        self.assertNotIn(base64.b64encode(("alice:" + SECRET).encode()), written)


if __name__ == "__main__":
    unittest.main()
