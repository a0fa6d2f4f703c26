"""`tables`, `choices`, `resolve` and `schema TABLE` against the fake instance."""

import json
import os
import unittest

from harness import FakeInstanceTest

CANCEL = "table record deletion cancelled; use --yes for non-interactive deletion"


class PlatformTest(FakeInstanceTest):
    """A sandbox signed in to one fake instance (shared by the class) through the environment."""

    incidents = 40

    def setUp(self):
        super().setUp()
        self.sandbox.env.update({"KORVANE_INSTANCE": self.fake.base_url,
                                 "KORVANE_USERNAME": "admin", "KORVANE_PASSWORD": "pw"})

    def ok(self, *args, **kw):
        result = self.run_korvane(*args, **kw)
        self.assertEqual(result.code, 0, result)
        return result

    def json_of(self, *args, **kw):
        return json.loads(self.ok(*args, "-o", "json", **kw).stdout)

    def error_of(self, result, code):
        self.assertEqual(result.code, code, result)
        return json.loads(result.err)["error"]

    def incident_sys_id(self, number="INC0010002"):
        rows = self.json_of("tables", "list", "incident", "-q", "number=" + number,
                            "--fields", "sys_id")["result"]
        self.fake.clear_log()
        return rows[0]["sys_id"]


class TablesTest(PlatformTest):
    def test_delete_guards_run_before_any_request(self):
        sys_id = self.incident_sys_id()
        read_only = self.run_korvane("tables", "delete", "incident", sys_id, "--yes",
                                     env={"KORVANE_READ_ONLY": "true"})
        self.assertEqual(self.error_of(read_only, 2)["message"],
                         "write operation blocked: profile 'default' is read-only")
        # Without a terminal the question cannot be asked; the name check comes after it.
        for target in (sys_id, "not-a-sys-id"):
            refused = self.run_korvane("tables", "delete", "incident", target)
            self.assertEqual(self.error_of(refused, 2)["message"], CANCEL)
        self.assertEqual(self.fake.requests(), [])

    def test_delete_on_a_terminal(self):
        sys_id = self.incident_sys_id()
        declined = self.run_tty("tables", "delete", "incident", sys_id, keys=b"n")
        self.assertEqual(declined.code, 2, declined)
        self.assertIn(CANCEL, declined.out)
        bad = self.run_tty("tables", "delete", "incident", "0123", keys=b"y")
        self.assertEqual(bad.code, 2, bad)
        self.assertIn("Permanently delete incident/0123? [y/N]", bad.out)
        self.assertIn("invalid sys_id '0123'; expected 32 hexadecimal characters", bad.out)
        self.assertEqual(self.fake.requests(), [])

        done = self.run_tty("tables", "delete", "incident", sys_id, keys=b"y")
        self.assertEqual(done.code, 0, done)
        self.assertIn(f"Permanently delete incident/{sys_id}? [y/N]", done.out)
        self.assertIn(f"Deleted incident/{sys_id}.", done.out)
        requests = self.fake.requests()
        self.assertEqual([(r["method"], r["path"], r["raw_query"], r["body_size"])
                          for r in requests],
                         [("DELETE", f"/api/now/table/incident/{sys_id}", "", 0)])
        gone = self.run_korvane("tables", "get", "incident", sys_id)
        self.assertEqual(self.error_of(gone, 4)["kind"], "not_found")

    def test_delete_with_yes_reports_in_every_form(self):
        sys_id = self.incident_sys_id("INC0010003")
        self.assertEqual(self.json_of("tables", "delete", "incident", sys_id, "--yes"),
                         {"deleted": True, "table": "incident", "sys_id": sys_id})
        failed = self.run_korvane("tables", "delete", "incident", sys_id, "--yes")
        self.assertEqual(self.error_of(failed, 4)["kind"], "not_found")
        other = self.incident_sys_id("INC0010004")
        human = self.ok("tables", "delete", "incident", other, "--yes", "-o", "table")
        self.assertEqual(human.out, f"Deleted incident/{other}.\n")

    def test_list_and_get_envelopes(self):
        empty = ("tables", "list", "sys_user", "-q", "user_name=nobody.at.all")
        self.assertEqual(self.ok(*empty, "-o", "table").out, "No records found.\n")
        self.assertEqual(self.json_of(*empty), {"count": 0, "result": []})
        zero = self.run_korvane("tables", "list", "sys_user", "--limit", "0")
        self.assertEqual(self.error_of(zero, 2)["message"], "--limit must be greater than zero")
        self.assertGreater(self.json_of("tables", "list", "sys_user", "--limit", "0", "--all")
                           ["count"], 1)

        listed = self.json_of("tables", "list", "incident", "-n", "3", "--offset", "1",
                              "--fields", "number, sys_id")
        self.assertEqual(listed["count"], 3)
        self.assertEqual(sorted(listed["result"][0]), ["number", "sys_id"])
        query = dict(self.fake.requests()[-1]["query"])
        self.assertEqual((query["sysparm_limit"], query["sysparm_offset"], query["sysparm_fields"],
                          query["sysparm_display_value"]), ("3", "1", "number,sys_id", "false"))

        sys_id = listed["result"][0]["sys_id"]
        record = self.json_of("tables", "get", "incident", sys_id)["result"]
        self.assertEqual(record["sys_id"]["value"], sys_id)
        self.assertEqual(dict(self.fake.requests()[-1]["query"])["sysparm_display_value"], "all")
        lines = self.ok("tables", "get", "incident", sys_id, "-o", "jsonl").out.splitlines()
        self.assertEqual(len(lines), 1)

    def test_create_and_update(self):
        # The read-only guard comes before --data is read: unreadable JSON on stdin is not
        # what fails.
        blocked = self.run_korvane("tables", "create", "incident", "--data", "-",
                                   "--field", "short_description=Test", stdin=b"{not json",
                                   env={"KORVANE_READ_ONLY": "yes"})
        self.assertEqual(self.error_of(blocked, 2)["message"],
                         "write operation blocked: profile 'default' is read-only")
        self.assertEqual(self.fake.requests(), [])

        created = self.run_korvane("tables", "create", "incident", "--data", "-",
                                   "--field", "urgency=2", stdin=b'{"short_description": "Test"}',
                                   env=None)
        self.assertEqual(created.code, 0, created)
        self.assertEqual(created.err, "Record created.\n")
        record = json.loads(created.stdout)["result"]
        self.assertEqual(record["short_description"], "Test")
        post = self.fake.requests()[-1]
        self.assertEqual((post["method"], json.loads(post["body"])),
                         ("POST", {"short_description": "Test", "urgency": 2}))

        updated = self.run_korvane("tables", "update", "incident", record["sys_id"],
                                   "--field", "short_description=Changed", "-o", "json")
        self.assertEqual(updated.code, 0, updated)
        self.assertEqual(updated.err, "Record updated.\n")
        self.assertEqual(json.loads(updated.stdout)["result"]["short_description"], "Changed")
        patch = self.fake.requests()[-1]
        self.assertEqual((patch["method"], patch["body"]),
                         ("PATCH", '{"short_description":"Changed"}'))
        quiet = self.run_korvane("--quiet", "tables", "update", "incident", record["sys_id"],
                                 "--field", "urgency=1")
        self.assertEqual((quiet.code, quiet.err), (0, ""))


    def test_numbers_beyond_64_bits_are_sent_as_written(self):
        # Nested, negative and in --field alike; what 64 bits or a double hold is sent as before.
        data = ('{"u_doc": {"ids": [-123456789012345678901234, 18446744073709551616, 7]}, '
                '"u_max": 18446744073709551615, "u_tiny": 1e-400, "u_rate": 0.5}')
        want = ('{"u_doc":{"ids":[-123456789012345678901234,18446744073709551616,7]},'
                '"u_max":18446744073709551615,"u_rate":0.5,"u_ref":123456789012345678901234,'
                '"u_tiny":1e-400}')
        created = self.ok("tables", "create", "incident", "--data", data,
                          "--field", "u_ref=123456789012345678901234")
        self.assertEqual(self.fake.requests()[-1]["body"], want)
        sys_id = json.loads(created.stdout)["result"]["sys_id"]
        self.ok("tables", "update", "incident", sys_id, "--data", "-",
                "--field", "u_ref=123456789012345678901234", stdin=data.encode())
        patch = self.fake.requests()[-1]
        self.assertEqual((patch["method"], patch["body"]), ("PATCH", want))
        self.assertEqual(json.loads(patch["body"])["u_ref"], 123456789012345678901234)


class MetadataCommandsTest(PlatformTest):
    def dictionary_reads(self):
        return len(self.fake.requests("/api/now/table/sys_dictionary"))

    def test_schema_table_uses_the_cache(self):
        first = self.run_korvane("schema", "incident", "-o", "table")
        self.assertEqual(first.code, 0, first)
        self.assertEqual(first.err, "No cached metadata found; fetching it from the instance.\n")
        header = first.out.splitlines()[0]
        self.assertRegex(header, r"^incident  \d+ fields  \d+ choice fields$")
        self.assertEqual(first.out.splitlines()[1], "")
        self.assertIn("FIELD", first.out.splitlines()[3])
        self.assertEqual(self.dictionary_reads(), 1)

        second = self.run_korvane("schema", "incident", "-o", "json")
        self.assertEqual((second.code, second.err), (0, ""))
        self.assertEqual(self.dictionary_reads(), 1, "the second run reads the cache")
        result = json.loads(second.stdout)["result"]
        self.assertEqual(sorted(result), ["choices", "fetched_at", "fields", "table"])
        fields = int(header.split()[1])
        self.assertEqual(len(result["fields"]), fields)

        refreshed = self.run_korvane("schema", "incident", "--refresh")
        self.assertEqual((refreshed.code, refreshed.err), (0, ""))
        self.assertEqual(self.dictionary_reads(), 2)

    def test_choices(self):
        state = self.run_korvane("choices", "incident", "state", "-o", "json")
        self.assertEqual((state.code, state.err), (0, ""), "choices fetch without a status line")
        document = json.loads(state.stdout)
        self.assertEqual((document["table"], document["field"]), ("incident", "state"))
        self.assertIn({"value": "6", "label": "Resolved", "sequence": 30}, document["result"])
        sequences = [c["sequence"] for c in document["result"]]
        self.assertEqual(sequences, sorted(sequences))
        self.assertEqual(self.dictionary_reads(), 1)

        unknown = self.run_korvane("choices", "incident", "nope")
        self.assertEqual(self.error_of(unknown, 4)["message"], "not found: field incident.nope")
        self.assertEqual(self.dictionary_reads(), 1, "the cache answers the second run")

        none_human = self.ok("choices", "incident", "description", "-o", "table")
        self.assertEqual(none_human.out, "No configured choices for incident.description.\n")
        self.assertEqual(self.json_of("choices", "incident", "description"),
                         {"table": "incident", "field": "description", "result": []})
        table = self.ok("choices", "incident", "state", "-o", "table").out
        self.assertIn("VALUE", table.splitlines()[1])
        self.assertIn("Resolved", table)

    def test_a_table_of_110000_choices_is_cached_and_read_back(self):
        # Far past the 16 MiB the cache was once limited to, as real tables come.
        label = "Routing option %06d for the service desk, as the catalogue team named it"
        for start in range(0, 110000, 10000):  # control bodies stay small
            self.fake.add_records("sys_choice", [
                {"sys_id": "c%031d" % i, "name": "incident", "element": "category",
                 "value": "option_%06d" % i, "label": label % i, "sequence": str(i),
                 "language": "en", "inactive": "false"} for i in range(start, start + 10000)])
        first = self.json_of("choices", "incident", "category", timeout=300)["result"]
        self.assertEqual(len(first), 110000 + 5)
        path = os.path.join(self.sandbox.cache_dir, "metadata", "default", "incident.json")
        self.assertGreater(os.path.getsize(path), 16 << 20)

        # Both readers of the cache take it (each read of a file this size takes a while here).
        self.fake.clear_log()
        self.assertEqual(self.json_of("choices", "incident", "category", timeout=300)["result"],
                         first)
        self.assertEqual(self.fake.requests(), [])
        edited = os.path.join(self.sandbox.root, "edited.yaml")
        with open(edited, "w", encoding="utf-8") as f:
            f.write('state: "2"\n')
        self.ok("incidents", "edit", "INC0010001", "--file", edited, "--dry-run", timeout=300)
        self.assertEqual([r["path"] for r in self.fake.requests()], ["/api/now/table/incident"])

    def test_resolve(self):
        user = self.json_of("resolve", "user", "admin")["result"]
        self.assertEqual(user["user_name"]["value"], "admin")
        me = self.json_of("resolve", "user", "@me")["result"]
        self.assertEqual(me["sys_id"], user["sys_id"])
        missing = self.run_korvane("resolve", "group", "No Such Group")
        self.assertEqual(self.error_of(missing, 4)["message"],
                         "not found: group reference 'No Such Group'")


if __name__ == "__main__":
    unittest.main()
