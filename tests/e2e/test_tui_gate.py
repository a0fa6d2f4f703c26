"""`korvane tui` end to end: the sign-in gate after a rejected session and for a profile that
cannot sign in, its keys, and the sign-in flow run from it in the same terminal."""

import json
import os
import signal
import tomllib
import unittest

# tui_support first: it puts tests/support on the path.
from tui_support import Pane, TuiTest, bytes_read, wait_for_read
from session_bus import SessionBus

SECRET = "gate-pw-Qz7!"
ALICE = {"sys_id": "a11ce000000000000000000000000001", "user_name": "alice",
         "name": "Alice Example", "first_name": "Alice", "last_name": "Example",
         "email": "alice@example.com", "active": "true"}


class Gate(TuiTest):
    def setUp(self):
        super().setUp()
        # Only the configuration speaks for the profile here.
        for key in ("KORVANE_INSTANCE", "KORVANE_AUTH_TYPE", "KORVANE_USERNAME",
                    "KORVANE_PASSWORD"):
            del self.sandbox.env[key]
        self.fake.add_records("sys_user", [ALICE])
        self.fake.set_auth(mode="strict", basic={"alice": SECRET})

    def stored_profile(self, password):
        self.sandbox.write_config(
            'active_profile = "work"\n\n[profiles.work]\ninstance = "%s"\nauth_type = "basic"\n'
            'username = "alice"\ncredential_store = "file"\n\n[profiles.work.credential]\n'
            'kind = "basic"\npassword = "%s"\n' % (self.fake.base_url, password))

    def config(self):
        with open(self.sandbox.config_path, "rb") as f:
            return tomllib.load(f)

    def rejected(self, env=None):
        self.stored_profile("wrong")
        pane = self.pane(width=120, height=40, env=env)
        pane.wait_for("YOUR KORVANE SESSION NEEDS ATTENTION")
        pane.keys("Enter")
        pane.wait_for("CONNECT THE OPERATIONS LEDGER")
        return pane

    def test_a_rejected_session_leads_to_the_gate_and_back_to_a_working_ledger(self):
        pane = self.rejected()
        screen = pane.screen()
        self.assertIn("SECURE CONNECTION", screen)
        self.assertIn("work  \u00b7  " + self.fake.base_url, screen)
        # The message, word-wrapped in the panel.
        self.assertIn("Korvane rejected the current session. Sign in again to continue", screen)
        self.assertIn("left off.", screen)
        # Neither Shift+A nor a plain c answers: once the gate has read both, it still shows.
        program = pane.program_pid()
        read = bytes_read(program)
        pane.keys("A", "c")
        wait_for_read(program, read + 2, pane.screen)
        self.assertIn("CONNECT THE OPERATIONS LEDGER", pane.screen())
        pane.keys("M-a")
        pane.wait_for("Password:")
        self.assertNotIn("CONNECT THE OPERATIONS LEDGER", pane.screen(),
                         "the sign-in runs in the ordinary terminal")
        pane.type(SECRET)
        pane.keys("Enter")
        # The default view (the user's own open incidents) is empty here: a ledger, not a gate.
        pane.wait_for("No records match this view.", timeout=20)
        self.assertIn("THE LEDGER IS EMPTY", pane.screen())
        self.assertNotIn(SECRET, pane.screen())
        pane.keys("q")
        self.assertEqual(pane.exit_code(), 0)

    def test_the_gate_stores_the_credential_where_auth_login_would(self):
        # The profile's saved store does not decide: like `auth login` without
        # --insecure-storage, the gate's sign-in takes the keychain when it can be used and says
        # so whenever the credential goes into the file instead.
        warning = ("warning: OS credential store is unavailable: no Secret Service provider is "
                   "running; storing the credential in plaintext in %s (protected with mode 0600 "
                   "on Unix)" % self.sandbox.config_path)
        for keyring in (False, True):
            with self.subTest(keyring=keyring), SessionBus(keyring=keyring) as bus:
                pane = self.rejected(env=bus.env)
                pane.keys("Enter")
                pane.wait_for("Password:")
                pane.type(SECRET)
                pane.keys("Enter")
                # q is read only after the load.
                pane.wait_for("No records match this view.", timeout=20)
                self.assertIn("THE LEDGER IS EMPTY", pane.screen())
                pane.keys("q")
                self.assertEqual(pane.exit_code(), 0)
                written = pane.written().decode("utf-8", "replace")
                profile = self.config()["profiles"]["work"]
                if keyring:
                    self.assertNotIn("warning:", written)
                    self.assertEqual(profile["credential_store"], "keyring")
                    self.assertNotIn("credential", profile)
                    self.assertEqual(json.loads(bus.lookup("korvane-cli", "profile:work")),
                                     {"kind": "basic", "password": SECRET})
                else:
                    self.assertIn(warning + "\r\n", written)
                    self.assertLess(written.index(warning), written.index("Password:"))
                    self.assertEqual(profile["credential_store"], "file")
                    self.assertEqual(profile["credential"], {"kind": "basic", "password": SECRET})
                pane.close()

    def test_leaving_the_gate_ends_with_status_zero(self):
        for key in ("C-q", "C-c", "q", "Escape"):
            with self.subTest(key):
                pane = self.rejected()
                pane.keys(key)
                self.assertEqual(pane.exit_code(), 0)
                screen = pane.screen()
                self.assertNotIn("error", screen)
                pane.close()

    def test_a_signal_from_outside_ends_the_gate_by_it(self):
        # Ctrl+C typed leaves the gate with status 0; SIGINT sent from outside is a stop.
        for number in (signal.SIGINT, signal.SIGQUIT):
            with self.subTest(number.name):
                pane = self.rejected()
                os.kill(pane.program_pid(), number)
                self.assertEqual(pane.exit_code(), 128 + number)
                self.assertNotIn("CONNECT THE OPERATIONS LEDGER", pane.screen())
                self.assert_terminal_given_back(pane)
                pane.close()

    def test_a_stop_from_outside_gives_the_terminal_back_until_the_shell_resumes_it(self):
        self.stored_profile("wrong")
        pane = Pane(self.sandbox, [], width=120, height=40, shell="bash")
        self.addCleanup(pane.close)
        pane.run_in_shell("tui")
        pane.wait_for("YOUR KORVANE SESSION NEEDS ATTENTION")
        pane.keys("Enter")
        pane.wait_for("CONNECT THE OPERATIONS LEDGER")
        os.kill(pane.program_pid(), signal.SIGTSTP)
        pane.wait_for("Stopped")
        state = pane.state()
        self.assertEqual((state["alternate"], state["cursor"]), (False, True))
        pane.type("fg")
        pane.keys("Enter")
        pane.wait_until(lambda s: "CONNECT THE OPERATIONS LEDGER" in s and "Stopped" not in s,
                        "the whole gate", timeout=5)
        self.assertTrue(pane.state()["alternate"])
        pane.keys("q")  # a key, without Enter
        pane.wait_for("CONNECT THE OPERATIONS LEDGER", gone=True)
        self.assertFalse(pane.state()["alternate"])

    def test_a_profile_that_does_not_exist_shows_why(self):
        self.sandbox.write_config('active_profile = "work"\n')
        pane = self.pane("--profile", "ghost")
        screen = pane.wait_for("CONNECT THE OPERATIONS LEDGER")
        self.assertIn("This profile has not been connected yet.", screen)
        self.assertEqual(self.fake.requests(), [])
        pane.keys("q")
        self.assertEqual(pane.exit_code(), 0)

    def test_an_unconfigured_profile(self):
        pane = self.pane()
        screen = pane.wait_for("CONNECT THE OPERATIONS LEDGER")
        self.assertIn("No Korvane instance is connected to this profile yet.", screen)
        pane.keys("Escape")
        self.assertEqual(pane.exit_code(), 0)

    def test_sizes(self):
        pane = self.rejected()
        pane.resize(60, 13)
        screen = pane.wait_for("This profile needs a Korvane session.")
        self.assertIn(" Sign-in returns you to this ledger.", screen)
        pane.resize(49, 30)
        pane.wait_for("enter authenticate  \u00b7  q quit")
        pane.resize(100, 11)
        pane.wait_for("enter authenticate  \u00b7  q quit")
        self.assertNotIn("SECURE CONNECTION", pane.screen())


if __name__ == "__main__":
    unittest.main()
