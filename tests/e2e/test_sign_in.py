"""`korvane init` and `korvane auth login` with Basic and bearer credentials against the fake
instance: what is verified, what is stored where (a real gnome-keyring on a private bus, or the
configuration file), the texts of every non-interactive failure, and the prompts on a real
pseudo-terminal."""

import base64
import json
import os
import pty
import select
import signal
import stat
import subprocess
import termios
import time
import tomllib
import unittest

from harness import KORVANE, SandboxTest  # first: it puts tests/support on the path
from fake import FakeInstance, header
from session_bus import SessionBus

SECRET = "pw-Qz7!unique-secret"
KEYCHAIN = "korvane-cli"
PASS_METHOD = "pass --method browser, basic, oauth, or bearer"
NEXT_HINT = "\nNext\n  korvane doctor\n  korvane incidents mine\n"
ALICE = {"sys_id": "a11ce000000000000000000000000001", "user_name": "alice",
         "name": "Alice Example", "first_name": "Alice", "last_name": "Example",
         "email": "alice@example.com", "active": "true"}


class Terminal:
    """The program with stdin and stderr (and stdout unless piped) on a pseudo-terminal, driven
    key by key. The terminal side stays open here, so its mode can be read after the exit."""

    def __init__(self, sandbox, *args, env=None, pipe_stdout=False):
        full_env = dict(sandbox.env)
        full_env["COLUMNS"] = "100"
        full_env.update(env or {})
        self.master, self.slave = pty.openpty()
        self.initial_mode = termios.tcgetattr(self.slave)
        self.process = subprocess.Popen(
            [KORVANE, *args], stdin=self.slave, stderr=self.slave,
            stdout=subprocess.PIPE if pipe_stdout else self.slave, env=full_env,
            cwd=sandbox.root, start_new_session=True,
            preexec_fn=lambda: __import__("fcntl").ioctl(0, termios.TIOCSCTTY, 0))
        self.screen = b""
        self.stdout = b""

    def _pump(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            chunk = os.read(self.master, 65536)
        except OSError:
            return False
        self.screen += chunk
        return bool(chunk)

    def expect(self, text, timeout=15):
        text = text.encode() if isinstance(text, str) else text
        deadline = time.monotonic() + timeout
        while text not in self.screen:
            if time.monotonic() > deadline:
                raise AssertionError("%r never appeared; screen: %r" % (text, self.screen))
            if not self._pump(0.1) and self.process.poll() is not None:
                raise AssertionError("exited before %r; screen: %r" % (text, self.screen))

    def send(self, keys):
        os.write(self.master, keys)

    def finish(self, timeout=30):
        deadline = time.monotonic() + timeout
        while self.process.poll() is None and time.monotonic() < deadline:
            self._pump(0.1)
        while self._pump(0.05):
            pass
        if self.process.stdout:
            self.stdout = self.process.stdout.read()
        code = self.process.wait(timeout=5)
        self.final_mode = termios.tcgetattr(self.slave)
        return code

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.process.stdout:
            self.process.stdout.close()
        if self.master is not None:
            os.close(self.master)
            os.close(self.slave)
            self.master = self.slave = None


class SignInTest(SandboxTest):
    @classmethod
    def setUpClass(cls):
        cls.fake = FakeInstance().start()

    @classmethod
    def tearDownClass(cls):
        cls.fake.stop()

    def setUp(self):
        super().setUp()
        self.fake.reset()
        self.fake.clear_log()
        self.fake.add_records("sys_user", [ALICE])
        self.url = self.fake.base_url

    # --- helpers -------------------------------------------------------------------------------

    def init(self, *args, stdin=SECRET + "\n", command=("init",), env=None):
        data = stdin.encode() if isinstance(stdin, str) else stdin
        return self.run_korvane(*command, *args, stdin=data, env=env)

    def config(self):
        with open(self.sandbox.config_path, "rb") as f:
            return tomllib.load(f)

    def config_bytes(self):
        with open(self.sandbox.config_path, "rb") as f:
            return f.read()

    def no_config(self):
        self.assertFalse(os.path.exists(self.sandbox.config_path))

    def api_requests(self):
        return [r for r in self.fake.requests() if not r["path"].startswith("/__control")]

    def reported(self, result):
        """The message of the error report: a piped stdout makes it the JSON object."""
        last = result.err.splitlines()[-1]
        if last.startswith("{"):
            return json.loads(last)["error"]["message"]
        self.assertTrue(last.startswith("error: "), result.err)
        return last[len("error: "):]

    def basic_user_password(self, request):
        value = header(request, "Authorization")
        self.assertTrue(value.startswith("Basic "), value)
        return base64.b64decode(value[6:]).decode("utf-8")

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
        cases = [
            ("--insecure-storage", True,
             "warning: the credential will be stored in plaintext in %s (protected with mode "
             "0600 on Unix)\n" % path),
            (None, False,
             "warning: OS credential store is unavailable: no Secret Service provider is "
             "running; storing the credential in plaintext in %s (protected with mode 0600 on "
             "Unix)\n" % path),
        ]
        for flag, keyring, warning in cases:
            with self.subTest(flag=flag), SessionBus(keyring=keyring) as bus:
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
                if keyring:
                    self.assertIsNone(bus.lookup(KEYCHAIN, "profile:p"))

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

    # --- the flow without a terminal -----------------------------------------------------------

    def test_non_interactive_failures_name_what_to_pass(self):
        forbidden = {"path": "/nav_to.do", "status": 403, "body": "no"}
        cases = [
            # (arguments, stdin, rules, message, exit code, requests to the fake)
            ([], SECRET, [], "the instance did not expose a definitive login method; " +
             PASS_METHOD, 2, ["/nav_to.do", "/login.do"]),
            ([], SECRET, [forbidden], "could not auto-detect the authentication method (login "
             "discovery returned HTTP 403 Forbidden); " + PASS_METHOD, 2, ["/nav_to.do"]),
            (["--method", "bearer"], SECRET, [],
             "Access token requires --secret-stdin in non-interactive mode", 2, []),
            (["--method", "basic", "--secret-stdin"], SECRET, [],
             "Username is required in non-interactive mode", 2, []),
            (["--method", "basic", "--username", "alice", "--secret-stdin"], "", [],
             "Password cannot be empty", 2, []),
            (["--method", "oauth", "--secret-stdin"], "", [],
             "OAuth client ID is required in non-interactive mode", 2, []),
            (["--client-id", "cid"], "", [],
             "OAuth client secret (optional; press Enter to skip) requires --secret-stdin in "
             "non-interactive mode", 2, []),
            (["--method", "browser", "--secret-stdin"], SECRET, [],
             "browser sign-in cannot be read from stdin; remove --secret-stdin", 2, []),
            (["--method", "browser", "--no-browser"], "", [],
             "browser-session sign-in must open a browser; remove --no-browser or choose "
             "another --method", 2, []),
        ]
        for args, stdin, rules, message, code, paths in cases:
            with self.subTest(args=args, rules=rules):
                self.fake.reset()
                self.fake.clear_log()
                if rules:
                    self.fake.script(*rules)
                result = self.init("--instance", self.url, *args, "--insecure-storage",
                                   stdin=stdin)
                self.assertEqual(result.code, code, result)
                self.assertEqual(self.reported(result), message)
                self.assertEqual([r["path"] for r in self.api_requests()], paths)
                self.assertNotIn("Opening a private browser window", result.err)
                self.no_config()

        result = self.init("--method", "basic")
        self.assertEqual(self.reported(result),
                         "Korvane instance is required in non-interactive mode")
        result = self.init("--profile", "no good", "--instance", self.url)
        self.assertEqual(result.err.count("\n"), 1, result.err)
        self.assertEqual(self.reported(result),
                         "invalid profile name 'no good'; use letters, digits, '-' and '_'")

    def test_secret_stdin_keeps_everything_but_the_trailing_line_breaks(self):
        cases = [
            (b"pw\r\n\n", "pw"),
            (b" pw \n", " pw "),
            (b"a\nb\n", "a\nb"),
            (b"\tpw\r", "\tpw"),
        ]
        for stdin, secret in cases:
            with self.subTest(stdin=stdin):
                self.fake.clear_log()
                result = self.init("--profile", "p", "--instance", self.url, "--method", "basic",
                                   "--username", "alice", "--secret-stdin", "--insecure-storage",
                                   "--json", stdin=stdin)
                self.assertEqual(result.code, 0, result)
                [query] = self.api_requests()
                self.assertEqual(self.basic_user_password(query), "alice:" + secret)
                self.assertEqual(self.config()["profiles"]["p"]["credential"]["password"], secret)

        result = self.init("--instance", self.url, "--method", "basic", "--username", "alice",
                           "--secret-stdin", stdin=b"\xff\xfepw\n")
        self.assertEqual((result.code, self.reported(result)),
                         (1, "failed to read secret: stream did not contain valid UTF-8"))

    def test_an_explicit_instance_ignores_everything_saved_for_the_profile(self):
        self.sandbox.write_config(
            '[profiles.p]\ninstance = "https://old.example.com"\nusername = "old"\n'
            'auth_type = "oauth"\nclient_id = "saved-client"\noauth_scope = "saved"\n'
            'read_only = true\n')
        # A saved client id would mean OAuth without discovery: discovery runs instead.
        result = self.init("--profile", "p", "--instance", self.url, "--secret-stdin")
        self.assertEqual(self.reported(result),
                         "the instance did not expose a definitive login method; " + PASS_METHOD)
        self.assertNotIn("Resuming profile", result.err)
        self.assertEqual([r["path"] for r in self.api_requests()], ["/nav_to.do", "/login.do"])

        result = self.init("--profile", "p", "--instance", self.url, "--method", "bearer",
                           "--secret-stdin", "--insecure-storage", "--json")
        self.assertEqual(result.code, 0, result)
        self.assertEqual(json.loads(result.out)["readOnly"], False)
        profile = self.config()["profiles"]["p"]
        self.assertEqual(profile["read_only"], False)
        self.assertEqual(profile["instance"], self.url)
        self.assertNotIn("client_id", profile)
        self.assertNotIn("oauth_scope", profile)

    def test_resuming_a_saved_profile(self):
        self.sandbox.write_config(
            '[profiles.p]\ninstance = "%s"\nauth_type = "token"\nread_only = true\n' % self.url)
        result = self.init("--profile", "p", "--secret-stdin", "--insecure-storage", "--json",
                           command=("auth", "login"))
        self.assertEqual(result.code, 0, result)
        self.assertIn("✓ Resuming profile 'p'\n", result.err)
        self.assertNotIn("Connect to Korvane", result.err)
        answer = json.loads(result.out)
        # The saved read-only flag survives a sign-in that does not repeat it.
        self.assertEqual((answer["authType"], answer["readOnly"]), ("bearer", True))
        self.assertEqual(self.config()["profiles"]["p"]["read_only"], True)

        # A saved auth type that does not parse fails first, even with --method.
        self.sandbox.write_config(
            '[profiles.p]\ninstance = "%s"\nauth_type = "Kerberos"\n' % self.url)
        self.fake.clear_log()
        result = self.init("--profile", "p", "--method", "basic", "--username", "alice",
                           "--secret-stdin", command=("auth", "login"))
        self.assertEqual((result.code, self.reported(result)),
                         (2, "invalid auth type 'Kerberos'; expected browser, basic, bearer, or "
                             "oauth"))
        self.assertEqual(self.api_requests(), [])

    def test_detected_sso_goes_to_the_browser_without_a_question(self):
        cases = [
            ({"path": "/nav_to.do", "redirect": "https://login.microsoftonline.com/x"},
             ["✓ Microsoft Entra SSO detected",
              "Sign in through your browser—no Korvane password or OAuth application is "
              "required."]),
            ({"path": "/nav_to.do", "redirect": "https://SSO.Example.org/idp"},
             ["✓ External SSO detected (sso.example.org)",
              "Sign in through your browser—no identity-provider password is entered into "
              "this CLI."]),
        ]
        for rule, lines in cases:
            with self.subTest(rule=rule):
                self.fake.reset()
                self.fake.script(rule)
                self.sandbox.write_config('[profiles.p]\ninstance = "%s"\n' % self.url)
                # --json: no banner, but the detection lines still go to stderr.
                result = self.init("--profile", "p", "--json", "--secret-stdin")
                *shown, report = result.err.splitlines()
                self.assertEqual(shown, ["✓ Resuming profile 'p'",
                                         "Checking how this instance signs users in…", *lines])
                self.assertEqual(json.loads(report)["error"]["message"],
                                 "browser sign-in cannot be read from stdin; remove "
                                 "--secret-stdin")
                self.assertEqual(result.out, "")

    def test_human_summary_and_the_next_hint(self):
        result = self.init("--profile", "p", "--instance", self.url, "--method", "basic",
                           "--username", "Alice", "--secret-stdin", "--insecure-storage",
                           "--read-only", "--output", "table")
        self.assertEqual(result.code, 0, result)
        self.assertTrue(result.err.endswith("✓ Connected to Korvane\n"), result.err)
        self.assertEqual(result.out,
                         "\nConnection\n"
                         "  Profile      p\n"
                         "  Instance     %s\n"
                         "  User         alice\n"
                         "  Auth         basic\n"
                         "  Safety       read-only\n"
                         "  Credentials  config file (plaintext, mode 0600)\n" % self.url +
                         NEXT_HINT)
        result = self.init("--profile", "p", "--secret-stdin", "--insecure-storage", "--quiet",
                           "--output", "table", command=("auth", "login"))
        self.assertEqual(result.code, 0, result)
        self.assertNotIn("Next", result.out)
        self.assertTrue(result.out.startswith("\nConnection\n"), result.out)
        self.assertNotIn("Connected to Korvane", result.err)

    def test_which_profile_is_signed_in(self):
        result = self.init("--instance", self.url, "--method", "bearer", "--secret-stdin",
                           "--insecure-storage", "--json")
        self.assertEqual(result.code, 0, result)
        self.assertEqual(json.loads(result.out)["profile"], "default")
        self.assertEqual(self.config()["active_profile"], "default")
        self.assertEqual(self.config()["default"]["instance"], self.url)

        result = self.init("legacy", "--instance", self.url, "--method", "bearer",
                           "--secret-stdin", "--insecure-storage", "--json")
        self.assertEqual(json.loads(result.out)["profile"], "legacy")

        # The environment's profile counts as --profile.
        result = self.init("legacy", "--instance", self.url, env={"KORVANE_PROFILE": "work"})
        self.assertEqual((result.code, self.reported(result)),
                         (2, "provide the profile with --profile or the legacy positional "
                             "argument, not both"))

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

    # --- prompts on a terminal -----------------------------------------------------------------

    def terminal(self, *args, **kw):
        term = Terminal(self.sandbox, *args, **kw)
        self.addCleanup(term.kill)
        return term

    def test_the_hidden_prompt_never_echoes_and_restores_the_terminal(self):
        term = self.terminal("init", "--profile", "p", "--instance", self.url, "--method",
                             "basic", "--username", "alice", "--insecure-storage")
        term.expect("Connect to Korvane")
        term.expect("\r\n  Secure sign-in, tailored to your instance.\r\n")
        term.expect("Password: ")
        term.send(b"typed-" + SECRET.encode() + b"\x7fX\r")
        self.assertEqual(term.finish(), 0, term.screen)
        self.assertIn(b"Password: [hidden]\r\n", term.screen)
        self.assertNotIn(SECRET.encode(), term.screen)
        self.assertEqual(term.final_mode, term.initial_mode)
        [query] = self.api_requests()
        self.assertEqual(self.basic_user_password(query), "alice:typed-" + SECRET[:-1] + "X")

        # Ctrl-C: the terminal comes back as it was, the run ends by SIGINT, nothing is stored.
        os.unlink(self.sandbox.config_path)
        term = self.terminal("init", "--profile", "p", "--instance", self.url, "--method",
                             "bearer", "--insecure-storage")
        term.expect("Access token: ")
        term.send(b"half-typed")
        time.sleep(0.2)
        term.send(b"\x03")
        self.assertEqual(term.finish(), -signal.SIGINT, term.screen)
        self.assertEqual(term.final_mode, term.initial_mode)
        self.assertNotIn(b"half-typed", term.screen)
        self.no_config()

    def test_the_method_menu_is_chosen_with_the_arrow_keys(self):
        term = self.terminal("init", "--profile", "p", "--instance", self.url,
                             "--insecure-storage")
        term.expect("No SSO redirect was detected. A Korvane login page does not prove that "
                    "your account has a local password.")
        term.expect("> Browser sign-in (SSO, no administrator setup)")
        term.send(b"\x1b")           # Escape does not cancel
        term.send(b"\x1b[B\x1b[B")   # down twice
        term.send(b"\x1b[A\x1b[B")   # up and down again
        term.send(b"\r")
        term.expect("How do you sign in?: Korvane username and password\r\n")
        term.expect("Username: ")
        term.send(b"alice\r")
        term.expect("Password: ")
        term.send(SECRET.encode() + b"\r")
        self.assertEqual(term.finish(), 0, term.screen)
        self.assertIn(b"  Auth         basic\r\n", term.screen)
        # Discovery and verification share one connection.
        requests = self.api_requests()
        self.assertEqual([r["path"] for r in requests],
                         ["/nav_to.do", "/login.do", "/api/now/table/sys_user"])
        self.assertEqual(len({r["client_port"] for r in requests}), 1)

    def test_oauth_readiness_defaults_to_yes_and_no_stops_early(self):
        term = self.terminal("init", "--profile", "p", "--instance", self.url, "--method",
                             "oauth")
        term.expect("Korvane OAuth app required")
        term.expect("    http://127.0.0.1:8484/callback\r\n")
        term.expect("Do you have the client ID ready? [Y/n] ")
        term.send(b"\r")
        term.expect("Do you have the client ID ready? [Y/n] yes\r\n")
        term.expect("OAuth client ID: ")
        term.kill()
        self.no_config()

        term = self.terminal("init", "--profile", "p", "--instance", self.url, "--method",
                             "oauth", "--read-only")
        term.expect("Do you have the client ID ready? [Y/n] ")
        term.send(b"n")
        self.assertEqual(term.finish(), 0, term.screen)
        self.assertIn("Setup saved—no credential was stored\r\n".encode(), term.screen)
        self.assertIn(b"\r\nWhen your administrator sends the client ID, continue with:\r\n"
                      b"  korvane auth login p --client-id YOUR_CLIENT_ID\r\n", term.screen)
        self.assertNotIn(b"Next", term.screen)
        self.assertEqual(self.config()["profiles"]["p"], {
            "instance": self.url, "auth_type": "oauth", "read_only": True,
            "oauth_scope": "useraccount", "redirect_uri": "http://127.0.0.1:8484/callback"})
        self.assertEqual(self.config()["active_profile"], "p")
        self.assertEqual(self.api_requests(), [])

        os.unlink(self.sandbox.config_path)
        term = self.terminal("init", "--profile", "p", "--instance", "acme", "--method", "oauth",
                             "--json", pipe_stdout=True)
        term.expect("Do you have the client ID ready? [Y/n] ")
        term.send(b"N")
        self.assertEqual(term.finish(), 0, term.screen)
        self.assertEqual(json.loads(term.stdout), {
            "authType": "oauth", "authenticated": False, "instance": "acme", "profile": "p",
            "resumeCommand": "korvane auth login p", "status": "awaiting-client-id"})
        self.assertEqual(self.config()["profiles"]["p"]["instance"], "acme")


if __name__ == "__main__":
    unittest.main()
