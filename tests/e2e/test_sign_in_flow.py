"""The sign-in flow without a terminal: how the instance and the method are settled, what a
saved profile contributes, and the texts of every failure that names what to pass."""

import json
import unittest

from sign_in_support import NEXT_HINT, PASS_METHOD, SECRET, SignInTest


class FlowTest(SignInTest):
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


if __name__ == "__main__":
    unittest.main()
