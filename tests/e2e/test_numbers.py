"""Numbers keep the digits the platform sent on every way a record reaches output: a single
record, lists decoded page by page and lists read from the pages' bytes (with the page module and
without it), the human tables, the watch's events and the workspace's record sheet. Numbers that
a double holds keep the text they have always been printed with."""

import csv
import io
import json
import os
import re
import unittest

import harness
from incident_writes_support import FakeBackedTest, TerminalSession
from tui_support import TuiTest

INCIDENTS = "/api/now/table/incident"
FORMATS = ("json", "jsonl", "yaml", "csv", "table")

# (member, the number as the platform sends it, as JSON, CSV and the tables print it, as YAML
# prints it). Integers beyond 64 bits either way and just past the unsigned range, a decimal with
# more digits than a double keeps, numbers beyond a double's range and below it: all as sent
# (YAML gives a float its point and a signed exponent). Then numbers a double holds, printed as
# they always were.
NUMBERS = [
    ("n_big", "123456789012345678901234567890", None, None),
    ("n_below_int64", "-9223372036854775809", None, None),
    ("n_past_uint64", "18446744073709551616", None, None),
    ("n_long_decimal", "0.1000000000000000055511151231257827", None, None),
    ("n_huge", "1e400", None, "1.0e+400"),
    ("n_huge_negative", "-2.5E+400", None, None),
    ("n_huge_integer", "9" * 400, None, None),
    ("n_tiny", "1e-400", None, "1.0e-400"),
    ("n_int64_max", "9223372036854775807", None, None),
    ("n_half", "1.5", None, None),
    ("n_one", "1.0", None, None),
    ("n_exponent", "1e22", "1e+22", "1.0e+22"),
    ("n_upper_exponent", "1E5", "100000.0", None),
    ("n_minus_zero", "-0", "0", None),
]

# The numbers a list's table is asked to show.
TABLE_COLUMNS = ("n_big", "n_long_decimal", "n_huge", "n_exponent")


def printed(fmt):
    """Each member of NUMBERS with its text as `fmt` prints it."""
    return {name: (as_yaml if fmt == "yaml" else None) or as_json or sent
            for name, sent, as_json, as_yaml in NUMBERS}


def record_text(i):
    """A record's JSON text with every number of NUMBERS as it is sent."""
    members = json.dumps({"sys_id": "%032x" % i, "number": "INC%07d" % i, "state": "1"})
    return members[:-1] + "".join(', "%s": %s' % (name, sent) for name, sent, _, _ in NUMBERS) + "}"


def plain_record(i):
    return {"sys_id": "%032x" % i, "number": "INC%07d" % i, "state": "1", "n_count": i}


def page_body(records):
    return '{"result": [%s]}' % ", ".join(
        r if isinstance(r, str) else json.dumps(r) for r in records)


def as_tokens(text):
    """A JSON text read with every number kept as its text."""
    return json.loads(text, parse_int=str, parse_float=str, parse_constant=str)


def read_printed(fmt, text):
    """The records of a list, or the one record, as `fmt` printed them: each member as its text,
    numbers included (YAML read as the text of its scalars, CSV as its cells)."""
    if fmt == "csv":
        return list(csv.DictReader(io.StringIO(text, newline="")))
    if fmt == "yaml":
        import yaml  # under /usr/bin/python3, which runs these tests
        documents = [yaml.load(text, Loader=yaml.BaseLoader)]
    elif fmt == "jsonl":
        documents = [as_tokens(line) for line in text.splitlines()]
    else:
        documents = [as_tokens(text)]
    records = []
    for document in documents:
        # A list's JSON lines are its records; every other document holds them under "result".
        result = document.get("result", document)
        records += result if isinstance(result, list) else [result]
    return records


class SignedInTest(harness.FakeInstanceTest):
    """Runs signed in to the fake instance with Basic."""

    def setUp(self):
        super().setUp()
        self.env = {"KORVANE_INSTANCE": self.fake.base_url, "KORVANE_USERNAME": "admin",
                    "KORVANE_PASSWORD": "pw"}


class Numbers(SignedInTest):
    def korvane(self, *args, program=None):
        r = self.sandbox.run(*args, env=self.env, program=program)
        self.assertEqual((r.code, r.stderr), (0, b""), r)
        return r

    def assert_printed(self, fmt, text, records):
        """`text` holds `records` (member name -> printed text, only the members to look at), in
        order."""
        read = read_printed(fmt, text)
        self.assertEqual(len(read), len(records))
        for got, want in zip(read, records):
            self.assertEqual({k: got[k] for k in want}, want)

    def assert_yaml_kinds(self, text):
        """Read back, every number of NUMBERS in YAML is the kind of number it was sent as, an
        integer with its exact value."""
        import yaml  # under /usr/bin/python3, which runs these tests
        document = yaml.safe_load(text)
        records = document["result"] if isinstance(document["result"], list) else [
            document["result"]]
        for record in (r for r in records if "n_big" in r):
            for name, sent, _, _ in NUMBERS:
                if re.fullmatch(r"-?[0-9]+", sent):
                    self.assertEqual((type(record[name]), record[name]), (int, int(sent)), name)
                else:
                    self.assertIs(type(record[name]), float, name)

    def assert_table_cells(self, text, numbers):
        """Each number stands in a cell of the human table, on one line."""
        for name, value in numbers.items():
            self.assertRegex(text, r"[│┆] %s +[┆│]" % re.escape(value), name)

    def test_a_single_record_keeps_the_digits_in_every_format(self):
        sys_id = "%032x" % 7
        self.fake.script({"path": INCIDENTS + "/" + sys_id, "body": '{"result": %s}' % record_text(7),
                          "content_type": "application/json"},
                         {"path": INCIDENTS, "body": page_body([record_text(7)]),
                          "content_type": "application/json"})
        for args in (("tables", "get", "incident", sys_id), ("incidents", "show", "INC0000007")):
            for fmt in FORMATS:
                with self.subTest(args=args, fmt=fmt):
                    r = self.korvane(*args, "-o", fmt)
                    if fmt == "table":
                        # The longest number wraps in its cell.
                        shown = printed(fmt)
                        del shown["n_huge_integer"]
                        self.assert_table_cells(r.out, shown)
                        continue
                    self.assert_printed(fmt, r.out, [printed(fmt)])
                    if fmt == "yaml":
                        self.assert_yaml_kinds(r.out)

    def test_lists_keep_the_digits_whether_a_page_is_decoded_or_read_from_its_bytes(self):
        # The first and last pages are read from their bytes where the page module is loaded; the
        # middle one, whose numbers only the decoder reads, is decoded, and so is every page
        # without the module. Both programs print the same bytes.
        pages = [[plain_record(i) for i in range(1000)],
                 [record_text(i) for i in range(1000, 2000)],
                 [plain_record(i) for i in range(2000, 2003)]]
        self.fake.script(*[
            {"path": INCIDENTS, "query": {"sysparm_offset": str(1000 * n)},
             "body": page_body(rows), "content_type": "application/json"}
            for n, rows in enumerate(pages)])
        decoding = harness.program_without_page_reader(os.path.join(self.sandbox.root, "decoding"))
        plain = [i for i in range(1000)] + [None] * 1000 + [i for i in range(2000, 2003)]
        for args in (("tables", "list", "incident", "--all"), ("incidents", "list", "--all")):
            for fmt in FORMATS:
                with self.subTest(args=args, fmt=fmt):
                    # A table shows as many columns as fit a line.
                    listed = args + (("--fields", "number," + ",".join(TABLE_COLUMNS))
                                     if fmt == "table" else ())
                    raw = self.korvane(*listed, "-o", fmt)
                    decoded = self.korvane(*listed, "-o", fmt, program=decoding)
                    self.assertEqual(raw.out, decoded.out)
                    numbers = printed(fmt)
                    if fmt == "table":
                        self.assert_table_cells(raw.out, {k: numbers[k] for k in TABLE_COLUMNS})
                        self.assertIn("INC0002002", raw.out)
                        continue
                    if fmt == "csv":
                        # One header over every page: a member a row lacks is an empty cell.
                        records = [dict(numbers, n_count="") if i is None else
                                   {"n_count": str(i), "n_big": ""} for i in plain]
                    else:
                        records = [numbers if i is None else {"n_count": str(i)} for i in plain]
                    self.assert_printed(fmt, raw.out, records)
                    if fmt == "yaml":
                        self.assert_yaml_kinds(raw.out)


class WatchedNumbers(SignedInTest):
    def test_the_watch_reports_changes_of_long_numbers_with_their_digits(self):
        sys_id = "%032x" % 7

        def body(big, decimal):
            record = ('{"sys_id": "%s", "number": "INC0000007", "state": "1", "u_big": %s, '
                      '"u_decimal": %s}' % (sys_id, big, decimal))
            return record

        # The lookup gives the snapshot; each poll reads the record. Values a double would make
        # equal (and print as the same float) are different numbers.
        self.fake.script(
            {"path": INCIDENTS, "body": '{"result": [%s]}' % body(
                "123456789012345678901234567890", "0.1000000000000000055511151231257827"),
             "content_type": "application/json"},
            {"path": INCIDENTS + "/" + sys_id, "times": 1, "body": '{"result": %s}' % body(
                "123456789012345678901234567891", "0.1000000000000000055511151231257827"),
             "content_type": "application/json"},
            {"path": INCIDENTS + "/" + sys_id, "body": '{"result": %s}' % body(
                "123456789012345678901234567891", "0.1000000000000000000000000000000001"),
             "content_type": "application/json"})
        r = self.sandbox.run("-o", "jsonl", "incidents", "watch", "INC0000007", "--count", "2",
                             "--interval", "1", env=self.env)
        self.assertEqual((r.code, r.stderr), (0, b""), r)
        events = [as_tokens(line) for line in r.out.splitlines()]
        self.assertEqual([e["event"] for e in events], ["snapshot", "change", "change"])
        self.assertEqual((events[0]["record"]["u_big"], events[0]["record"]["u_decimal"]),
                         ("123456789012345678901234567890", "0.1000000000000000055511151231257827"))
        self.assertEqual(events[1]["changes"], [{
            "after": "123456789012345678901234567891", "before": "123456789012345678901234567890",
            "field": "u_big"}])
        self.assertEqual(events[2]["changes"], [{
            "after": "0.1000000000000000000000000000000001",
            "before": "0.1000000000000000055511151231257827", "field": "u_decimal"}])

        # The human stream's tables show the same digits.
        r = self.sandbox.run("-o", "table", "incidents", "watch", "INC0000007", "--count", "1",
                             "--interval", "1", env=self.env)
        self.assertEqual(r.code, 0, r)
        self.assertRegex(r.out, r"│ u_big +┆ 123456789012345678901234567890 +┆ "
                                r"123456789012345678901234567891 +│")
        self.assertRegex(r.out, r"│ u_decimal +┆ 0\.1000000000000000055511151231257827 ┆ "
                                r"0\.1000000000000000000000000000000001 │")


class EditedNumbers(FakeBackedTest):
    """The edit document holds a number as YAML writes it, which reads back as the same number."""

    def edit(self, editor_script, body):
        script = os.path.join(self.sandbox.root, "editor.sh")
        with open(script, "w", encoding="utf-8") as f:
            f.write(editor_script)
        self.sandbox.env["VISUAL"] = "sh '%s'" % script
        self.fake.script({"path": INCIDENTS, "body": body, "content_type": "application/json"})
        self.fake.clear_log()
        session = TerminalSession(["--no-color", "incidents", "edit", "INC0010001"],
                                  self.sandbox.env, self.sandbox.root)
        self.addCleanup(session.close)
        return session

    def test_numbers_kept_as_written_are_no_change_and_go_out_with_their_digits(self):
        nines = "9" * 400
        # The seeded INC0010001, as read with such numbers.
        body = ('{"result": [{"sys_id": "3d03a11a000000000000000000000000", "number": '
                '"INC0010001", "state": "1", "short_description": "Numbers", "impact": '
                '{"display_value": "High", "value": 1e400}, "urgency": %s, "category": '
                '1.00000000000000000001e5, "subcategory": 1e-400}]}' % nines)
        session = self.edit('touch "$1"\n', body)
        self.assertEqual(session.finish(), 0, session.text)
        self.assertEqual(session.text, "No changes to apply.\n")
        self.assertEqual([r["method"] for r in self.fake.requests()], ["GET"])

        session = self.edit("sed -i 's/^urgency: .*/urgency: -2.5E+400/' \"$1\"\n", body)
        self.assertTrue(session.wait_for(b"[y/N] "), session.text)
        session.send(b"y")
        self.assertEqual(session.finish(), 0, session.text)
        [patch] = [r for r in self.fake.requests() if r["method"] == "PATCH"]
        self.assertEqual(patch["body"], '{"urgency":-2.5E+400}')


class SheetNumbers(TuiTest):
    def test_the_record_sheet_shows_long_numbers_with_their_digits(self):
        listed = self.sandbox.run("-o", "json", "tables", "list", "incident", "-q",
                                  "number=INC0010004", "--fields", "sys_id")
        [record] = json.loads(listed.stdout)["result"]
        sys_id = record["sys_id"]
        record = ('{"result": {"sys_id": "%s", "number": "INC0010004", '
                  '"short_description": "Numbers", "u_big": 123456789012345678901234567890, '
                  '"u_decimal": {"display_value": 0.1000000000000000055511151231257827, '
                  '"value": "0.1"}, "u_huge": 1e400}}' % sys_id)
        self.fake.script({"path": INCIDENTS + "/" + sys_id, "body": record,
                          "content_type": "application/json"})
        pane = self.pane("--query", "number=INC0010004")
        pane.wait_for("Loaded 1 record")
        pane.keys("Enter")
        screen = pane.wait_for("Complete record loaded.")
        self.assertIn("U BIG  123456789012345678901234567890 ", screen)
        self.assertIn("U DECIMAL  0.1000000000000000055511151231257827 ", screen)
        self.assertIn("U HUGE  1e400 ", screen)


if __name__ == "__main__":
    unittest.main()
