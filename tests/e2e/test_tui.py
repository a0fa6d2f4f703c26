"""`korvane tui` end to end: the real program in a tmux pane against the fake instance."""

import json
import os
import signal
import termios
import time
import unittest

import harness
from tui_support import Pane, TuiTest

LIST = "/api/now/table/incident"
DEFAULT_VIEW = ("active=true^assigned_to=javascript:gs.getUserID()^ORassignment_group="
                "javascript:getMyGroups()^ORDERBYDESCsys_updated_on")
INDEX_FIELDS = "sys_id,number,short_description,state,priority,assigned_to,sys_updated_on"


class Refusals(harness.SandboxTest):
    """Checks that come before anything is read or drawn."""

    def test_without_a_terminal_nothing_is_read_or_drawn(self):
        # No configuration at all: the terminal check comes first.
        piped = self.run_korvane("tui")
        self.assertEqual(piped.code, 2, piped)
        self.assertEqual(json.loads(piped.stderr)["error"]["message"],
                         "the TUI requires an interactive terminal on stdin and stdout")
        self.assertEqual(piped.stdout, b"")

        closed_stdin = self.run_tty("tui", stdin_tty=False, stderr_tty=False)
        self.assertEqual(closed_stdin.code, 2, closed_stdin)
        self.assertEqual(closed_stdin.err, "error: the TUI requires an interactive terminal on "
                                           "stdin and stdout\n")
        self.assertEqual(closed_stdin.stdout, b"", "nothing reaches the terminal")

    def test_options_are_checked_before_the_profile(self):
        cases = [
            (["--page-size", "4"], "page size must be between 5 and 200"),
            (["--page-size", "201"], "page size must be between 5 and 200"),
            (["change-request"], "invalid table name 'change-request'; use letters, digits, and "
                                 "underscores"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                result = self.run_tty("tui", *args, stderr_tty=False)
                self.assertEqual(result.code, 2, result)
                self.assertIn(text, result.err)
                self.assertNotIn(b"\x1b[?1049h", result.stdout)


class Ledger(TuiTest):
    def test_first_frame_waits_for_the_first_page_and_asks_exactly(self):
        self.fake.script({"path": LIST, "delay_ms": 1500, "times": 1, "pass": True})
        pane = self.pane("--page-size", "5")
        first = pane.wait_for("Preparing the ledger\u2026")
        self.assertIn("OPERATIONS LEDGER", first)
        # While the first page loads the body says so; it never claims there are no records.
        self.assertIn("INDEXING RECORDS", first)
        self.assertIn("Reading incident from 127.0.0.1:", first)
        self.assertNotIn("THE LEDGER IS EMPTY", first)
        screen = pane.wait_for("Loaded 5 records")
        self.assertIn("RECORD INDEX  1\u20135", screen)
        self.assertEqual(self.lists(), [{
            "sysparm_limit": "6", "sysparm_offset": "0", "sysparm_display_value": "all",
            "sysparm_exclude_reference_link": "true", "sysparm_no_count": "true",
            "sysparm_query": DEFAULT_VIEW, "sysparm_fields": INDEX_FIELDS}])

    def test_paging_prompts_and_search(self):
        pane = self.pane("--page-size", "5")
        pane.wait_for("Loaded 5 records")
        pane.keys("n")
        pane.wait_for("RECORD INDEX  6\u201310")
        self.assertIn("page 2", pane.screen())
        pane.keys("p")
        pane.wait_for("RECORD INDEX  1\u20135")
        self.assertEqual([q["sysparm_offset"] for q in self.lists()], ["0", "5", "0"])

        pane.keys("/")
        pane.wait_for("QUERY KORVANE")
        pane.keys("C-u")  # not a prompt key: the text stays
        for _ in range(len(DEFAULT_VIEW)):
            pane.keys("BSpace")
        pane.type("priority=1")
        pane.keys("Enter")
        pane.wait_for("QUERY  priority=1")
        pane.wait_for_loaded("priority=1")
        self.assertEqual(self.lists()[-1]["sysparm_query"], "priority=1")

        pane.keys("t")
        pane.wait_for("GO TO TABLE")
        pane.type(" sys_user ")
        pane.keys("Enter")
        pane.wait_for("/  sys_user")
        pane.wait_for_loaded("all records")
        users = self.lists("sys_user")
        self.assertEqual(len(users), 1)
        self.assertNotIn("sysparm_query", users[0])
        self.assertNotIn("sysparm_fields", users[0])

        pane.keys("s")
        pane.wait_for("SEARCH THIS PAGE")
        pane.type("bruno")
        pane.keys("Enter")
        screen = pane.wait_for("LOCAL MATCH")
        self.assertRegex(screen, r"\d+ of 5 loaded records match")
        pane.keys("t")
        pane.type("no-such")
        pane.keys("Enter")
        pane.wait_for("invalid table name 'no-such'")
        self.assertEqual(len(self.fake.requests()), 5, "a refused table name sends nothing")

    def test_platform_errors_become_statuses(self):
        self.fake.script({"path": LIST, "status": 401, "times": 1,
                          "error": {"message": "User Not Authenticated", "detail": "Required"}},
                         {"path": LIST, "status": 500, "times": 1,
                          "error": {"message": "Database \u001b[31mdown", "detail": "x"}})
        pane = self.pane()
        screen = pane.wait_for("SIGN-IN REQUIRED")
        self.assertIn("YOUR KORVANE SESSION NEEDS ATTENTION", screen)
        self.assertIn("enter / a authenticate", screen)
        pane.keys("r")
        screen = pane.wait_for("COULD NOT LOAD THE LEDGER")
        self.assertIn("Korvane API error (500): Database  [31mdown: x. Press r to retry.", screen)
        self.assertNotIn(b"\x1b[31mdown", pane.written())
        pane.keys("r")
        pane.wait_for("Loaded 25 records")

    def test_escape_cancels_a_slow_load_at_once_and_drops_typed_keys(self):
        pane = self.pane("--page-size", "5")
        pane.wait_for("Loaded 5 records")
        self.fake.clear_log()
        self.fake.script({"path": LIST, "delay_ms": 8000, "times": 1, "pass": True})
        pane.keys("r")
        pane.wait_for("Loading incident\u2026 Esc cancels.")
        # The reload has reached the fake, so that cancelling it abandons a request under way.
        self.assertIsNotNone(self.fake.wait_for(
            lambda e: e.get("event") == "request" and e["path"] == LIST))
        # Keys typed meanwhile are read and thrown away: none of them acts later.
        pane.type("jjt/q")
        before = len(pane.written())
        pane.keys("Escape")
        # Timed from when tmux has taken the key to when the program's bytes say so.
        started = time.monotonic()
        while b"r to retry" not in pane.written()[before:]:
            self.assertLess(time.monotonic() - started, 5, pane.screen())
            time.sleep(0.002)
        latency = time.monotonic() - started
        print("\nEsc to cancelled: %.0f ms" % (latency * 1000))
        # The 100 ms target is measured by bench/tui on a release build; a sanitizer build on a
        # busy machine gets room, but the load must end at once, not when the fake answers.
        self.assertLess(latency, 0.5)
        pane.wait_for("Cancelled. Press r to retry.")
        self.assertIsNotNone(self.fake.wait_for(lambda e: e.get("event") == "abandoned"))
        # Keys are handled in order: once the help that ? opens has come and gone, any key
        # typed during the load that was kept would have acted already.
        pane.keys("?")
        pane.wait_for("KEYBOARD MAP")
        pane.keys("?")
        screen = pane.wait_for("KEYBOARD MAP", gone=True)
        self.assertNotIn("GO TO TABLE", screen)
        self.assertNotIn("QUERY KORVANE", screen)
        self.assertIn("\u258cINC", screen, "the selection did not move")
        self.assertFalse(os.path.exists(pane.exit_path), "q typed during the load did not quit")

        # Ctrl+C cancels a load and does not quit.
        self.fake.script({"path": LIST, "delay_ms": 8000, "times": 1, "pass": True})
        pane.keys("r")
        pane.wait_for("Loading incident\u2026 Esc cancels.")
        pane.keys("C-c")
        pane.wait_for("Cancelled. Press r to retry.")
        pane.keys("q")
        self.assertEqual(pane.exit_code(), 0)

    def test_quit_gives_the_terminal_back(self):
        pane = self.pane()
        pane.wait_for("Loaded 25 records")
        pane.keys("q")
        self.assertEqual(pane.exit_code(), 0)
        self.assert_terminal_given_back(pane)

    def test_a_signal_from_outside_leaves_as_q_does_and_ends_the_program_by_it(self):
        # Ctrl+C typed is a key (raw mode); a SIGINT sent from outside is a signal like the
        # others. The shell sees the program end by the signal, after the terminal came back.
        cases = [(signal.SIGTERM, False), (signal.SIGHUP, False), (signal.SIGQUIT, False),
                 (signal.SIGINT, False), (signal.SIGTERM, True)]
        for number, during_load in cases:
            with self.subTest(signal=number.name, during_load=during_load):
                pane = self.pane("--page-size", "5")
                pane.wait_for("Loaded 5 records")
                self.fake.clear_log()
                if during_load:
                    self.fake.script({"path": LIST, "delay_ms": 8000, "times": 1, "pass": True})
                    pane.keys("r")
                    pane.wait_for("Loading incident\u2026 Esc cancels.")
                    self.assertIsNotNone(self.fake.wait_for(
                        lambda e: e.get("event") == "request" and e["path"] == LIST))
                os.kill(pane.program_pid(), number)
                self.assertEqual(pane.exit_code(), 128 + number)
                self.assert_terminal_given_back(pane)
                if during_load:
                    # The request was dropped, not waited for.
                    self.assertIsNotNone(self.fake.wait_for(
                        lambda e: e.get("event") == "abandoned"))
                self.assertEqual(len(self.lists()), 1 if during_load else 0,
                                 "nothing is asked after the signal")
                pane.close()
                self.fake.reset()

    def test_a_stop_from_outside_gives_the_terminal_back_until_the_shell_resumes_it(self):
        # The shells a user has, with job control: bash resets the terminal itself when a job
        # stops, dash leaves it as the job left it.
        for shell in ("bash", "dash"):
            with self.subTest(shell=shell):
                pane = Pane(self.sandbox, [], width=120, height=32, shell=shell)
                self.addCleanup(pane.close)
                pane.run_in_shell("tui", "--page-size", "5")
                pane.wait_for("Loaded 5 records")
                os.kill(pane.program_pid(), signal.SIGTSTP)
                pane.wait_for("Stopped")
                state = pane.state()
                self.assertEqual((state["alternate"], state["cursor"]), (False, True),
                                 "the main screen with the cursor shown")
                self.assertNotIn("OPERATIONS LEDGER", pane.screen())
                stty = pane.shell_stty()
                for flag in ("icanon", "echo", "isig", "icrnl", "opost"):
                    self.assertRegex(stty, r"(^|\s)%s(\s|$)" % flag, flag)

                pane.type("fg")
                pane.keys("Enter")
                # Drawn again at once, in full: nothing the shell wrote is left.
                screen = pane.wait_until(
                    lambda s: "Loaded 5 records" in s and "Stopped" not in s and "stty" not in s,
                    "the whole workspace", timeout=5)
                self.assertIn("OPERATIONS LEDGER", screen)
                state = pane.state()
                self.assertEqual((state["alternate"], state["cursor"]), (True, False))
                self.assertFalse(pane.local_modes() & (termios.ICANON | termios.ECHO))
                pane.keys("/")  # a key, without Enter
                pane.wait_for("QUERY KORVANE", timeout=5)
                pane.keys("Escape")
                pane.wait_for("QUERY KORVANE", gone=True)
                pane.keys("q")
                pane.wait_for("OPERATIONS LEDGER", gone=True)
                self.assertFalse(pane.state()["alternate"])
                pane.close()

    def test_a_resize_is_drawn_at_the_new_size(self):
        pane = self.pane(width=120, height=32)
        pane.wait_for("INDEX PREVIEW")
        pane.resize(90, 30)
        pane.wait_for("INDEX PREVIEW", gone=True, timeout=2)
        pane.resize(45, 20)
        pane.wait_for("THE LEDGER NEEDS MORE ROOM", timeout=2)


if __name__ == "__main__":
    unittest.main()
