"""`--all` lists through the real binary against the fake instance: a read that fails leaves
nothing on stdout in any format, and the CSV header names the members of every page, however
late they first appear."""

import json
import unittest

import harness

FORMATS = ("json", "jsonl", "csv", "yaml", "table")
INCIDENTS = "/api/now/table/incident"


def incident(i, **members):
    return {"sys_id": "%032x" % i, "number": "INC%07d" % i, "state": "1", **members}


def page(records):
    return {"result": records}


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


if __name__ == "__main__":
    unittest.main()
