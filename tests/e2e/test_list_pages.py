"""`--all` lists through the real binary against the fake instance: a read that fails or would
never end leaves nothing on stdout in any format, and the CSV header names the members of every
page, however late they first appear."""

import json
import os
import unittest
import zlib

import harness

FORMATS = ("json", "jsonl", "csv", "yaml", "table")
INCIDENTS = "/api/now/table/incident"
REPEATED = ("the instance returned the page at offset {} again at offset {} (the same first and "
            "last sys_id); paging stopped, as the list would never end")
REPEATED_BODY = ("the instance returned the page at offset {} again at offset {} (the same body); "
                 "paging stopped, as the list would never end")


def incident(i, **members):
    return {"sys_id": "%032x" % i, "number": "INC%07d" % i, "state": "1", **members}


def page(records):
    return {"result": records}


def full_page(first, **members):
    return page([incident(i, **members) for i in range(first, first + 1000)])


def csv_field(value):
    text = "" if value is None else value if isinstance(value, str) else json.dumps(value)
    if any(c in text for c in ',"\r\n'):
        return '"' + text.replace('"', '""') + '"'
    return text


def csv_of(records):
    header = sorted({name for record in records for name in record})
    lines = [",".join(header)]
    lines += [",".join(csv_field(record.get(name)) for name in header) for record in records]
    return "".join(line + "\n" for line in lines)


class AllPages(harness.FakeInstanceTest):
    incidents = 40

    def setUp(self):
        super().setUp()
        self.env = {"KORVANE_INSTANCE": self.fake.base_url, "KORVANE_USERNAME": "admin",
                    "KORVANE_PASSWORD": "pw"}

    def korvane(self, *args):
        return self.run_korvane(*args, env=self.env)

    def offsets(self, path=INCIDENTS):
        return [dict(r["query"])["sysparm_offset"] for r in self.fake.requests(path)]

    def failure(self, result, code):
        """The error message of a failed run; `-o table` reports it as text, the rest as JSON."""
        self.assertEqual((result.code, result.stdout), (code, b""), result)
        if result.err.startswith("error: "):
            return result.err.splitlines()[0][len("error: "):]
        return json.loads(result.err)["error"]["message"]

    def test_a_page_that_fails_leaves_no_rows_on_stdout(self):
        self.fake.set_count("incident", 2500)
        # The action of the last page, the exit code and the start of the message.
        failures = [
            ({"status": 500, "error": {"message": "Transaction cancelled",
                                       "detail": "maximum execution time exceeded"}}, 5,
             "Korvane API error (500): Transaction cancelled: maximum execution time exceeded"),
            ({"drop": "before"}, 1, "HTTP error: error sending request for url (%s%s?"
             % (self.fake.base_url, INCIDENTS)),
        ]
        for action, code, message in failures:
            for fmt in FORMATS:
                with self.subTest(action=action, fmt=fmt):
                    self.fake.reset()
                    self.fake.set_count("incident", 2500)
                    self.fake.script({"path": INCIDENTS, "query": {"sysparm_offset": "2000"},
                                      **action})
                    self.fake.clear_log()
                    r = self.korvane("incidents", "list", "--all", "-o", fmt)
                    self.assertEqual(self.failure(r, code)[:len(message)], message)
                    self.assertEqual(self.offsets()[:3], ["0", "1000", "2000"])

    def test_the_csv_header_names_the_members_of_every_page(self):
        # The first page is read from its bytes; the second is decoded (a number that is not an
        # integer) and brings a member; the last brings members before, between and after the
        # others, with values that need quoting.
        first = [incident(i) for i in range(1000)]
        second = [incident(i) for i in range(1000, 2000)]
        second[10]["impact"] = 1.5
        last = [incident(2000, zone="north, \"B\""),
                {"a_first": "x\ny", "number": "INC0002001", "sys_id": "%032x" % 2001}]
        self.fake.script(
            {"path": INCIDENTS, "query": {"sysparm_offset": "0"}, "json": page(first)},
            {"path": INCIDENTS, "query": {"sysparm_offset": "1000"}, "json": page(second)},
            {"path": INCIDENTS, "query": {"sysparm_offset": "2000"}, "json": page(last)})
        r = self.korvane("tables", "list", "incident", "--all", "-o", "csv")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.stderr, b"")
        self.assertEqual(r.out, csv_of(first + second + last))
        self.assertEqual(r.out.splitlines()[0], "a_first,impact,number,state,sys_id,zone")

    def test_the_table_read_from_the_pages_bytes_is_the_decoded_records_table(self):
        # Every kind of cell: display values, field objects, blank, missing and null cells,
        # booleans, numbers, nested values with controls, escapes, wide and combining
        # characters, and descriptions that wrap. The middle page holds a number that only the
        # decoder reads, so that pages read both ways meet in one table.
        def record(i, **members):
            return {**incident(i), "short_description": "Printer %d " % i + "jammed " * (i % 9),
                    "priority": "%d - P" % (i % 5), **members}
        kinds = [
            {"assigned_to": {"display_value": "Bruno Castro", "value": "u1", "link": "l"}},
            {"assigned_to": {"display_value": "", "value": "u2"}, "state": " \u00a0"},
            {"assigned_to": None, "active": True, "impact": 3},
            {"state": "On\x1b[2J hold\x07", "caller_id": {"value": {"nested": ["\x7f", "\u0085"]}}},
            {"short_description": "caf\u00e9 \u65e5\u672c e\u0301 \U0001F600 \\ \"q\"",
             "sys_updated_on": "2024-01-01 10:00:00"},
            {"number": "INC\u200b9", "u_list": [1, "a\tb", {"k": None}], "active": False},
        ]
        first = [record(i, **kinds[i % len(kinds)]) for i in range(1000)]
        second = [record(i, **kinds[i % len(kinds)]) for i in range(1000, 2000)]
        second[500]["impact"] = 1.5
        last = [record(2000, sys_id={"display_value": "d", "value": "%032x" % 2000}),
                {"number": "INC0002001", "sys_id": "%032x" % 2001, "\u0061": "x"}]
        self.fake.script(
            {"path": INCIDENTS, "query": {"sysparm_offset": "0"}, "json": page(first)},
            {"path": INCIDENTS, "query": {"sysparm_offset": "1000"}, "json": page(second)},
            {"path": INCIDENTS, "query": {"sysparm_offset": "2000"}, "json": page(last)})
        decoding = harness.program_without_page_reader(
            os.path.join(self.sandbox.root, "decoding"))
        lists = [("incidents", "list", "--all", "-o", "table"),
                 ("tables", "list", "incident", "--all", "-o", "table"),
                 ("tables", "list", "incident", "--all", "-o", "table", "--fields",
                  "u_list,caller_id,number,active,a")]
        for args in lists:
            with self.subTest(args=args):
                raw = self.korvane(*args)
                decoded = self.sandbox.run(*args, env=self.env, program=decoding)
                self.assertEqual((raw.code, raw.stderr), (0, b""), raw)
                self.assertEqual((decoded.code, decoded.stderr), (0, b""), decoded)
                self.assertGreater(raw.out.count("\n"), 2000)
                self.assertEqual(raw.out, decoded.out)
        # On a terminal: colours, and the terminal's width.
        raw = self.run_tty("incidents", "list", "--all", env=self.env, size=(40, 90))
        decoded = self.sandbox.run_tty("incidents", "list", "--all", env=self.env,
                                       program=decoding, size=(40, 90))
        self.assertEqual((raw.code, decoded.code), (0, 0), raw)
        self.assertIn(b"\x1b[1;36m", raw.stdout)
        self.assertEqual(raw.stdout, decoded.stdout)

    def test_a_yaml_list_of_several_pages_reads_back_as_the_json_list(self):
        import yaml  # under /usr/bin/python3, which runs these tests
        # Strings a YAML writer must quote or escape, as values, names and elements; the middle
        # page is decoded (a number that is not an integer), the others are read from their bytes.
        awkward = ["6", "yes", "No", "null", "", " lead", "trail ", "a: b", "a:b", "#c", "- x",
                   "line\nbreak", "tab\tx", "caf\u00e9", "\u2028", "\x7f", "\x85", "\ufeff",
                   "quote \" and \\", "2024-01-01", "1e3", "0x1F", "~", "'q'", "plain text"]

        def records(first, count):
            out = []
            for i in range(first, first + count):
                text = awkward[i % len(awkward)]
                out.append({**incident(i), "short_description": text, text: i,
                            "ref": {"value": text, "display_value": None, "link": [text, {}, []]},
                            "tags": [text, [i, True], {"k": None}] if i % 3 == 0 else []})
            return out

        pages = [records(0, 1000), records(1000, 1000), records(2000, 7)]
        pages[1][5]["impact"] = 1.5
        self.fake.script(*[
            {"path": INCIDENTS, "query": {"sysparm_offset": str(1000 * n)}, "json": page(rows)}
            for n, rows in enumerate(pages)])
        as_json = self.korvane("incidents", "list", "--all", "-o", "json")
        as_yaml = self.korvane("incidents", "list", "--all", "-o", "yaml")
        for r in (as_json, as_yaml):
            self.assertEqual((r.code, r.stderr), (0, b""), r)
        listed = json.loads(as_json.stdout)
        self.assertEqual(listed["result"], pages[0] + pages[1] + pages[2])
        self.assertEqual(yaml.safe_load(as_yaml.stdout.decode("utf-8")), listed)

    def test_a_page_read_again_ends_the_list_with_an_error(self):
        a, b = full_page(0), full_page(1000)
        # The same records in the same places, other values: a live instance's page again.
        changed = full_page(0, state="2")
        cases = [
            ("the same body for every offset", [{"path": INCIDENTS, "json": a}], 0, "1000"),
            ("the same first and last sys_id, other values",
             [{"path": INCIDENTS, "query": {"sysparm_offset": "0"}, "json": a},
              {"path": INCIDENTS, "json": changed}], 0, "1000"),
            ("two pages in turn",
             [{"path": INCIDENTS, "query": {"sysparm_offset": "1000"}, "json": b},
              {"path": INCIDENTS, "json": a}], 0, "2000"),
        ]
        for name, rules, earlier, offset in cases:
            for fmt in FORMATS:
                with self.subTest(name, fmt=fmt):
                    self.fake.reset()
                    self.fake.script(*rules)
                    self.fake.clear_log()
                    r = self.korvane("incidents", "list", "--all", "-o", fmt)
                    self.assertEqual(self.failure(r, 1), REPEATED.format(earlier, offset))
                    expected = [str(n) for n in range(0, int(offset) + 1, 1000)]
                    self.assertEqual(self.offsets(), expected)

    def test_an_attachment_page_read_again_ends_the_list_with_an_error(self):
        record = "%032x" % 7
        entries = [{"sys_id": "%032x" % (100 + i), "file_name": "f%d.txt" % i,
                    "size_bytes": "1", "table_name": "incident", "table_sys_id": record}
                   for i in range(1000)]
        self.fake.script(
            {"path": INCIDENTS, "json": page([{"sys_id": record, "number": "INC0000007"}])},
            {"path": "/api/now/attachment", "json": page(entries)})
        r = self.korvane("attachments", "list", "incident", "INC0000007", "--all")
        self.assertEqual(self.failure(r, 1), REPEATED.format(0, 1000))
        self.assertEqual(self.offsets("/api/now/attachment"), ["0", "1000"])

    def test_equal_pages_of_records_without_sys_ids_end_the_list_with_an_error(self):
        # Without sys_ids only a page's text tells it apart: an instance that ignores the offset
        # and a table whose pages of one field come out alike look the same, and the read ends.
        same = page([{"active": "true"}] * 1000)
        self.fake.script(
            {"path": INCIDENTS, "query": {"sysparm_offset": "2000"},
             "json": page([{"active": "false"}] * 5)},
            {"path": INCIDENTS, "json": same})
        r = self.korvane("tables", "list", "incident", "--fields", "active", "--all", "-o",
                         "jsonl")
        self.assertEqual(self.failure(r, 1), REPEATED_BODY.format(0, 1000))
        self.assertEqual(self.offsets(), ["0", "1000"])
        # With the sys_id asked for too, the same values on other records are read to the end.
        self.fake.reset()
        self.fake.script(*[
            {"path": INCIDENTS, "query": {"sysparm_offset": str(first)},
             "json": page([{"active": "true", "sys_id": "%032x" % i}
                           for i in range(first, first + count)])}
            for first, count in ((0, 1000), (1000, 1000), (2000, 5))])
        self.fake.clear_log()
        r = self.korvane("tables", "list", "incident", "--fields", "active,sys_id", "--all",
                         "-o", "jsonl")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(len(r.out.splitlines()), 2005)
        self.assertEqual(self.offsets(), ["0", "1000", "2000"])


class InstanceThatIgnoresTheOffset(harness.FakeInstanceTest):
    """Every paged read against an instance that answers each page request from the first row:
    the second page repeats the first, and the read ends there with an error, however the rows
    look (records with or without sys_id, the platform's metadata, attachments)."""

    def setUp(self):
        super().setUp()
        self.env = {"KORVANE_INSTANCE": self.fake.base_url, "KORVANE_USERNAME": "admin",
                    "KORVANE_PASSWORD": "pw"}

    def ignore_offset(self, path):
        self.fake.script({"path": path, "ignore_offset": True})

    def many_choices(self):
        self.fake.add_records("sys_choice", [
            {"name": "incident", "element": "u_size", "value": str(i), "label": "Size %d" % i,
             "sequence": str(i), "language": "en", "inactive": "false"} for i in range(1200)])

    def many_fields(self):
        self.fake.add_records("sys_dictionary", [
            {"name": "incident", "element": "u_field_%04d" % i, "column_label": "Field %d" % i,
             "internal_type": "string", "reference": "", "mandatory": "false",
             "read_only": "false", "active": "true"} for i in range(1200)])

    def many_attachments(self):
        first_incident = "%08x%024x" % (zlib.crc32(b"incident"), 0)  # INC0010001 as seeded
        self.fake.add_records("sys_attachment", [
            {"file_name": "f%04d.txt" % i, "content_type": "text/plain", "size_bytes": "1",
             "table_name": "incident", "table_sys_id": first_incident,
             "sys_created_by": "admin", "sys_created_on": "2024-01-01 00:00:00"}
            for i in range(1200)])

    def test_every_paged_read_ends_at_the_first_page_read_again(self):
        dictionary, choices = "/api/now/table/sys_dictionary", "/api/now/table/sys_choice"
        attachments = "/api/now/attachment"
        resolve = ("incidents", "resolve", "INC0010001", "--code", "Fixed", "--notes", "n",
                   "--dry-run")
        # What to seed, the path that ignores the offset, the command, the evidence.
        cases = [
            ("choices", self.many_choices, choices, ("choices", "incident", "u_size"),
             REPEATED_BODY),
            ("schema, its choices", self.many_choices, choices, ("schema", "incident"),
             REPEATED_BODY),
            ("schema, its dictionary", self.many_fields, dictionary, ("schema", "incident"),
             REPEATED_BODY),
            ("resolve with nothing cached", self.many_choices, choices, resolve, REPEATED_BODY),
            ("resolve, the dictionary", self.many_fields, dictionary, resolve, REPEATED_BODY),
            ("a table's numbers", lambda: self.fake.set_count("incident", 2500), INCIDENTS,
             ("tables", "list", "incident", "--all", "--fields", "number"), REPEATED_BODY),
            ("incidents by number", lambda: self.fake.set_count("incident", 2500), INCIDENTS,
             ("incidents", "list", "--all", "--fields", "number,state"), REPEATED_BODY),
            ("incidents", lambda: self.fake.set_count("incident", 2500), INCIDENTS,
             ("incidents", "list", "--all"), REPEATED),
            ("attachments", self.many_attachments, attachments,
             ("attachments", "list", "incident", "INC0010001", "--all"), REPEATED),
        ]
        for name, seed, path, args, message in cases:
            with self.subTest(name):
                self.fake.reset()
                seed()
                self.ignore_offset(path)
                self.fake.clear_log()
                r = self.run_korvane(*args, "-o", "json", env=self.env)
                self.assertEqual((r.code, r.stdout), (1, b""), r)
                # `schema` and `choices` say first that they fetch the metadata.
                error = json.loads(r.err.splitlines()[-1])["error"]
                self.assertEqual(error["message"], message.format(0, 1000))
                offsets = [dict(q["query"])["sysparm_offset"] for q in self.fake.requests(path)]
                self.assertEqual(offsets, ["0", "1000"])
                # Nothing half read is cached.
                cached = [f for _, _, files in os.walk(self.sandbox.env["KORVANE_CACHE_DIR"])
                          for f in files]
                self.assertEqual(cached, [])


if __name__ == "__main__":
    unittest.main()
