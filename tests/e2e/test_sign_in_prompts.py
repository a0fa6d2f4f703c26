"""The sign-in prompts on a real pseudo-terminal: the hidden secret prompt, the method menu, the
OAuth readiness question and the spinner."""

import json
import os
import signal
import termios
import time
import unittest

from sign_in_support import SECRET, SignInTest
from fake import header
from tui_support import Pane

FRAMES = "⠋⠙⠹⠸⠼⠴⠦⠧⠇⠏"


class PromptTest(SignInTest):
    # --- prompts on a terminal -----------------------------------------------------------------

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

    def test_a_stop_signal_restores_the_terminal_at_every_prompt(self):
        cases = [
            # (what the prompt shows, the arguments that lead to it, the signal; SIGINT is the
            # Ctrl-C key, which a line prompt leaves to the terminal to turn into the signal)
            ("Access token: ", ["--method", "bearer"], signal.SIGQUIT),
            ("Access token: ", ["--method", "bearer"], signal.SIGTERM),
            ("Access token: ", ["--method", "bearer"], signal.SIGHUP),
            ("Do you have the client ID ready? [Y/n] ", ["--method", "oauth"], signal.SIGQUIT),
            ("> Browser sign-in (SSO, no administrator setup)", [], signal.SIGQUIT),
            ("Username: ", ["--method", "basic"], signal.SIGQUIT),
            ("Username: ", ["--method", "basic"], signal.SIGINT),
        ]
        for shown, args, stop in cases:
            with self.subTest(prompt=shown, signal=stop.name):
                term = self.terminal("init", "--profile", "p", "--instance", self.url, *args,
                                     "--insecure-storage")
                term.expect(shown)
                term.send(b"half")
                time.sleep(0.2)
                if stop == signal.SIGINT:
                    term.send(b"\x03")
                else:
                    term.process.send_signal(stop)
                self.assertEqual(term.finish(), -stop, term.screen)
                self.assertEqual(term.final_mode, term.initial_mode)
                self.no_config()

    def test_a_stop_from_outside_gives_the_terminal_back_until_the_shell_resumes_it(self):
        # (the shell the user has, the arguments that lead to the prompt, what it shows)
        cases = [
            ("bash", ["--method", "bearer"], "Access token: "),
            ("dash", ["--method", "bearer"], "Access token: "),
            ("dash", [], "> Browser sign-in (SSO, no administrator setup)"),
        ]
        for shell, args, shown in cases:
            with self.subTest(shell=shell, prompt=shown):
                self.fake.clear_log()
                pane = Pane(self.sandbox, [], width=120, height=40, shell=shell)
                self.addCleanup(pane.close)
                pane.run_in_shell("init", "--profile", "p", "--instance", self.url, *args,
                                  "--insecure-storage")
                shown = shown.rstrip()  # a captured screen has no trailing spaces
                pane.wait_for(shown)
                pane.type("half")
                time.sleep(0.2)
                os.kill(pane.program_pid(), signal.SIGTSTP)
                pane.wait_for("Stopped")
                self.assertTrue(pane.state()["cursor"])
                stty = pane.shell_stty()
                for flag in ("icanon", "echo", "isig"):
                    self.assertRegex(stty, r"(^|\s)%s(\s|$)" % flag, flag)

                pane.type("fg")
                pane.keys("Enter")
                # Asked anew below what the shell wrote, with echo off again.
                pane.wait_until(lambda s: s.rstrip().endswith(shown) if args else
                                s.count(shown) == 2, "the prompt again", timeout=5)
                self.assertFalse(pane.local_modes() & (termios.ICANON | termios.ECHO))
                if args:
                    pane.type("typed-" + SECRET)
                    time.sleep(0.2)
                    self.assertNotIn("typed-", pane.screen())
                    pane.keys("Enter")
                    # What was typed before the stop is not part of the answer.
                    self.assertIsNotNone(self.fake.wait_for(
                        lambda e: e.get("event") == "request" and
                        header(e, "Authorization") == "Bearer typed-" + SECRET))
                else:
                    self.assertFalse(pane.state()["cursor"])
                    pane.keys("Down")
                    pane.keys("Enter")
                    pane.wait_for("How do you sign in? Managed OAuth application")
                    pane.keys("C-c")
                pane.close()
                if os.path.exists(self.sandbox.config_path):
                    os.unlink(self.sandbox.config_path)

    def test_the_method_menu_is_chosen_with_the_arrow_keys(self):
        term = self.terminal("init", "--profile", "p", "--instance", self.url,
                             "--insecure-storage")
        term.expect("No SSO redirect was detected. A Korvane login page does not prove that "
                    "your account has a local password.")
        # The question as it is asked, then the menu under it.
        term.expect("How do you sign in?\r\n> Browser sign-in (SSO, no administrator setup)")
        term.send(b"\x1b")           # Escape does not cancel
        term.send(b"\x1b[B\x1b[B")   # down twice
        term.send(b"\x1b[A\x1b[B")   # up and down again
        term.send(b"\r")
        term.expect("How do you sign in? Korvane username and password\r\n")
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

    # --- the spinner ---------------------------------------------------------------------------

    def spinner_span(self, screen, message):
        """Where a spinner drew `message` on the screen: from its first frame to the cleared
        line, with nothing in between but its frames in order."""
        first = ("\r⠋ " + message).encode()
        start = screen.find(first)
        self.assertGreaterEqual(start, 0, screen)
        end = screen.find(b"\r" + b" " * 72 + b"\r", start)
        self.assertGreater(end, start, screen)
        frames = screen[start:end].split(b"\r")[1:]
        self.assertEqual(frames, [(FRAMES[n % 10] + " " + message).encode()
                                  for n in range(len(frames))])
        return start, end + 74

    def test_the_spinner_shows_even_a_step_that_ends_at_once(self):
        waiting = "Waiting for Korvane to complete the secure browser handoff"
        checking = "Checking how this instance signs users in"
        refused = ("browser-session sign-in must open a browser; remove --no-browser or choose "
                   "another --method")
        self.fake.script({"path": "/nav_to.do", "redirect": "https://login.microsoftonline.com/x"})
        term = self.terminal("init", "--profile", "p", "--instance", self.url, "--no-browser")
        self.assertEqual(term.finish(), 2, term.screen)
        # The browser step's spinner lives only from its start to the --no-browser refusal, yet
        # its message was shown, and cleared before the refusal.
        detected = self.spinner_span(term.screen, checking)
        handoff = self.spinner_span(term.screen, waiting)
        self.assertLess(detected[1], handoff[0])
        self.assertIn(refused.encode(), term.screen[handoff[1]:])
        self.assertNotIn((checking + "…").encode(), term.screen)
        self.assertNotIn(b"Opening a private browser window", term.screen)
        self.no_config()

        # With stderr not a terminal nobody watches: no frame and no clearing, a plain line.
        result = self.init("--profile", "p", "--instance", self.url, "--no-browser", stdin="")
        self.assertEqual((result.code, self.reported(result)), (2, refused))
        self.assertEqual(result.err.splitlines()[0], checking + "…")
        self.assertNotIn("\r", result.err)
        self.assertNotIn(waiting, result.err)


if __name__ == "__main__":
    unittest.main()


if __name__ == "__main__":
    unittest.main()
