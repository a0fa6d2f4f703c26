"""incidents edit with scripted editors and edited files against the fake instance: what is sent,
what is shown, and that the temporary file never outlives the command."""

import json
import os
import re
import signal
import unittest

from incident_writes_support import FakeBackedTest, TerminalSession

INC1 = "3d03a11a000000000000000000000000"  # INC0010001: short_description "Email not syncing on mobile", state "1"

# Editors, each a shell script called with the document's path.
UNCHANGED = 'touch "$1"\n'
QUIT = "exit 0\n"
FAIL = "exit 1\n"
RETITLE = "sed -i 's/^short_description: .*/short_description: Mail sync fixed/' \"$1\"\n"
RESOLVE = ("sed -i 's/^state: .*/state: \"6\"/; s/^close_notes: .*/close_notes: Restarted/' \"$1\"\n")


class EditTest(FakeBackedTest):
    def setUp(self):
        super().setUp()
        # A directory with a blank in its name: the editor setting is split into words, the
        # path is never read by a shell.
        self.scripts = os.path.join(self.sandbox.root, "my editors")
        os.makedirs(self.scripts)
        self.copy = os.path.join(self.sandbox.root, "seen.yaml")

    def editor(self, script):
        path = os.path.join(self.scripts, "editor.sh")
        with open(path, "w", encoding="utf-8") as f:
            f.write('cp "$1" "$SEEN"\n' + script)
        self.sandbox.env["VISUAL"] = "sh '%s'" % path
        self.sandbox.env["SEEN"] = self.copy

    def seen(self):
        with open(self.copy, encoding="utf-8") as f:
            return f.read()

    def edit(self, *args, keys=None, stderr_tty=True):
        session = TerminalSession(["--no-color", *args], self.sandbox.env, self.sandbox.root,
                                  stderr_tty=stderr_tty)
        if keys is not None:
            self.assertTrue(session.wait_for(b"[y/N] "), session.text)
            session.send(keys)
        code = session.finish()
        self.assertEqual(os.listdir(self.sandbox.tmp), [], "the temporary file was left behind")
        return code, session

    def edited_file(self, text):
        path = os.path.join(self.sandbox.root, "edited.yaml")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path


class WithEditor(EditTest):
    def test_unchanged_save_changes_nothing_even_on_a_read_only_profile(self):
        self.read_only()
        self.editor(UNCHANGED)
        code, session = self.edit("incidents", "edit", "INC0010001")
        self.assertEqual(code, 0, session.text)
        self.assertEqual(session.text, "No changes to apply.\n")
        self.assertEqual(self.methods(), ["GET"])
        lookup = dict(self.requests()[0]["query"])
        self.assertEqual(lookup["sysparm_display_value"], "all")
        self.assertNotIn("sysparm_fields", lookup)
        self.assertIn("# state: New\n", self.seen())

        code, session = self.edit("-o", "json", "incidents", "edit", "INC0010001", stderr_tty=False)
        self.assertEqual(code, 0)
        self.assertEqual(json.loads(session.text),
                         {"changed": False, "changes": {}, "incident": "INC0010001"})

    def test_the_editor_gets_none_of_the_programs_secrets(self):
        seen = os.path.join(self.sandbox.root, "editor-env")
        self.editor('env > "%s"\n' % seen + UNCHANGED)
        self.sandbox.env["KORVANE_TOKEN"] = "t0ken-for-nobody"
        code, session = self.edit("incidents", "edit", "INC0010001")
        self.assertEqual(code, 0, session.text)
        with open(seen, encoding="utf-8") as f:
            names = [line.split("=", 1)[0] for line in f.read().splitlines()]
        # The editor's own settings come through; the program's do not.
        self.assertIn("SEEN", names)
        self.assertEqual([n for n in names if n.startswith("KORVANE_")], [])

    def test_an_editor_that_fails_or_quits_sends_nothing(self):
        self.editor(FAIL)
        code, session = self.edit("incidents", "edit", "INC0010001")
        self.assertEqual(code, 1, session.text)
        self.assertIn("error: failed to open editor: sh exited with status 1", session.text)
        self.editor(QUIT)
        code, session = self.edit("incidents", "edit", "INC0010001")
        self.assertEqual(code, 2, session.text)
        self.assertIn("error: incident edit cancelled", session.text)
        self.assertEqual(self.writes(), [])

    def test_a_changed_field_is_the_only_one_sent(self):
        self.editor(RETITLE)
        code, session = self.edit("incidents", "edit", "INC0010001", "--yes")
        self.assertEqual(code, 0, session.text)
        writes = self.writes()
        self.assertEqual(len(writes), 1)
        self.assertEqual((writes[0]["method"], writes[0]["path"]),
                         ("PATCH", "/api/now/table/incident/" + INC1))
        self.assertEqual(json.loads(writes[0]["body"]), {"short_description": "Mail sync fixed"})
        self.assertIn("✓ Updated INC0010001 (1 field(s)).\n", session.text)
        self.assertIn("Mail sync fixed", session.text)
        self.assertNotIn("[y/N]", session.text)

    def test_ctrl_c_while_the_editor_runs_is_the_editor_s_business(self):
        # The terminal sends Ctrl-C to the whole foreground group; the program must outlive it
        # so that it can apply the edit and remove its file.
        self.editor('kill -INT $PPID\nsleep 0.2\n' + RETITLE)
        code, session = self.edit("incidents", "edit", "INC0010001", "--yes")
        self.assertEqual(code, 0, session.text)
        self.assertEqual([json.loads(w["body"]) for w in self.writes()],
                         [{"short_description": "Mail sync fixed"}])

    def test_confirmation_shows_the_diff_and_asks(self):
        self.editor(RESOLVE)
        code, session = self.edit("incidents", "edit", "INC0010001", keys=b"n")
        self.assertEqual(code, 2, session.text)
        self.assertIn("error: incident edit cancelled", session.text)
        self.assertEqual(self.writes(), [])

        code, session = self.edit("incidents", "edit", "INC0010001", keys=b"y")
        self.assertEqual(code, 0, session.text)
        text = session.text
        self.assertIn("--- current\n+++ edit\n", text)
        self.assertIn('-state: "1"\n+state: "6"\n', text)
        self.assertIn("-close_notes: \"\"\n+close_notes: Restarted\n", text)
        # The editor's text lost its final line break; that is no change worth showing.
        self.assertNotIn("+urgency", text)
        self.assertIn("Apply 2 changed field(s) to INC0010001? [y/N] yes\n", text)
        self.assertIn("✓ Updated INC0010001 (2 field(s)).\n", text)
        self.assertEqual(json.loads(self.writes()[0]["body"]),
                         {"close_notes": "Restarted", "state": "6"})

    def kept_files(self):
        return [os.path.join(self.sandbox.tmp, name) for name in os.listdir(self.sandbox.tmp)]

    def test_an_edit_that_does_not_read_is_kept_with_its_path(self):
        self.editor(RETITLE + "echo 'state: [2' >> \"$1\"\n")
        session = TerminalSession(["--no-color", "incidents", "edit", "INC0010001", "--yes"],
                                  self.sandbox.env, self.sandbox.root, stderr_tty=False)
        self.assertEqual(session.finish(), 2, session.errors)
        [kept] = self.kept_files()
        with open(kept, encoding="utf-8") as f:
            self.assertIn("short_description: Mail sync fixed", f.read())
        self.assertEqual(os.stat(kept).st_mode & 0o777, 0o600)
        self.assertRegex(session.errors.decode(),
                         r"^error: invalid edited YAML: line \d+, column 1: end of sequence flow "
                         r"not found; the edited incident is kept in " + re.escape(kept) + "\n$")
        self.assertEqual(self.writes(), [])

    def test_a_changed_text_the_program_refuses_is_kept_with_its_path(self):
        cases = [
            ("the editor saved and failed", RETITLE + "exit 1\n",
             "failed to open editor: sh exited with status 1"),
            ("the editor saved and was killed", RETITLE + "kill -KILL $$\n",
             "failed to open editor: sh was terminated by signal 9"),
            ("not UTF-8", RETITLE + "printf 'description: \\377\\n' >> \"$1\"\n",
             "failed to open editor: failed to read {kept}: stream did not contain valid UTF-8"),
            # 17 MiB of the edit: too much to read, not too much to keep.
            ("past the bound", RETITLE + 'truncate -s 17M "$1"\n',
             "failed to open editor: failed to read {kept}: file is larger than 16 MiB"),
        ]
        for name, script, error in cases:
            with self.subTest(name):
                self.editor(script)
                session = TerminalSession(["--no-color", "incidents", "edit", "INC0010001",
                                           "--yes"], self.sandbox.env, self.sandbox.root,
                                          stderr_tty=False)
                self.assertEqual(session.finish(), 1, session.errors)
                [kept] = self.kept_files()
                with open(kept, "rb") as f:
                    self.assertIn(b"short_description: Mail sync fixed", f.read())
                self.assertEqual(os.stat(kept).st_mode & 0o777, 0o600)
                self.assertEqual(session.errors.decode(),
                                 "error: " + error.format(kept=kept)
                                 + "; the edited incident is kept in " + kept + "\n")
                self.assertEqual(self.writes(), [])
                os.unlink(kept)

    def test_a_stop_signal_while_the_editor_runs_ends_the_program_and_keeps_only_a_change(self):
        # The signal is the program's alone (as from kill or a service manager): the editor is
        # left running, and the program ends it before it ends itself.
        pids = os.path.join(self.sandbox.root, "editor-pid")
        for signum in (signal.SIGTERM, signal.SIGHUP):
            for change in ("", RETITLE):
                with self.subTest(signal=signum.name, changed=bool(change)):
                    self.editor(change + 'echo $$ > "%s"\nkill -%d $PPID\nexec sleep 20\n'
                                % (pids, signum))
                    session = TerminalSession(["--no-color", "incidents", "edit", "INC0010001",
                                               "--yes"], self.sandbox.env, self.sandbox.root,
                                              stderr_tty=False)
                    self.assertEqual(session.finish(), -signum, session.errors)
                    with open(pids, encoding="utf-8") as f:
                        editor = int(f.read())
                    self.assertFalse(os.path.exists(f"/proc/{editor}"), "the editor outlived it")
                    kept = self.kept_files()
                    if change:
                        self.assertEqual(len(kept), 1, kept)
                        with open(kept[0], encoding="utf-8") as f:
                            self.assertIn("short_description: Mail sync fixed", f.read())
                        self.assertEqual(session.errors.decode(),
                                         f"korvane: the edited incident is kept in {kept[0]}\n")
                        os.unlink(kept[0])
                    else:
                        self.assertEqual((kept, session.errors.decode()), ([], ""))
                    self.assertEqual(self.writes(), [])

    def test_an_edit_the_instance_refuses_is_kept(self):
        self.fake.script({"method": "PATCH", "path_prefix": "/api/now/table/incident/",
                          "status": 500, "error": {"message": "disk on fire"}})
        self.editor(RETITLE)
        session = TerminalSession(["--no-color", "incidents", "edit", "INC0010001", "--yes"],
                                  self.sandbox.env, self.sandbox.root, stderr_tty=False)
        self.assertEqual(session.finish(), 5, session.errors)
        [kept] = self.kept_files()
        self.assertEqual(session.errors.decode(),
                         f"korvane: the edited incident is kept in {kept}\n"
                         "error: Korvane API error (500): disk on fire\n")
        # Applied the next time, the new edit's file goes; the kept one is the user's.
        self.fake.reset()
        code, _ = self.edit_keeping("incidents", "edit", "INC0010001", "--yes")
        self.assertEqual(code, 0)
        self.assertEqual(self.kept_files(), [kept])

    def edit_keeping(self, *args):
        session = TerminalSession(["--no-color", *args], self.sandbox.env, self.sandbox.root)
        return session.finish(), session

    def test_a_display_text_with_a_line_break_cannot_add_a_key(self):
        eve = "e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0"
        self.fake.add_records("sys_user", [{
            "sys_id": eve, "user_name": "eve", "name": "Eve\nclose_code: Hacked\r\nstate: 7",
            "email": "eve@example.com", "active": "true"}])
        row = self.incident("INC0010001")
        row["assigned_to"] = eve
        self.fake.add_records("incident", [row])
        self.fake.clear_log()

        self.editor(UNCHANGED)
        code, session = self.edit("incidents", "edit", "INC0010001")
        self.assertEqual(code, 0, session.text)
        self.assertEqual(session.text, "No changes to apply.\n")
        self.assertIn("# assigned_to: Eve close_code: Hacked  state: 7\n", self.seen())
        self.assertNotIn("\nclose_code: Hacked", self.seen())

        self.editor(RETITLE)
        code, session = self.edit("incidents", "edit", "INC0010001", "--yes")
        self.assertEqual(code, 0, session.text)
        self.assertEqual([json.loads(w["body"]) for w in self.writes()],
                         [{"short_description": "Mail sync fixed"}])

    def test_without_a_terminal_or_file_it_fails_before_the_editor(self):
        self.editor(RETITLE)
        r = self.run_korvane("incidents", "edit", "INC0010001")
        self.assert_error(r, 2, "an interactive terminal or --file is required for incident edit")
        self.assertFalse(os.path.exists(self.copy))
        self.assertEqual(self.writes(), [])


class WithFile(EditTest):
    DOCUMENT = ("# Edit values below.\nshort_description: Email not syncing on mobile\n"
                "state: \"2\"\nimpact: 1\n")

    def test_file_without_yes_or_terminal_fails_before_any_write(self):
        path = self.edited_file(self.DOCUMENT)
        r = self.run_korvane("incidents", "edit", "INC0010001", "--file", path)
        self.assert_error(r, 2, "confirmation requires an interactive terminal; rerun with --yes")
        self.assertEqual(self.methods(), ["GET"])

    def test_file_with_dry_run_reports_only_changed_fields(self):
        self.read_only()
        path = self.edited_file(self.DOCUMENT)
        r = self.run_korvane("incidents", "edit", "INC0010001", "--file", path, "--dry-run")
        self.assertEqual((r.code, r.stderr), (0, b""), r)
        # impact went from the text "1" to the number 1: a change; the title did not change.
        self.assertEqual(json.loads(r.stdout), {
            "changes": {"impact": 1, "state": "2"}, "dryRun": True, "incident": "INC0010001",
            "operation": "update", "table": "incident"})
        self.assertEqual(self.methods(), ["GET"])

    def test_file_from_stdin_with_yes_applies(self):
        r = self.run_korvane("incidents", "edit", "INC0010001", "--file", "-", "--yes",
                             stdin=b"description:\n")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.err, "✓ Updated INC0010001 (1 field(s)).\n")
        self.assertEqual(json.loads(self.writes()[0]["body"]), {"description": ""})
        self.assertEqual(json.loads(r.stdout)["result"]["description"], "")

    def test_a_key_outside_the_editable_fields_is_refused(self):
        path = self.edited_file("state: \"2\"\nu_custom: x\n")
        r = self.run_korvane("incidents", "edit", "INC0010001", "--file", path, "--yes")
        self.assert_error(r, 2, "field 'u_custom' is not editable in this workflow; use "
                                "`incidents update --field` for custom fields")
        self.assertEqual(self.writes(), [])

    def test_a_read_only_profile_blocks_a_real_edit(self):
        self.read_only()
        path = self.edited_file(self.DOCUMENT)
        r = self.run_korvane("incidents", "edit", "INC0010001", "--file", path, "--yes")
        self.assert_error(r, 2, "write operation blocked: profile 'default' is read-only")
        self.assertEqual(self.writes(), [])


if __name__ == "__main__":
    unittest.main()
