"""`korvane tui` end to end: the guarded incident actions from chooser to write, against the
fake instance's request log, and the same requests as the incident commands send."""

import json
import os
import random
import shutil
import time
import unittest
import urllib.request

from tui_support import TuiTest

NUMBER = "INC0010002"  # In Progress, active, assigned
LIST = "/api/now/table/incident"


def writes(requests):
    return [r for r in requests if r["method"] != "GET"]


def body(request):
    return json.loads(request["body"])


def without_noise(requests):
    """The requests an action sends, without the ledger's own loads."""
    return [(r["method"], r["path"], sorted(r["query"]), r["body"]) for r in requests
            if not (r["method"] == "GET" and r["path"] == LIST)]


class Actions(TuiTest):
    def start(self, query="number=" + NUMBER, **kw):
        # Wide enough for the longest status line to stand whole in the footer.
        kw.setdefault("width", 420)
        kw.setdefault("height", 40)
        pane = self.pane("--query", query, **kw)
        pane.wait_for("Loaded 1 record")
        self.fake.clear_log()
        return pane

    def choose(self, pane, item):
        pane.keys("a")
        pane.wait_for("Choose a guarded incident action.")
        pane.keys(str(item))

    def review(self, pane):
        pane.keys("Enter")
        return pane.wait_for("Review the exact Korvane update before applying.")

    def sys_id(self, table, query):
        request = urllib.request.Request(
            self.fake.base_url + "/api/now/table/%s?sysparm_query=%s" % (table, query),
            headers={"Authorization": "Basic YWRtaW46c2VjcmV0"})
        with urllib.request.urlopen(request, timeout=10) as response:
            [row] = json.loads(response.read())["result"]
        self.fake.clear_log()
        return row["sys_id"]

    def test_work_note_sends_what_the_command_sends(self):
        pane = self.start()
        self.choose(pane, 1)
        pane.wait_for("\u258cWORK NOTE")
        pane.type("Checked the spooler")
        screen = self.review(pane)
        self.assertIn("ADD WORK NOTE \u00b7 atomic Korvane PATCH", screen)
        self.assertEqual(writes(self.fake.requests()), [], "nothing written before Enter")
        pane.keys("Enter")
        pane.wait_for("Added a work note to %s." % NUMBER)
        tui = self.fake.requests()
        [patch] = writes(tui)
        self.assertEqual(patch["method"], "PATCH")
        self.assertEqual(body(patch), {"work_notes": "Checked the spooler"})
        # The refreshed ledger came after the write.
        self.assertEqual(tui[-1]["path"], LIST)

        self.fake.clear_log()
        result = self.sandbox.run("incidents", "note", NUMBER, "Checked the spooler")
        self.assertEqual(result.code, 0, result)
        [command_patch] = writes(self.fake.requests())
        self.assertEqual((command_patch["path"], command_patch["body"]),
                         (patch["path"], patch["body"]))

    def test_assign_looks_up_only_what_is_given(self):
        cases = [
            ("user only", "bruno.castro", "", {"assigned_to"}, ["sys_user"]),
            ("group only", "", "Network", {"assignment_group"}, ["sys_user_group"]),
            ("both", "bruno.castro", "Network", {"assigned_to", "assignment_group"},
             ["sys_user", "sys_user_group"]),
        ]
        for name, user, group, members, lookups in cases:
            with self.subTest(name):
                self.fake.reset()
                pane = self.start()
                self.choose(pane, 2)
                pane.wait_for("\u258cASSIGNEE")
                pane.type(user)
                pane.keys("Tab")
                pane.type(group)
                screen = self.review(pane)
                if user:
                    self.assertIn("Bruno Castro", screen)
                pane.keys("Enter")
                pane.wait_for("Assigned %s." % NUMBER)
                tui = without_noise(self.fake.requests())
                self.assertEqual([path.rsplit("/", 1)[1] for _, path, _, _ in tui[:-1]], lookups)
                expected = {}
                if "assigned_to" in members:
                    expected["assigned_to"] = self.sys_id("sys_user", "user_name=bruno.castro")
                if "assignment_group" in members:
                    expected["assignment_group"] = self.sys_id("sys_user_group", "name=Network")
                self.assertEqual(tui[-1][0], "PATCH")
                self.assertEqual(json.loads(tui[-1][3]), expected)
                pane.close()

                # The command sends the same lookups and the same update.
                self.fake.clear_log()
                args = ["incidents", "assign", NUMBER]
                if user:
                    args += ["--to", user]
                if group:
                    args += ["--group", group]
                result = self.sandbox.run(*args)
                self.assertEqual(result.code, 0, result)
                self.assertEqual(without_noise(self.fake.requests()), tui)

    def test_assign_with_nothing_returns_to_the_form(self):
        pane = self.start()
        self.choose(pane, 2)
        pane.wait_for("\u258cASSIGNEE")
        pane.type("   ")
        pane.keys("Tab", "Enter")
        screen = pane.wait_for("provide an assignee, assignment group, or both")
        self.assertIn("ASSIGNMENT GROUP", screen)
        self.assertEqual(self.fake.requests(), [])

    def test_resolve_checks_its_fields_fetches_metadata_once(self):
        pane = self.start()
        self.choose(pane, 3)
        pane.wait_for("\u258cRESOLUTION CODE")
        pane.keys("Tab")
        pane.type("notes")
        pane.keys("Enter")
        pane.wait_for("resolution code cannot be empty")
        pane.keys("BTab")
        pane.type("Fixed")
        pane.keys("Tab", "C-u", "Enter")
        pane.wait_for("resolution notes cannot be empty")
        pane.type("Replaced the toner")
        screen = self.review(pane)
        self.assertIn("Resolved", screen)
        self.assertIn("Fixed", screen)
        paths = [r["path"] for r in self.fake.requests()]
        self.assertIn("/api/now/table/sys_dictionary", paths)
        pane.keys("Enter")
        pane.wait_for("Resolved %s." % NUMBER)
        [patch] = writes(self.fake.requests())
        self.assertEqual(body(patch), {"state": "6", "close_code": "Fixed",
                                       "close_notes": "Replaced the toner"})
        self.assertEqual([r["path"] for r in self.fake.requests()].count(
            patch["path"]), 3, "the read for the review, the recheck, the write")

        # A second resolve in the same run uses the workspace's copy of the metadata.
        self.fake.reset()
        self.fake.clear_log()
        pane.keys("r")
        pane.wait_for("Loaded 1 record")
        self.choose(pane, 3)
        pane.wait_for("\u258cRESOLUTION CODE")
        pane.type("Fixed")
        pane.keys("Tab")
        pane.type("again")
        self.review(pane)
        paths = [r["path"] for r in self.fake.requests()]
        self.assertNotIn("/api/now/table/sys_dictionary", paths)
        self.assertNotIn("/api/now/table/sys_choice", paths)

    def test_resolve_by_a_configured_label_writes_what_the_command_writes(self):
        self.fake.add_records("sys_choice", [{
            "sys_id": "c40000000000000000000000000000aa", "name": "incident",
            "element": "close_code", "value": "solved_remote", "label": "Solved remotely",
            "sequence": "0", "language": "en", "inactive": "false"}])
        pane = self.start()
        self.choose(pane, 3)
        pane.wait_for("\u258cRESOLUTION CODE")
        pane.type("solved remotely")
        pane.keys("Tab")
        pane.type("Reset the session")
        screen = self.review(pane)
        self.assertIn("Solved remotely", screen)
        pane.keys("Enter")
        pane.wait_for("Resolved %s." % NUMBER)
        [patch] = writes(self.fake.requests())
        self.assertEqual(body(patch), {"state": "6", "close_code": "solved_remote",
                                       "close_notes": "Reset the session"})
        pane.close()

        self.fake.reset()
        self.fake.add_records("sys_choice", [{
            "sys_id": "c40000000000000000000000000000aa", "name": "incident",
            "element": "close_code", "value": "solved_remote", "label": "Solved remotely",
            "sequence": "0", "language": "en", "inactive": "false"}])
        self.fake.clear_log()
        result = self.sandbox.run("incidents", "resolve", NUMBER, "--code", "solved remotely",
                                  "--notes", "Reset the session", "--refresh")
        self.assertEqual(result.code, 0, result)
        [command_patch] = writes(self.fake.requests())
        self.assertEqual((command_patch["path"], body(command_patch)),
                         (patch["path"], body(patch)))

    def test_a_failed_write_keeps_the_review_and_enter_sends_the_same_update(self):
        pane = self.start()
        self.choose(pane, 1)
        pane.wait_for("\u258cWORK NOTE")
        pane.type("Second try")
        self.review(pane)
        self.fake.script({"method": "PATCH", "path_prefix": LIST + "/", "times": 1,
                          "status": 500, "error": {"message": "Transaction cancelled"}})
        pane.keys("Enter")
        screen = pane.wait_for("Could not apply add work note:")
        self.assertIn("Transaction cancelled", screen)
        self.assertIn("REVIEW WRITE", screen)
        pane.keys("Enter")
        pane.wait_for("Added a work note to %s." % NUMBER)
        first, second = writes(self.fake.requests())
        self.assertEqual((first["path"], body(first)), (second["path"], body(second)))
        self.assertEqual(body(second), {"work_notes": "Second try"})

    def test_resolved_by_someone_else_keeps_the_review(self):
        pane = self.start()
        self.choose(pane, 3)
        pane.wait_for("\u258cRESOLUTION CODE")
        pane.type("Fixed")
        pane.keys("Tab")
        pane.type("notes")
        self.review(pane)
        sys_id = self.sys_id("incident", "number=" + NUMBER)
        self.fake.add_records("incident", [{"sys_id": sys_id, "state": "6"}])
        self.fake.clear_log()
        pane.keys("Enter")
        screen = pane.wait_for("Could not apply resolution after rechecking the incident:")
        self.assertIn("REVIEW WRITE", screen)
        self.assertEqual(writes(self.fake.requests()), [])

    def test_an_assignment_that_leaves_the_view(self):
        bruno = self.sys_id("sys_user", "user_name=bruno.castro")
        pane = self.start(query="number=%s^assigned_to!=%s" % (NUMBER, bruno))
        self.choose(pane, 2)
        pane.wait_for("\u258cASSIGNEE")
        pane.type("bruno.castro")
        pane.keys("Enter")
        self.review(pane)
        pane.keys("Enter")
        pane.wait_for("Assigned %s. It no longer matches this ledger view." % NUMBER)

    def test_escape_at_each_step(self):
        pane = self.start()
        # During the user lookup: back to the form with the typed value.
        self.fake.script({"path": "/api/now/table/sys_user", "delay_ms": 8000, "times": 1,
                          "pass": True})
        self.choose(pane, 2)
        pane.wait_for("\u258cASSIGNEE")
        pane.type("bruno.castro")
        pane.keys("Enter", "Enter")
        pane.wait_for("Resolving assignment references\u2026 Esc cancels.")
        pane.keys("Escape")
        screen = pane.wait_for("Cancelled.")
        self.assertIn("\u203a bruno.castro", screen)
        self.assertEqual(writes(self.fake.requests()), [])

        # During the write: uncertain, never sent again.
        self.fake.script({"method": "PATCH", "path_prefix": LIST + "/", "delay_ms": 8000,
                          "times": 1, "pass": True})
        self.review(pane)
        pane.keys("Enter")
        pane.wait_for("Applying ASSIGN\u2026 Esc cancels.")
        # Cancelled once the instance has it.
        self.assertIsNotNone(self.fake.wait_for(lambda e: e.get("method") == "PATCH", timeout=20))
        pane.keys("Escape")
        pane.wait_for("Cancelled while applying assign. Korvane may or may not have received the "
                      "update")
        pane.wait_for("The ledger below reflects the current state.")
        [assign] = writes(self.fake.requests())

        # During the refresh after a done write.
        self.fake.script({"path": LIST, "delay_ms": 8000, "times": 1, "pass": True})
        self.choose(pane, 1)
        pane.wait_for("\u258cWORK NOTE")
        pane.type("n")
        self.review(pane)
        pane.keys("Enter")
        pane.wait_for("Loading incident\u2026 Esc cancels.")
        # The work note went out after the cancelled assignment, which was not sent again
        # before it or with it.
        [first, note] = writes(self.fake.requests())
        self.assertEqual(first, assign)
        self.assertEqual(body(note), {"work_notes": "n"})
        pane.keys("Escape")
        pane.wait_for("Added a work note to %s. The ledger refresh was cancelled; press r to "
                      "reload." % NUMBER)

    def test_a_work_note_from_the_activity_tab_reopens_it(self):
        pane = self.start()
        pane.keys("Enter")
        pane.wait_for("Complete record loaded.")
        pane.keys("2")
        pane.wait_for("INCIDENT JOURNAL")
        pane.keys("a")
        pane.wait_for("Choose a guarded incident action.")
        pane.keys("1")
        pane.type("From the sheet")
        self.review(pane)
        pane.keys("Enter")
        screen = pane.wait_for("Added a work note to %s." % NUMBER)
        self.assertIn("INCIDENT WORKSPACE", screen)
        self.assertIn("\u258c2 ACTIVITY", screen)


def wait_for_file(path, timeout=10.0):
    """The text of a file a child writes, once it is there in full (it ends with a line feed)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                text = f.read()
            if text.endswith("\n"):
                return text
        time.sleep(0.02)
    raise AssertionError("%s was not written" % path)


def proc_stat(pid):
    """State, parent, group, session and the terminal's foreground group of a process; None
    once it is gone."""
    try:
        with open("/proc/%d/stat" % pid, encoding="ascii") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except FileNotFoundError:
        return None
    return {"state": fields[0], "ppid": int(fields[1]), "pgrp": int(fields[2]),
            "session": int(fields[3]), "tpgid": int(fields[5])}


class OpenInBrowser(TuiTest):
    def opener(self, body):
        bin_dir = os.path.join(self.sandbox.root, "bin")
        os.makedirs(bin_dir, exist_ok=True)
        with open(os.path.join(bin_dir, "xdg-open"), "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
        return bin_dir + os.pathsep + self.sandbox.env["PATH"]

    def test_the_opener_gets_the_record_and_none_of_the_programs_secrets(self):
        seen = os.path.join(self.sandbox.root, "opener")
        path = self.opener('printf "%%s\\n" "$@" > "%s.argv.part"\nenv > "%s.env"\n'
                           'mv "%s.argv.part" "%s.argv"\necho opener-out\necho opener-err >&2\n'
                           % (seen, seen, seen, seen))
        pane = self.pane("--query", "number=" + NUMBER, width=200, height=40,
                         env={"PATH": path, "KORVANE_TOKEN": "t0ken-for-nobody",
                              "OPENER_PROBE": "kept"})
        pane.wait_for("Loaded 1 record")
        pane.keys("o")
        screen = pane.wait_for("Opened the selected record in Korvane.")
        self.assertNotIn("opener-", screen, "what the opener says stays off the screen")
        request = urllib.request.Request(
            self.fake.base_url + "/api/now/table/incident?sysparm_query=number=" + NUMBER,
            headers={"Authorization": "Basic YWRtaW46c2VjcmV0"})
        with urllib.request.urlopen(request, timeout=10) as response:
            [row] = json.loads(response.read())["result"]
        self.assertEqual(wait_for_file(seen + ".argv"),
                         "%s/incident.do?sys_id=%s\n" % (self.fake.base_url, row["sys_id"]))
        with open(seen + ".env", encoding="utf-8") as f:
            lines = f.read().splitlines()
        names = [line.split("=", 1)[0] for line in lines]
        self.assertIn("PATH", names)
        self.assertEqual([n for n in names if n.startswith("KORVANE_")], [])
        # Everything else of the run's environment is passed on as it is.
        self.assertIn("PATH=" + path, lines)
        self.assertIn("OPENER_PROBE=kept", lines)
        self.assertIn("HOME=" + self.sandbox.env["HOME"], lines)
        self.assertNotIn("opener-", pane.screen())

    def test_an_opener_that_runs_on_neither_holds_the_workspace_nor_outlives_it_as_a_zombie(self):
        # As xdg-open does when it starts the browser afresh: it ends when the browser does.
        pids = os.path.join(self.sandbox.root, "opener-pids")
        length = os.path.join(self.sandbox.root, "browser-runs")
        path = self.opener('echo $$ >> "%s"\nexec sleep "$(cat "%s")"\n' % (pids, length))
        pane = self.pane("--query", "number=" + NUMBER, width=200, height=40, env={"PATH": path})
        pane.wait_for("Loaded 1 record")
        program = pane.program_pid()

        with open(length, "w", encoding="utf-8") as f:
            f.write("0.5\n")
        pane.keys("o")
        pane.wait_for("Opened the selected record in Korvane.")
        short = int(wait_for_file(pids).split()[0])
        deadline = time.monotonic() + 10
        while proc_stat(short) is not None and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertIsNone(proc_stat(short), "the ended opener was collected, not left a zombie")

        with open(length, "w", encoding="utf-8") as f:
            f.write("600\n")
        pane.keys("r")  # away from the success line, so that the next one is new
        pane.wait_for("Opened the selected record in Korvane.", gone=True)
        # Keys typed while the page reloads are not kept for after it.
        pane.wait_for("Loaded 1 record")
        pane.keys("o")
        pane.wait_for("Opened the selected record in Korvane.")
        deadline = time.monotonic() + 10
        while len(wait_for_file(pids).split()) < 2 and time.monotonic() < deadline:
            time.sleep(0.02)
        browser = int(wait_for_file(pids).split()[1])
        self.addCleanup(lambda: proc_stat(browser) and os.kill(browser, 9))
        stat = proc_stat(browser)
        ours = proc_stat(program)
        self.assertEqual(stat["ppid"], program)
        self.assertEqual(stat["session"], ours["session"])
        self.assertEqual(stat["pgrp"], browser, "a process group of its own")
        self.assertNotEqual(stat["tpgid"], stat["pgrp"], "not the terminal's foreground group")

        # Keys are answered while it runs, and q ends the workspace at once.
        pane.keys("r")
        pane.wait_for("Opened the selected record in Korvane.", gone=True)
        pane.wait_for("Loaded 1 record")
        started = time.monotonic()
        pane.keys("q")
        self.assertEqual(pane.exit_code(timeout=5), 0)
        self.assertLess(time.monotonic() - started, 3)
        self.assertIsNotNone(proc_stat(browser), "the browser is not ended by the quit")
        self.assertNotEqual(proc_stat(browser)["state"], "Z")

    def test_an_opener_that_cannot_be_started_is_reported(self):
        # A PATH without any opener, with only the tools the pane's own script runs.
        bin_dir = os.path.join(self.sandbox.root, "tools")
        os.makedirs(bin_dir)
        for tool in ("sleep", "stty"):
            os.symlink(shutil.which(tool), os.path.join(bin_dir, tool))
        pane = self.pane("--query", "number=" + NUMBER, width=200, height=40,
                         env={"PATH": bin_dir})
        pane.wait_for("Loaded 1 record")
        pane.keys("o")
        pane.wait_for("Could not open the browser: xdg-open: No such file or directory (os "
                      "error 2)")


class ReadOnly(TuiTest):
    def test_no_key_writes_anything(self):
        pane = self.pane("--query", "number=" + NUMBER, env={"KORVANE_READ_ONLY": "true"},
                         width=200, height=40)
        pane.wait_for("Loaded 1 record")
        pane.keys("a")
        screen = pane.wait_for("Profile 'default' is read-only; incident actions are unavailable.")
        self.assertIn("Profile 'default' is read-only. Actions are visible but unavailable.",
                      screen)
        pane.keys("2")
        pane.wait_for("Write operation blocked: profile 'default' is read-only.")
        pane.keys("Escape")
        # Closed before the keys below come: an Esc that a key follows at once reads as Alt with
        # that key, and they would all go to the chooser.
        pane.wait_for("Actions are visible but unavailable.", gone=True)
        keys = ["Enter", "Escape", "Tab", "BTab", "Up", "Down", "Left", "Right", "PageUp",
                "PageDown", "BSpace", "a", "1", "2", "3", "4", "j", "k", "g", "G", "h", "l", "n",
                "p", "r", "s", "t", "/", "?", "x", "M-a", "C-u"]
        rng = random.Random(20)
        for _ in range(60):
            pane.keys(*[rng.choice(keys) for _ in range(50)])
        self.wait_until_every_key_is_taken(pane)
        self.assertFalse(os.path.exists(pane.exit_path))
        self.assertEqual([r["method"] for r in self.fake.requests() if r["method"] != "GET"], [])

    def wait_until_every_key_is_taken(self, pane):
        """Takes the workspace from wherever the keys before left it to the view query's prompt
        and types a word there that none of those keys types: once the prompt shows it, every
        key typed before has been acted on, or dropped by a load it came during. Esc goes in
        the form that is told from the start of a sequence without a pause. A load may drop
        these keys too; then they are typed again."""
        marker = "readonlymarker"
        for _ in range(5):
            pane.raw(b"\x1b[27u" * 3)
            pane.keys("/")
            pane.type(marker)
            try:
                pane.wait_for_pattern("\u203a .*" + marker, timeout=5)
                return
            except AssertionError:
                continue
        self.fail("the workspace never took the keys:\n" + pane.screen())


if __name__ == "__main__":
    unittest.main()
