"""`korvane tui` end to end: the record sheet, the workspace tabs and their requests, the help
map, and editing an action form, in a tmux pane against the fake instance."""

import unittest

from tui_support import TuiTest

# A seeded incident with two attachments, activity and an SLA.
NUMBER = "INC0010004"
TABLE = "/api/now/table/"


class Sheet(TuiTest):
    def open_sheet(self, **kw):
        pane = self.pane("--query", "number=" + NUMBER, **kw)
        pane.wait_for("Loaded 1 record")
        self.fake.clear_log()
        pane.keys("Enter")
        pane.wait_for("Complete record loaded.")
        return pane

    def sent(self):
        return [(r["method"], r["path"]) for r in self.fake.requests()]

    def test_enter_reads_the_record_and_each_tab_loads_once(self):
        pane = self.open_sheet()
        [read] = self.fake.requests()
        self.assertTrue(read["path"].startswith(TABLE + "incident/"), read["path"])
        sys_id = read["path"].rsplit("/", 1)[1]
        self.assertEqual(dict(read["query"])["sysparm_display_value"], "all")
        self.assertIn("INCIDENT WORKSPACE  " + NUMBER, pane.screen())

        pane.keys("3")
        screen = pane.wait_for("Loaded 2 attachments.")
        self.assertLess(screen.index("log-2.txt"), screen.index("log-1.txt"), "newest first")
        self.assertIn("ATTACHED FILES", screen)
        pane.keys("2")
        pane.wait_for("INCIDENT JOURNAL")
        pane.keys("Tab")  # back to the loaded Files tab
        pane.wait_for("ATTACHED FILES")
        pane.keys("BTab")
        pane.wait_for("INCIDENT JOURNAL")
        pane.keys("3")
        pane.wait_for("ATTACHED FILES")
        # Keys are handled in turn and those typed during a read are dropped: once the next key
        # shows its tab, any read the one before started has reached the fake and its log.
        pane.keys("1")
        pane.wait_for("ALL FIELDS")
        self.assertEqual(self.sent(), [
            ("GET", TABLE + "incident/" + sys_id),
            ("GET", "/api/now/attachment"),
            ("GET", TABLE + "sys_journal_field"),
        ])
        # r forces the current tab again.
        pane.keys("3")
        pane.wait_for("ATTACHED FILES")
        pane.keys("r")
        pane.wait_for("Loaded 2 attachments.")
        self.assertEqual(self.sent()[-1], ("GET", "/api/now/attachment"))

    def test_a_failed_tab_is_loaded_again_and_the_others_stay_usable(self):
        pane = self.open_sheet()
        self.fake.script({"path": TABLE + "task_sla", "status": 500, "times": 1,
                          "error": {"message": "SLA engine down", "detail": "x"}})
        pane.keys("4")
        pane.wait_for("THIS VIEW COULD NOT BE LOADED")
        pane.keys("1")
        pane.wait_for("ALL FIELDS")
        pane.keys("4")
        pane.wait_for("NO SLAs RETURNED")
        self.assertEqual([p for _, p in self.sent()].count(TABLE + "task_sla"), 2)

    def test_escape_during_a_tab_load_leaves_it_to_load_again(self):
        pane = self.open_sheet()
        self.fake.script({"path": "/api/now/attachment", "delay_ms": 8000, "times": 1,
                          "pass": True})
        pane.keys("3")
        pane.wait_for("Reading incident attachments\u2026 Esc cancels.")
        pane.keys("Escape")
        pane.wait_for("Cancelled. Attachments were not loaded.")
        self.assertIn("INCIDENT WORKSPACE", pane.screen(), "Esc cancelled; it did not close")
        # Keys that arrive while a tab loads are dropped, so each waits for the one before.
        pane.keys("2")
        pane.wait_for("activity entries.")
        pane.keys("3")
        pane.wait_for("Loaded 2 attachments.")
        self.assertEqual([p for _, p in self.sent()].count("/api/now/attachment"), 2)

    def test_help_on_a_read_only_profile(self):
        pane = self.pane(env={"KORVANE_READ_ONLY": "true"})
        pane.wait_for("Loaded 25 records")
        pane.keys("?")
        screen = pane.wait_for("KEYBOARD MAP")
        self.assertIn("This profile is read-only; incident actions cannot write.", screen)
        pane.keys("q")
        pane.wait_for("KEYBOARD MAP", gone=True)
        self.assertIn("OPERATIONS LEDGER", pane.screen(), "q closed the help, it did not quit")


class Form(TuiTest):
    def test_editing_text_as_a_person_expects(self):
        pane = self.pane("--query", "number=" + NUMBER)
        pane.wait_for("Loaded 1 record")
        pane.keys("a")
        pane.wait_for("INCIDENT ACTIONS")
        pane.keys("1")
        pane.wait_for("\u258cWORK NOTE")
        pane.type("h\u00e9\u00e9")
        pane.keys("BSpace")
        pane.keys("M-x", "C-x")
        # Shift+Enter as a terminal reports it once asked to tell it apart.
        pane.raw(b"\x1b[13;2u")
        pane.type("two")
        pane.wait_for("\u203a h\u00e9x \u21b5 two")
        pane.keys("Enter")
        screen = pane.wait_for("REVIEW WRITE")
        self.assertIn("Review the exact Korvane update before applying.", screen)
        # Esc in the review keeps what was typed.
        pane.keys("Escape")
        pane.wait_for("\u203a h\u00e9x \u21b5 two")
        # Esc in the form drops it.
        pane.keys("Escape")
        pane.wait_for("INCIDENT ACTIONS")
        pane.keys("Enter")
        screen = pane.wait_for("\u258cWORK NOTE")
        self.assertNotIn("h\u00e9x", screen)
        self.assertEqual([r for r in self.fake.requests() if r["method"] != "GET"], [])

    def test_shift_enter_in_a_single_line_field_moves_on(self):
        pane = self.pane("--query", "number=" + NUMBER)
        pane.wait_for("Loaded 1 record")
        pane.keys("a")
        pane.wait_for("INCIDENT ACTIONS")
        pane.keys("2")
        pane.wait_for("ASSIGNEE")
        pane.type("admin")
        pane.raw(b"\x1b[13;2u")
        pane.type("Network")
        screen = pane.wait_for("\u203a Network")
        self.assertIn("\u203a admin", screen)
        self.assertNotIn("\u21b5", screen)


if __name__ == "__main__":
    unittest.main()
