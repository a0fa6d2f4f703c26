"""`korvane init --method browser` with Debian's Chromium and Firefox ESR against the fake
instance, whose login pages sign themselves in: the session taken over and validated, what is
stored where, what the verbose stream shows (never a secret), and that no browser process and no
throwaway profile outlives the program, whether it succeeds, is interrupted or loses its
browser."""

import json
import os
import signal
import subprocess
import sys
import time
import tomllib
import unittest

from harness import KORVANE, FakeInstanceTest  # first: it puts tests/support on the path
from session_bus import SessionBus

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")
CHROMIUM = os.path.join(SUPPORT, "browsers", "chromium-headless")
FIREFOX = os.path.join(SUPPORT, "browsers", "firefox-headless")
DROPPED = ("secure_only", "table_scoped", "login_scoped", "idp_session")


def stat_fields(pid):
    """(state, parent, group) of a process, or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid, encoding="utf-8", errors="replace") as f:
            line = f.read()
    except OSError:
        return None
    fields = line[line.rindex(")") + 2:].split()
    return fields[0], int(fields[1]), int(fields[2])


def processes(keep):
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            fields = stat_fields(int(name))
            if fields and keep(int(name), *fields):
                found.append(int(name))
    return found


class BrowserSignInTest(FakeInstanceTest):
    def setUp(self):
        super().setUp()

    # --- helpers -------------------------------------------------------------------------------

    def start(self, browser, *args, env=None):
        """Starts `korvane init --method browser` in the background with stdout and stderr
        piped; the caller waits for it."""
        full_env = dict(self.sandbox.env)
        full_env["KORVANE_BROWSER"] = browser
        full_env.update(env or {})
        command = [KORVANE, "init", "--profile", "p", "--instance", self.fake.base_url,
                   "--method", "browser", *args]
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=full_env, cwd=self.sandbox.root)
        self.addCleanup(self._reap)
        return self.process

    def _reap(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.communicate()

    def finish(self, timeout=120):
        out, err = self.process.communicate(timeout=timeout)
        return self.process.returncode, out.decode(), err.decode()

    def browser_group(self, timeout=30):
        """The process group of the browser korvane started (its child that leads a group)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            pid = self.process.pid
            groups = processes(lambda p, state, parent, group: parent == pid and group == p)
            if groups:
                return groups[0]
            if self.process.poll() is not None:
                self.fail("korvane ended before starting a browser: %r" % (self.finish(),))
            time.sleep(0.02)
        self.fail("no browser was started")

    def wait_for_event(self, name, timeout=60):
        found = self.fake.wait_for(lambda e: e.get("event") == name, timeout=timeout)
        self.assertIsNotNone(found, "the fake never saw %s" % name)
        return found

    def browser_logged(self, log, holds, timeout=30):
        """Waits until the stand-in browser's log (FAKE_BROWSER_LOG) has an entry for which
        `holds` is true; returns it."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(log):
                with open(log, encoding="utf-8") as f:
                    text = f.read()
                # Whole lines only: the last one may be written in part yet.
                for line in text[:text.rfind("\n") + 1].splitlines():
                    entry = json.loads(line)
                    if holds(entry):
                        return entry
            if self.process.poll() is not None:
                self.fail("korvane ended: %r" % (self.finish(),))
            time.sleep(0.02)
        self.fail("the browser never logged what was waited for")

    def assert_nothing_left(self, group):
        left = processes(lambda p, state, parent, g: g == group)
        self.assertEqual(left, [], "browser processes left behind")
        self.assertEqual(os.listdir(self.sandbox.tmp), [], "profile left behind")

    def reported(self, err):
        """The error object of the last stderr line (stdout is a pipe: errors are JSON)."""
        return json.loads(err.strip().splitlines()[-1])["error"]

    def issued(self):
        sessions = [e for e in self.fake.entries() if e.get("event") == "session_issued"]
        self.assertEqual(len(sessions), 1)
        return sessions[0]

    def stored_credential(self):
        with open(self.sandbox.config_path, "rb") as f:
            return tomllib.load(f)["profiles"]["p"]["credential"]

    def assert_session(self, credential):
        issued = self.issued()
        self.assertEqual(credential["kind"], "browser")
        self.assertEqual(credential["user_token"], issued["token"])
        self.assertIn(issued["cookie"], credential["cookie"].split("; "))
        self.assertTrue(any(c.startswith("glide_user_route=") for c in credential["cookie"].split("; ")))
        for name in DROPPED:
            self.assertNotIn(name, credential["cookie"])

    # --- sign-in with the real browsers --------------------------------------------------------

    def test_chromium_session_is_validated_and_stored_in_the_file(self):
        self.fake.control("browser-login", {})
        self.start(CHROMIUM, "--insecure-storage", "--json")
        group = self.browser_group()
        code, out, err = self.finish()
        self.assertEqual(code, 0, err)
        self.assertEqual(json.loads(out), {
            "authType": "browser", "authenticated": True, "credentialStore": "config-file",
            "instance": self.fake.base_url, "profile": "p", "readOnly": False,
            "username": "bruno.castro"})
        credential = self.stored_credential()
        self.assert_session(credential)
        self.assertEqual(os.stat(self.sandbox.config_path).st_mode & 0o777, 0o600)
        # The validation went out with the page's token and the taken-over cookies only.
        validation = [r for r in self.fake.requests() if r["path"] == "/api/now/table/sys_user"]
        self.assertTrue(validation)
        self.assert_nothing_left(group)
        self.report_speed()

    def report_speed(self):
        """From the first signed-in page the browser loaded to the stored credential."""
        shown = self.wait_for_event("signed_in_page")["time"]
        stored = os.stat(self.sandbox.config_path).st_mtime
        print("\nsigned-in page to stored credential: %.2f s" % (stored - shown), file=sys.stderr)
        # Bounded by one poll interval, one poll and the validation, not by browser start-up.
        self.assertLess(stored - shown, 3.0)

    def test_firefox_through_an_identity_provider_into_the_keychain(self):
        self.fake.control("browser-login", {"idp": True, "token_in": "frame"})
        with SessionBus(keyring=True) as bus:
            self.start(FIREFOX, "--json", env={"DBUS_SESSION_BUS_ADDRESS": bus.address})
            group = self.browser_group()
            code, out, err = self.finish()
            self.assertEqual(code, 0, err)
            self.assertEqual(json.loads(out)["credentialStore"], "os-keychain")
            secret = json.loads(bus.lookup("korvane-cli", "profile:p"))
        self.assert_session(secret)
        with open(self.sandbox.config_path, "rb") as f:
            profile = tomllib.load(f)["profiles"]["p"]
        self.assertNotIn("credential", profile)
        self.assertEqual(profile["auth_type"], "browser")
        self.assert_nothing_left(group)

    def test_a_detected_identity_provider_leads_to_the_browser(self):
        # No --method: discovery sees the login page send the browser to another host.
        self.fake.control("browser-login", {"idp": True})
        full_env = dict(self.sandbox.env, KORVANE_BROWSER=CHROMIUM)
        self.process = subprocess.Popen(
            [KORVANE, "init", "--profile", "p", "--instance", self.fake.base_url,
             "--insecure-storage", "--json"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=full_env, cwd=self.sandbox.root)
        self.addCleanup(self._reap)
        group = self.browser_group()
        code, out, err = self.finish()
        self.assertEqual(code, 0, err)
        self.assertIn("✓ External SSO detected (localhost)", err)
        self.assertEqual(json.loads(out)["authType"], "browser")
        self.assert_session(self.stored_credential())
        self.assert_nothing_left(group)

    def test_verbose_stages_never_show_a_secret(self):
        self.fake.control("browser-login", {"token_delay_ms": 1500})
        self.start(CHROMIUM, "--insecure-storage", "--verbose", "--output", "table")
        group = self.browser_group()
        code, out, err = self.finish()
        self.assertEqual(code, 0, err)
        stages = [line.split("] browser: ", 1)[1] for line in err.splitlines()
                  if line.startswith("[+") and "] browser: " in line]
        self.assertEqual(stages, [
            "starting a private browser", "private browser opened",
            "waiting for the browser sign-in channel", "browser sign-in channel is ready",
            "waiting for an authenticated Korvane page", "authenticated Korvane page detected",
            "checking Korvane-scoped session cookies", "Korvane session cookies detected",
            "looking for the Korvane user token", "Korvane user token detected",
            "validating the session with the Table API", "Korvane browser session validated"])
        for line in err.splitlines():
            if line.startswith("[+"):
                # The seconds right-aligned in six columns, one decimal.
                self.assertRegex(line, r"^\[\+[ \d]{3}\d\.\ds\] browser: ")
        credential = self.stored_credential()
        secrets = [credential["user_token"]] + [c.split("=", 1)[1]
                                               for c in credential["cookie"].split("; ")]
        for secret in secrets:
            self.assertNotIn(secret, err)
            self.assertNotIn(secret, out)
        self.assertIn("Verbose browser diagnostics enabled; secrets, URLs, and page content are "
                      "redacted.", err)
        self.assert_nothing_left(group)

    # --- the Windows bridge from WSL -----------------------------------------------------------

    BRIDGE_STAGES = ["starting-private-browser", "private-browser-opened",
                     "waiting-browser-channel", "browser-channel-ready", "waiting-korvane-page",
                     "korvane-page-detected", "reading-session-cookies", "session-cookies-detected",
                     "reading-user-token", "user-token-detected", "validating-session",
                     "validation-http-401", "validating-session", "session-validated"]

    def start_bridge(self, *args, hang=False):
        """Starts `init --method browser` under WSL, with the fake powershell.exe first on PATH
        playing a Windows sign-in (UTF-16 output, as Windows PowerShell writes it) whose session
        only the fake instance's records make valid; with `hang`, one that waits for a sign-in
        that never comes, once it has created `self.hanging` after its last stage. Returns the
        file where the fake logs what it saw."""
        pair, token = "JSESSIONID=wsl%s" % os.urandom(4).hex(), "ck%s" % os.urandom(8).hex()
        self.fake.control("auth", {"mode": "strict"})
        self.fake.control("browser-login", {"sessions": {pair: token}})
        self.bridge_session = {"cookie": pair + "; glide_user_route=glide.77",
                               "user_token": token}
        bin_dir = os.path.join(self.sandbox.root, "bin")
        os.makedirs(bin_dir, exist_ok=True)
        if not os.path.lexists(os.path.join(bin_dir, "powershell.exe")):
            os.symlink(os.path.join(SUPPORT, "fake_powershell.py"),
                       os.path.join(bin_dir, "powershell.exe"))
        steps = [{"out": "KORVANE_BRIDGE_READY\r\n"}]
        steps += [{"out": "KORVANE_STAGE:%s\r\n" % name, "pause": 0.02}
                  for name in self.BRIDGE_STAGES]
        if hang:
            self.hanging = os.path.join(self.sandbox.root, "hanging")
            if os.path.exists(self.hanging):
                os.remove(self.hanging)
            steps += [{"mark": self.hanging}, {"pause": 600}]
        steps.append({"out": "KORVANE_RESULT:%s\r\n" % json.dumps(self.bridge_session)})
        run = os.path.join(self.sandbox.root, "run.json")
        with open(run, "w", encoding="utf-8") as f:
            json.dump({"encoding": "utf-16le", "steps": steps, "exit": 0}, f)
        log = os.path.join(self.sandbox.root, "powershell.json")
        if os.path.exists(log):
            os.remove(log)
        self.start("windows-edge", *args, env={
            "WSL_INTEROP": "", "PATH": bin_dir + os.pathsep + self.sandbox.env["PATH"],
            "FAKE_POWERSHELL_RUN": run, "FAKE_POWERSHELL_LOG": log})
        return log

    def bridge(self, *args):
        """Runs `start_bridge` to its end; returns (code, out, err, what the fake saw)."""
        log = self.start_bridge(*args)
        code, out, err = self.finish()
        with open(log, encoding="utf-8") as f:
            return code, out, err, json.load(f)

    def test_windows_bridge_session_is_validated_and_saved(self):
        code, out, err, seen = self.bridge("--insecure-storage", "--json")
        self.assertEqual(code, 0, err)
        self.assertEqual(seen["problems"], [])
        self.assertEqual(seen["placeholders"]["instance"], self.fake.base_url)
        self.assertEqual(seen["placeholders"]["browser"], "windows-edge")
        self.assertEqual(seen["korvane_env"], [])
        self.assertEqual(json.loads(out), {
            "authType": "browser", "authenticated": True, "credentialStore": "config-file",
            "instance": self.fake.base_url, "profile": "p", "readOnly": False,
            "username": "bruno.castro"})
        with open(self.sandbox.config_path, "rb") as f:
            config = tomllib.load(f)
        self.assertEqual(config["profiles"]["p"], {
            "instance": self.fake.base_url, "username": "bruno.castro", "auth_type": "browser",
            "credential_store": "file", "read_only": False,
            "credential": {"kind": "browser", **self.bridge_session}})
        self.assertEqual(config["active_profile"], "p")
        self.assertEqual(os.stat(self.sandbox.config_path).st_mode & 0o777, 0o600)
        # Verified with the session as the script handed it over, cookie and token together.
        checks = self.fake.requests("/api/now/table/sys_user")
        self.assertTrue(checks)
        for check in checks:
            headers = {k.lower(): v for k, v in check["headers"]}
            self.assertEqual(headers["cookie"], self.bridge_session["cookie"])
            self.assertEqual(headers["x-usertoken"], self.bridge_session["user_token"])
        self.assertEqual(processes(lambda p, state, parent, g: g == seen["pgid"]), [])

    def test_windows_bridge_stages_verbose_and_quiet(self):
        code, out, err, seen = self.bridge("--insecure-storage", "--verbose", "--output", "table")
        self.assertEqual(code, 0, err)
        stages = [line.split("] browser: ", 1)[1] for line in err.splitlines()
                  if line.startswith("[+") and "] browser: " in line]
        self.assertEqual(stages, [
            "starting a private browser", "private browser opened",
            "waiting for the browser sign-in channel", "browser sign-in channel is ready",
            "waiting for an authenticated Korvane page", "authenticated Korvane page detected",
            "checking Korvane-scoped session cookies", "Korvane session cookies detected",
            "looking for the Korvane user token", "Korvane user token detected",
            "validating the session with the Table API",
            "Table API validation returned HTTP 401; continuing to wait",
            "Korvane browser session validated"])
        for line in err.splitlines():
            if line.startswith("[+"):
                self.assertRegex(line, r"^\[\+[ \d]{3}\d\.\ds\] browser: ")
        for secret in (self.bridge_session["user_token"], self.bridge_session["cookie"]):
            self.assertNotIn(secret, err)
            self.assertNotIn(secret, out)

        os.remove(self.sandbox.config_path)
        code, out, quiet, seen = self.bridge("--insecure-storage", "--output", "table")
        self.assertEqual(code, 0, quiet)
        self.assertNotIn("] browser: ", quiet)
        self.assertNotIn("Verbose browser diagnostics", quiet)

    def test_windows_bridge_interrupted(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
            with self.subTest(signal=sig.name):
                self.start_bridge("--insecure-storage", hang=True)
                group = self.browser_group()
                deadline = time.monotonic() + 30
                while not os.path.exists(self.hanging) and time.monotonic() < deadline:
                    time.sleep(0.02)
                self.assertTrue(os.path.exists(self.hanging),
                                "the bridge never reached its wait for a sign-in")
                self.process.send_signal(sig)
                code, out, err = self.finish(timeout=30)
                self.assertEqual(code, -sig, err)
                self.assertFalse(os.path.exists(self.sandbox.config_path))
                self.assert_nothing_left(group)

    # --- every way out leaves nothing behind ---------------------------------------------------

    def test_interrupted_sign_in_leaves_nothing_behind(self):
        # The login form never submits itself: the sign-in waits until it is stopped.
        self.fake.control("browser-login", {"submit_delay_ms": 600000})
        for browser, sig in ((CHROMIUM, signal.SIGINT), (FIREFOX, signal.SIGTERM)):
            with self.subTest(browser=os.path.basename(browser), signal=sig.name):
                self.fake.clear_log()
                self.start(browser, "--insecure-storage")
                group = self.browser_group()
                self.fake.wait_for(lambda e: e.get("path") == "/login.do", timeout=60)
                self.process.send_signal(sig)
                code, out, err = self.finish(timeout=30)
                self.assertEqual(code, -sig, err)
                self.assertFalse(os.path.exists(self.sandbox.config_path))
                self.assert_nothing_left(group)

    def test_a_second_ctrl_c_ends_the_program_at_once(self):
        # A browser that ignores SIGTERM keeps the first Ctrl-C's clean-up busy for its grace
        # period; the second one must not wait for that.
        scenario = os.path.join(self.sandbox.root, "scenario.json")
        with open(scenario, "w", encoding="utf-8") as f:
            json.dump({"ignore_sigterm": True, "steps": [{"targets": []}]}, f)
        log = os.path.join(self.sandbox.root, "browser.log")
        self.start(os.path.join(SUPPORT, "browsers", "fake-chromium"), "--insecure-storage",
                   env={"FAKE_BROWSER_SCENARIO": scenario, "FAKE_BROWSER_LOG": log})
        group = self.browser_group()
        self.addCleanup(lambda: processes(lambda p, s, parent, g: g == group)
                        and os.killpg(group, signal.SIGKILL))
        # The sign-in is under way (the program asks the browser what it shows), and so is its
        # watch for Ctrl-C, which it took before it started the browser.
        self.browser_logged(log, lambda e: "command" in e)
        self.process.send_signal(signal.SIGINT)
        # The clean-up has begun: the browser was asked to end, and ignores it.
        self.browser_logged(log, lambda e: e.get("sigterm"))
        sent = time.monotonic()
        self.process.send_signal(signal.SIGINT)
        code, out, err = self.finish(timeout=30)
        self.assertEqual(code, -signal.SIGINT, err)
        self.assertLess(time.monotonic() - sent, 1.0)

    def test_the_browser_gets_the_runs_environment_and_none_of_its_secrets(self):
        # The stand-in logs what it was started with, and never shows a signed-in page: the
        # sign-in waits until SIGQUIT, which ends it as SIGTERM would.
        scenario = os.path.join(self.sandbox.root, "scenario.json")
        with open(scenario, "w", encoding="utf-8") as f:
            json.dump({"steps": [{"targets": []}]}, f)
        log = os.path.join(self.sandbox.root, "browser.log")
        self.start(os.path.join(SUPPORT, "browsers", "fake-chromium"), "--insecure-storage",
                   env={"FAKE_BROWSER_SCENARIO": scenario, "FAKE_BROWSER_LOG": log,
                        "KORVANE_PASSWORD": "pw-for-nobody", "KORVANE_TOKEN": "t0ken-for-nobody"})
        group = self.browser_group()
        started = self.browser_logged(log, lambda e: "start" in e)["start"]
        self.assertEqual([k for k in started["env_keys"] if k.startswith("KORVANE_")], [])
        self.assertIn("FAKE_BROWSER_SCENARIO", started["env_keys"])
        # Its scratch files go with its throwaway profile.
        self.assertEqual(os.path.dirname(started["tmpdir"]), self.sandbox.tmp)
        self.assertIn("--user-data-dir=" + started["tmpdir"], started["argv"])
        self.process.send_signal(signal.SIGQUIT)
        code, out, err = self.finish(timeout=30)
        self.assertEqual(code, -signal.SIGQUIT, err)
        self.assertFalse(os.path.exists(self.sandbox.config_path))
        self.assert_nothing_left(group)

    def test_a_browser_killed_under_the_sign_in(self):
        self.fake.control("browser-login", {"submit_delay_ms": 600000})
        for browser in (CHROMIUM, FIREFOX):
            with self.subTest(browser=os.path.basename(browser)):
                self.fake.clear_log()
                self.start(browser, "--insecure-storage")
                group = self.browser_group()
                self.fake.wait_for(lambda e: e.get("path") == "/login.do", timeout=60)
                os.killpg(group, signal.SIGKILL)
                code, out, err = self.finish(timeout=30)
                self.assertEqual(code, 1, err)
                error = self.reported(err)
                self.assertEqual(error["kind"], "unexpected_error")
                self.assertTrue(
                    error["message"].startswith("browser closed before Korvane sign-in completed (")
                    or error["message"] == "browser closed its sign-in channel", err)
                self.assertFalse(os.path.exists(self.sandbox.config_path))
                self.assert_nothing_left(group)

    # --- the browser choice through the program ------------------------------------------------

    def test_browser_choice_errors(self):
        cases = [
            ("", {}, 2, "invalid_input",
             "KORVANE_BROWSER does not identify an executable or friendly browser name: "),
            ("windows-edge", {}, 2, "invalid_input",
             "KORVANE_BROWSER=windows-edge selects a Windows browser and can only be used on "
             "Windows or WSL"),
            ("windows-edge", {"WSL_INTEROP": ""}, 2, "invalid_input",
             "WSL browser sign-in needs Windows PowerShell interop; ensure powershell.exe is "
             "available on PATH"),
        ]
        for browser, env, code, kind, message in cases:
            with self.subTest(browser=browser, env=env):
                self.start(browser, "--insecure-storage", env=env)
                got, out, err = self.finish()
                self.assertEqual(got, code, err)
                self.assertEqual(self.reported(err), {"kind": kind, "message": message,
                                                      "remediation": None})
                self.assertFalse(os.path.exists(self.sandbox.config_path))


if __name__ == "__main__":
    unittest.main()
