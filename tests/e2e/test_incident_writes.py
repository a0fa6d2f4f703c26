"""incidents create, update, note, assign and resolve against the fake instance: the exact
requests, the results in human and machine form, dry runs and the read-only guard."""

import hashlib
import json
import os
import unittest

import harness
from incident_writes_support import FakeBackedTest, query

ADMIN = "a52ff2c2000000000000000000000000"  # sys_user 0, "admin"
NETWORK = "aece3438000000000000000000000001"  # sys_user_group 1, "Network"
INC1 = "3d03a11a000000000000000000000000"  # INC0010001, state 1 (New)
INC4 = "3d03a11a000000000000000000000003"  # INC0010004, state 6 (Resolved)
INC5 = "3d03a11a000000000000000000000004"  # INC0010005, state 7 (Closed)


def body(entry):
    return json.loads(entry["body"])


class Create(FakeBackedTest):
    def test_sends_the_fields_with_dedicated_options_winning_and_references_resolved(self):
        r = self.run_korvane(
            "incidents", "create", "-s", "  Printer on fire ", "--field", "short_description=ignored",
            "--field", "u_custom=7", "--field", "category=hardware", "--category", "network",
            "--impact", "2", "--urgency", "3", "-d", "desc", "--assignment-group", "Network",
            "--assignee", "admin")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.err, "✓ Incident created.\n")
        reqs = self.requests()
        self.assertEqual([(e["method"], e["path"]) for e in reqs], [
            ("GET", "/api/now/table/sys_user_group"),
            ("GET", "/api/now/table/sys_user"),
            ("POST", "/api/now/table/incident"),
        ])
        self.assertEqual(body(reqs[2]), {
            "short_description": "  Printer on fire ", "u_custom": 7, "category": "network",
            "impact": "2", "urgency": "3", "description": "desc",
            "assignment_group": NETWORK, "assigned_to": ADMIN})
        created = json.loads(r.stdout)["result"]
        self.assertEqual(created["short_description"], "  Printer on fire ")
        self.assertTrue(created["number"].startswith("INC"))

    def test_human_output_is_the_record_table(self):
        r = self.run_korvane("-o", "table", "--no-color", "incidents", "create", "-s", "Lamp")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.err, "✓ Incident created.\n")
        self.assertIn("FIELD", r.out)
        self.assertIn("┆ Lamp ", r.out)
        quiet = self.run_korvane("--quiet", "incidents", "create", "-s", "Lamp")
        self.assertEqual((quiet.code, quiet.stderr), (0, b""))

    def test_unknown_assignee_creates_nothing(self):
        r = self.run_korvane("incidents", "create", "-s", "x", "--assignee", "nobody.at.all")
        self.assert_error(r, 4, "not found: user reference 'nobody.at.all'")
        self.assertEqual(self.writes(), [])


class Update(FakeBackedTest):
    def test_patches_the_looked_up_sys_id_with_the_given_fields(self):
        r = self.run_korvane("incidents", "update", "INC0010001", "--state", " 2", "--field",
                             "state=9", "--field", "urgency=1", "--work-notes", "wn",
                             "--assignee", "@me", "--short-description", "New title")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.err, "✓ Incident updated.\n")
        reqs = self.requests()
        self.assertEqual([e["method"] for e in reqs], ["GET", "GET", "PATCH"])
        lookup = query(reqs[1])
        self.assertEqual((lookup["sysparm_query"], lookup["sysparm_fields"],
                          lookup["sysparm_display_value"]), ("number=INC0010001", "sys_id", "false"))
        self.assertEqual(reqs[2]["path"], "/api/now/table/incident/" + INC1)
        self.assertEqual(body(reqs[2]), {"state": " 2", "urgency": 1, "work_notes": "wn",
                                         "assigned_to": ADMIN, "short_description": "New title"})
        self.assertEqual(json.loads(r.stdout)["result"]["short_description"], "New title")

    def test_nothing_to_change_fails_after_the_guard(self):
        r = self.run_korvane("incidents", "update", "INC0010001")
        self.assert_error(r, 2, "at least one field must be supplied")
        self.assertEqual(self.requests(), [])
        self.read_only()
        r = self.run_korvane("incidents", "update", "INC0010001")
        self.assert_error(r, 2, "write operation blocked: profile 'default' is read-only")

    def test_ambiguous_or_missing_number_sends_no_patch(self):
        r = self.run_korvane("incidents", "update", "INC9999999", "--short-description", "x")
        self.assert_error(r, 4, "not found: incident record with number=INC9999999")
        self.assertEqual(self.writes(), [])


class Note(FakeBackedTest):
    def test_positional_text_is_sent_as_given(self):
        r = self.run_korvane("incidents", "note", "INC0010001", "  checked the cable\n")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.err, "✓ Added a work note to INC0010001.\n")
        patch = self.writes()
        self.assertEqual(len(patch), 1)
        self.assertEqual(patch[0]["path"], "/api/now/table/incident/" + INC1)
        self.assertEqual(body(patch[0]), {"work_notes": "  checked the cable\n"})
        self.assertIn("result", json.loads(r.stdout))

    def test_text_from_stdin_and_from_a_file(self):
        r = self.run_korvane("incidents", "note", "INC0010001", "--file", "-", stdin="from stdin\n".encode())
        self.assertEqual(r.code, 0, r)
        self.assertEqual(body(self.writes()[0]), {"work_notes": "from stdin\n"})
        self.fake.clear_log()
        path = os.path.join(self.sandbox.root, "note.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write("from a file ✓")
        r = self.run_korvane("incidents", "note", "INC0010001", "--file", path)
        self.assertEqual(r.code, 0, r)
        self.assertEqual(body(self.writes()[0]), {"work_notes": "from a file ✓"})

    def test_text_source_errors_come_before_any_request(self):
        missing = os.path.join(self.sandbox.root, "missing.txt")
        binary = os.path.join(self.sandbox.root, "binary.txt")
        with open(binary, "wb") as f:
            f.write(b"\xff\xfe")
        cases = [
            (["x", "--file", "-"], 2, "provide work note text or --file, not both"),
            ([], 2, "work note text or --file is required"),
            (["--file", "-"], 2, "work note cannot be empty"),
            (["--file", missing], 1,
             f"failed to read work note from {missing}: No such file or directory (os error 2)"),
            (["--file", binary], 1,
             f"failed to read work note from {binary}: stream did not contain valid UTF-8"),
            (["--file", self.sandbox.root], 1,
             f"failed to read work note from {self.sandbox.root}: Is a directory (os error 21)"),
        ]
        for extra, code, message in cases:
            r = self.run_korvane("incidents", "note", "INC0010001", *extra, stdin=b" \n\t\n")
            self.assert_error(r, code, message)
        r = self.run_korvane("incidents", "note", "INC0010001", "--file", "-", stdin=b"\xff")
        self.assert_error(r, 1, "failed to read work note from stdin: stream did not contain valid UTF-8")
        self.assertEqual(self.requests(), [])

    def test_dry_run_on_a_read_only_profile_only_reads(self):
        self.read_only()
        r = self.run_korvane("incidents", "note", "INC0010001", "looked", "--dry-run")
        self.assertEqual((r.code, r.stderr), (0, b""), r)
        self.assertEqual(json.loads(r.stdout), {
            "changes": {"work_notes": "looked"}, "dryRun": True, "incident": "INC0010001",
            "operation": "append_work_note", "table": "incident"})
        self.assertEqual(self.methods(), ["GET"])
        r = self.run_korvane("-o", "table", "--no-color", "incidents", "note", "INC0010001",
                             "looked", "--dry-run")
        self.assertEqual(r.code, 0, r)
        lines = r.out.splitlines()
        self.assertEqual(lines[:2], ["Dry run: append_work_note INC0010001", ""])
        self.assertEqual([l for l in lines if "┆" in l and "FIELD" not in l],
                         ["│ work_notes ┆ looked │"])
        self.assertEqual(r.stderr, b"")


class Assign(FakeBackedTest):
    def test_dry_run_resolves_me_and_shows_the_sys_id(self):
        r = self.run_korvane("incidents", "assign", "INC0010002", "--to", "@me", "--dry-run")
        self.assertEqual(r.code, 0, r)
        report = json.loads(r.stdout)
        self.assertEqual(report["changes"], {"assigned_to": ADMIN})
        self.assertEqual(report["operation"], "assign")
        reqs = self.requests()
        self.assertEqual(self.methods(), ["GET", "GET"])
        self.assertEqual(query(reqs[0])["sysparm_query"], "sys_id=javascript:gs.getUserID()")

    def test_assigns_user_and_group(self):
        r = self.run_korvane("-o", "yaml", "incidents", "assign", "INC0010001", "--to", "admin",
                             "--group", "Network")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.err, "✓ Assigned INC0010001.\n")
        self.assertTrue(r.out.startswith("result:\n"), r.out)
        self.assertEqual(body(self.writes()[0]), {"assigned_to": ADMIN, "assignment_group": NETWORK})

    def test_no_target_fails_before_any_request(self):
        for extra in ([], ["--to", "  "], ["--group", "", "--to", "\t"]):
            r = self.run_korvane("incidents", "assign", "INC0010001", *extra)
            self.assert_error(r, 2, "provide an assignee, assignment group, or both")
        self.assertEqual(self.requests(), [])


class Resolve(FakeBackedTest):
    def test_resolves_with_the_configured_state_and_code(self):
        r = self.run_korvane("incidents", "resolve", "INC0010001", "--code", " fixed ",
                             "--notes", "Replaced the cable", "--field", "u_root_cause=cable")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.err, "✓ Resolved INC0010001.\n")
        reqs = self.requests()
        self.assertEqual([(e["method"], e["path"]) for e in reqs], [
            ("GET", "/api/now/table/sys_dictionary"),
            ("GET", "/api/now/table/sys_choice"),
            ("GET", "/api/now/table/incident"),
            ("PATCH", "/api/now/table/incident/" + INC1),
        ])
        lookup = query(reqs[2])
        self.assertEqual((lookup["sysparm_fields"], lookup["sysparm_display_value"]),
                         ("sys_id,number,state", "all"))
        self.assertEqual(body(reqs[3]), {"close_code": "Fixed", "close_notes": "Replaced the cable",
                                         "state": "6", "u_root_cause": "cable"})
        self.assertEqual(json.loads(r.stdout)["result"]["state"], "6")
        # The metadata is cached now: the next resolve reads only the incident.
        self.fake.clear_log()
        r = self.run_korvane("incidents", "resolve", "INC0010002", "--code", "Duplicate",
                             "--notes-file", "-", stdin=b"dup of INC0010001\n")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(self.methods(), ["GET", "PATCH"])
        self.assertEqual(body(self.writes()[0])["close_notes"], "dup of INC0010001\n")

    def test_refresh_fetches_the_metadata_again(self):
        self.run_korvane("incidents", "resolve", "INC0010001", "--code", "Fixed", "--notes", "n",
                         "--dry-run")
        self.fake.clear_log()
        r = self.run_korvane("incidents", "resolve", "INC0010001", "--code", "Fixed", "--notes",
                             "n", "--dry-run", "--refresh")
        self.assertEqual(r.code, 0, r)
        self.assertEqual([e["path"] for e in self.requests()], [
            "/api/now/table/sys_dictionary", "/api/now/table/sys_choice",
            "/api/now/table/incident"])

    def test_an_already_resolved_or_closed_incident_is_a_conflict_without_patch(self):
        cases = [
            ("INC0010004", "conflict: incident is already resolved"),
            ("INC0010005",
             "conflict: incident is already Closed; closed or canceled incidents cannot be resolved"),
        ]
        for number, message in cases:
            for extra in ([], ["--dry-run"]):
                r = self.run_korvane("incidents", "resolve", number, "--code", "Fixed",
                                     "--notes", "again", *extra)
                self.assert_error(r, 7, message)
        self.assertEqual(self.writes(), [])

    def test_unknown_code_names_the_configured_choices(self):
        r = self.run_korvane("incidents", "resolve", "INC0010001", "--code", "Magic", "--notes", "n")
        self.assert_error(r, 2, "unknown resolution code 'Magic'; configured choices: Fixed (Fixed), "
                                "Workaround provided (Workaround provided), Duplicate (Duplicate), "
                                "Not reproducible (Not reproducible), Cancelled by caller "
                                "(Cancelled by caller), Known error (Known error). Rerun with "
                                "--refresh if the instance configuration changed")
        self.assertEqual(self.writes(), [])

    def test_argument_errors_come_before_any_request(self):
        cases = [
            (["--code", "Fixed", "--notes", "n", "--field", "close_notes=x", "--field", "state=6"],
             "--field state=... conflicts with the dedicated resolution option"),
            (["--code", "Fixed", "--notes", "n", "--field", "close_code=x"],
             "--field close_code=... conflicts with the dedicated resolution option"),
            (["--code", "Fixed", "--notes", " \n"], "resolution notes cannot be empty"),
            (["--code", " ", "--notes", "n"], "resolution code cannot be empty"),
        ]
        for extra, message in cases:
            r = self.run_korvane("incidents", "resolve", "INC0010001", *extra)
            self.assert_error(r, 2, message)
        self.assertEqual(self.requests(), [])

    def test_dry_run_on_a_read_only_profile(self):
        self.read_only()
        r = self.run_korvane("incidents", "resolve", "INC0010001", "--code", "Fixed", "--notes",
                             "n", "--state", "resolved", "--dry-run")
        self.assertEqual((r.code, r.stderr), (0, b""), r)
        self.assertEqual(json.loads(r.stdout), {
            "changes": {"close_code": "Fixed", "close_notes": "n", "state": "6"}, "dryRun": True,
            "incident": "INC0010001", "operation": "resolve", "table": "incident"})
        self.assertEqual(set(self.methods()), {"GET"})


class LongNumbers(FakeBackedTest):
    """A number that neither 64 bits nor a double holds reaches the platform with its digits."""

    BIG = "123456789012345678901234"

    def test_field_values_and_edited_numbers_go_out_as_written(self):
        fields = ["--field", f"u_ref={self.BIG}", "--field", "u_neg=-99999999999999999999",
                  "--field", "u_pi=3.14159265358979323846", "--field", "u_small=1.5e3"]
        sent = '"u_neg":-99999999999999999999,"u_pi":3.14159265358979323846,' \
               f'"u_ref":{self.BIG},"u_small":1500.0'
        for args in (["create", "-s", "x"], ["update", "INC0010001"],
                     ["resolve", "INC0010001", "--code", "Fixed", "--notes", "n"]):
            self.fake.clear_log()
            r = self.run_korvane("incidents", *args, *fields)
            self.assertEqual(r.code, 0, (args, r))
            [write] = self.writes()
            self.assertIn(sent, write["body"], args)

        # A dry run shows them as they will be sent, in every form.
        dry = ["incidents", "resolve", "INC0010002", "--code", "Fixed", "--notes", "n",
               "--field", f"u_ref={self.BIG}", "--dry-run"]
        self.fake.clear_log()
        shown = self.run_korvane(*dry, "-o", "json")
        self.assertEqual(shown.code, 0, shown)
        self.assertIn(f'"u_ref": {self.BIG}\n', shown.out)
        self.assertEqual(json.loads(shown.stdout)["changes"]["u_ref"], int(self.BIG))
        self.assertIn(f"  u_ref: {self.BIG}\n", self.run_korvane(*dry, "-o", "yaml").out)
        self.assertIn(self.BIG, self.run_korvane(*dry, "-o", "table").out)
        self.assertEqual(self.writes(), [])

        # The edit document reads plain numbers by the YAML schema; a long one keeps its digits.
        path = os.path.join(self.sandbox.root, "edited.yaml")
        with open(path, "w", encoding="utf-8") as f:
            f.write(f"impact: {self.BIG}\nurgency: -0{self.BIG}\n")
        r = self.run_korvane("incidents", "edit", "INC0010002", "--file", path, "--yes")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(self.writes()[-1]["body"],
                         f'{{"impact":{self.BIG},"urgency":-{self.BIG}}}')


class EndlessInput(FakeBackedTest):
    """Every text a user hands the program, from standard input or a file, is read up to a bound,
    so a stream that never ends (/dev/zero) ends the command at once instead of growing it."""

    def run_on_zero(self, *args):
        # /dev/zero as standard input, as a shell redirection gives it.
        return self.sandbox.run("-c", 'exec "$@" < /dev/zero', "sh", harness.KORVANE, *args,
                                program="sh", timeout=30)

    def test_each_reader_stops_at_its_bound(self):
        resolve = ["incidents", "resolve", "INC0010001", "--code", "Fixed"]
        cases = [
            (["incidents", "note", "INC0010001", "--file", "-"],
             "failed to read work note from stdin: input is larger than 16 MiB"),
            (["incidents", "note", "INC0010001", "--file", "/dev/zero"],
             "failed to read work note from /dev/zero: file is larger than 16 MiB"),
            (resolve + ["--notes-file", "-"],
             "failed to read resolution notes from stdin: input is larger than 16 MiB"),
            (resolve + ["--notes-file", "/dev/zero"],
             "failed to read resolution notes from /dev/zero: file is larger than 16 MiB"),
            (["incidents", "edit", "INC0010001", "--file", "/dev/zero", "--dry-run"],
             "failed to read edited incident from /dev/zero: file is larger than 16 MiB"),
            (["tables", "create", "incident", "--data", "-"],
             "failed to read stdin: input is larger than 16 MiB"),
            (["tables", "update", "incident", INC1, "--data", "-"],
             "failed to read stdin: input is larger than 16 MiB"),
            # No real password, token or client secret comes near this one.
            (["init", "--profile", "p", "--instance", self.fake.base_url, "--method", "basic",
              "--username", "admin", "--secret-stdin", "--insecure-storage"],
             "failed to read secret: input is larger than 64 KiB"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.run_on_zero(*args)
                self.assertEqual((r.code, r.stdout), (1, b""), r)
                # init warns about the plaintext storage first.
                reported = json.loads(r.stderr.splitlines()[-1])["error"]["message"]
                self.assertEqual(reported, message)
        self.assertEqual(self.writes(), [])
        self.assertFalse(os.path.exists(self.sandbox.config_path))

    def test_a_text_at_the_bound_is_read_whole(self):
        # 16 MiB, a character of three bytes at its end.
        text = "n" * (16 * 1024 * 1024 - 3) + "✓"
        path = os.path.join(self.sandbox.root, "note.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        for source, stdin in (("-", text.encode()), (path, b"")):
            with self.subTest(source=source):
                self.fake.clear_log()
                r = self.run_korvane("incidents", "note", "INC0010001", "--file", source,
                                     stdin=stdin)
                self.assertEqual(r.code, 0, r)
                [write] = self.writes()
                sent = b'{"work_notes":"' + text.encode() + b'"}'
                self.assertEqual(write["body_sha256"], hashlib.sha256(sent).hexdigest())


class ReadOnlyGuard(FakeBackedTest):
    def test_every_real_write_is_refused_before_anything_is_sent(self):
        self.read_only()
        message = "write operation blocked: profile 'default' is read-only"
        cases = [
            # The guard comes first for these: no request at all.
            (["create", "-s", "x", "--assignee", "admin"], False),
            (["update", "INC0010001", "--short-description", "x"], False),
            (["resolve", "INC0010001", "--code", "Fixed", "--notes", "n"], False),
            # These look the incident up first.
            (["note", "INC0010001", "text"], True),
            (["assign", "INC0010001", "--to", "admin"], True),
        ]
        for args, reads in cases:
            self.fake.clear_log()
            r = self.run_korvane("incidents", *args)
            self.assert_error(r, 2, message)
            self.assertEqual(self.writes(), [], args)
            self.assertEqual(bool(self.requests()), reads, args)


if __name__ == "__main__":
    unittest.main()
