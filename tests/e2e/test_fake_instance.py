"""The fake platform instance behaves as the end-to-end tests of the commands expect."""

import base64
import json
import os
import sys
import threading
import unittest
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from fake import FakeInstance, header  # noqa: E402

BASIC = "Basic " + base64.b64encode(b"bruno.castro:pw").decode()


class FakeInstanceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fake = FakeInstance(incidents=120).start()

    @classmethod
    def tearDownClass(cls):
        cls.fake.stop()

    def setUp(self):
        self.fake.reset()
        self.fake.clear_log()

    def call(self, method, path, query=None, body=None, auth=BASIC, content_type="application/json"):
        url = self.fake.base_url + path
        if query:
            url += "?" + urllib.parse.urlencode(query)
        headers = {"Content-Type": content_type}
        if auth:
            headers["Authorization"] = auth
        data = body if isinstance(body, bytes) or body is None else json.dumps(body).encode()
        request = urllib.request.Request(url, data=data, method=method, headers=headers)
        try:
            with urllib.request.urlopen(request, timeout=10) as response:
                raw = response.read()
                return response.status, dict(response.headers), raw
        except urllib.error.HTTPError as e:
            return e.code, dict(e.headers), e.read()

    def rows(self, table, query, fields, **extra):
        params = {"sysparm_query": query, "sysparm_fields": fields,
                  "sysparm_exclude_reference_link": "true", **extra}
        status, _, raw = self.call("GET", "/api/now/table/" + table, params)
        self.assertEqual(status, 200, raw)
        return json.loads(raw)["result"]

    def test_query_matcher(self):
        me = self.rows("sys_user", "sys_id=javascript:gs.getUserID()", "sys_id,user_name")
        self.assertEqual([r["user_name"] for r in me], ["bruno.castro"])
        groups = {m["group"] for m in self.rows("group_member", "user=" + me[0]["sys_id"], "group")}
        view = self.rows(
            "incident",
            "active=true^assigned_to=javascript:gs.getUserID()^ORassignment_group="
            "javascript:getMyGroups()^ORDERBYDESCsys_updated_on",
            "number,active,assigned_to,assignment_group,sys_updated_on")
        self.assertTrue(view)
        for row in view:
            self.assertEqual(row["active"], "true")
            self.assertTrue(row["assigned_to"] == me[0]["sys_id"] or row["assignment_group"] in groups)
        updated = [r["sys_updated_on"] for r in view]
        self.assertEqual(updated, sorted(updated, reverse=True))

        notes = self.rows("sys_journal_field", "name=incident^elementINcomments,work_notes"
                          "^ORDERBYDESCsys_created_on", "element")
        self.assertEqual({r["element"] for r in notes}, {"comments", "work_notes"})
        self.assertTrue(all("printer" in r["short_description"].lower() for r in
                            self.rows("incident", "short_descriptionLIKEPRINTER", "short_description")))
        dictionary = self.rows("sys_dictionary", "name=incident^elementISNOTEMPTY^active=true", "element")
        self.assertNotIn("", [r["element"] for r in dictionary])
        self.assertIn("short_description", [r["element"] for r in dictionary])
        choices = self.rows("sys_choice", "name=incident^element=state^inactive=false", "value,label")
        self.assertIn({"value": "6", "label": "Resolved"}, choices)
        self.assertEqual(self.rows("incident", "number=INC0010001", "number"), [{"number": "INC0010001"}])
        self.assertEqual(self.rows("incident", "priority<=1^ORDERBYnumber", "priority")[0]["priority"], "1")

    def test_display_values(self):
        row = self.rows("incident", "number=INC0010002", "state,assigned_to,number",
                        sysparm_display_value="all", sysparm_exclude_reference_link="true")[0]
        self.assertEqual(set(row["state"]), {"display_value", "value"})
        self.assertEqual(row["state"]["display_value"],
                         {"1": "New", "2": "In Progress", "3": "On Hold", "6": "Resolved",
                          "7": "Closed", "8": "Canceled"}[row["state"]["value"]])
        user = self.rows("sys_user", "sys_id=" + row["assigned_to"]["value"], "name")[0]
        self.assertEqual(row["assigned_to"]["display_value"], user["name"])
        shown = self.rows("incident", "number=INC0010002", "assigned_to,assigned_to.user_name",
                          sysparm_display_value="true")[0]
        self.assertEqual(shown["assigned_to"], user["name"])
        linked = self.rows("incident", "number=INC0010002", "assigned_to",
                           sysparm_exclude_reference_link="false")[0]
        self.assertTrue(linked["assigned_to"]["link"].endswith("/api/now/table/sys_user/" +
                                                               row["assigned_to"]["value"]))

    def test_writes_and_attachments(self):
        status, _, raw = self.call("POST", "/api/now/table/incident",
                                   body={"short_description": "New one", "urgency": 1})
        self.assertEqual(status, 201)
        created = json.loads(raw)["result"]
        self.assertEqual(created["number"], "INC0010121")
        self.assertEqual(created["urgency"], "1")
        path = "/api/now/table/incident/" + created["sys_id"]
        status, _, raw = self.call("PATCH", path, body={"state": "7", "work_notes": "done"})
        self.assertEqual((status, json.loads(raw)["result"]["active"]), (200, "false"))
        self.assertEqual(len(self.rows("sys_journal_field", "element_id=" + created["sys_id"], "value")), 1)

        status, _, raw = self.call("POST", "/api/now/attachment/file",
                                   {"table_name": "incident", "table_sys_id": created["sys_id"],
                                    "file_name": "a b.bin"}, body=b"\x00\xffdata", content_type="image/png")
        self.assertEqual(status, 201)
        meta = json.loads(raw)["result"]
        self.assertEqual((meta["size_bytes"], meta["content_type"]), ("6", "image/png"))
        status, headers, raw = self.call("GET", "/api/now/attachment/%s/file" % meta["sys_id"])
        self.assertEqual((status, raw, headers["Content-Type"]), (200, b"\x00\xffdata", "image/png"))
        self.assertEqual(self.call("DELETE", "/api/now/attachment/" + meta["sys_id"])[0], 204)
        self.assertEqual(self.call("GET", "/api/now/attachment/" + meta["sys_id"])[0], 404)
        self.assertEqual(self.call("DELETE", path)[0], 204)
        status, _, raw = self.call("GET", path)
        self.assertEqual(status, 404)
        self.assertEqual(json.loads(raw), {"error": {"message": "Record not found", "detail":
                         "The record does not exist or is not visible to you"}, "status": "failure"})

        logged = self.fake.requests("/api/now/attachment/file")[0]
        self.assertEqual(logged["query"][2], ["file_name", "a b.bin"])
        self.assertEqual(logged["body_size"], 6)
        self.assertEqual(header(logged, "content-type"), "image/png")

    def test_authentication_modes(self):
        self.assertEqual(self.call("GET", "/api/now/table/incident", auth=None)[0], 401)
        self.fake.set_auth(mode="strict", basic={"bruno.castro": "pw"}, bearer={"tok": "admin"})
        self.assertEqual(self.call("GET", "/api/now/table/sys_user_group")[0], 200)
        self.assertEqual(self.call("GET", "/api/now/table/sys_user_group", auth="Bearer tok")[0], 200)
        self.assertEqual(self.call("GET", "/api/now/table/sys_user_group", auth="Bearer no")[0], 401)
        wrong = "Basic " + base64.b64encode(b"bruno.castro:nope").decode()
        self.assertEqual(self.call("GET", "/api/now/table/sys_user_group", auth=wrong)[0], 401)

    def test_rules(self):
        self.fake.script({"path": "/api/now/table/incident", "body": "x" * 10, "repeat": 60,
                          "status": 500, "times": 1},
                         {"path_prefix": "/api/now/table/", "after": 1, "times": 1,
                          "error": {"message": "busy", "detail": ""}, "status": 409})
        status, headers, raw = self.call("GET", "/api/now/table/incident")
        self.assertEqual((status, len(raw)), (500, 600))
        self.assertTrue(headers["Content-Type"].startswith("text/html"))
        self.assertEqual(self.call("GET", "/api/now/table/sys_user")[0], 200)  # skipped by "after"
        self.assertEqual(self.call("GET", "/api/now/table/sys_user")[0], 409)
        self.assertEqual(self.call("GET", "/api/now/table/sys_user")[0], 200)
        hits = [r["hits"] for r in self.fake.control("state")["rules"]]
        self.assertEqual(hits, [1, 1])
        self.assertEqual(len(self.fake.requests()), 4)

    def test_a_held_answer_waits_for_its_release_or_a_reset(self):
        def held_call(path):
            """Calls `path` on a thread of its own once the answer is held there; returns the
            thread and where its status goes."""
            statuses = []
            call = threading.Thread(
                target=lambda: statuses.append(self.call("GET", path)[0]), daemon=True)
            call.start()
            held = self.fake.wait_for(lambda e: e.get("event") == "held" and e["path"] == path,
                                      timeout=10)
            self.assertEqual(held["name"], "gate", held)
            return call, statuses

        for let_go in (lambda: self.fake.release("gate"), self.fake.reset):
            self.fake.reset()
            self.fake.clear_log()
            self.fake.script({"path_prefix": "/api/now/table/", "hold": "gate", "pass": True})
            first, first_status = held_call("/api/now/table/incident")
            second, second_status = held_call("/api/now/table/sys_user")
            # Nothing else lets them go: a later request with no hold is answered meanwhile.
            self.assertEqual(self.call("GET", "/api/now/attachment")[0], 200)
            self.assertTrue(first.is_alive() and second.is_alive())
            let_go()
            for call in (first, second):
                call.join(timeout=10)
            self.assertEqual(first_status + second_status, [200, 200])
        # A name released before its request comes lets that request through at once.
        self.fake.reset()
        self.fake.script({"path": "/api/now/table/incident", "hold": "early", "pass": True})
        self.fake.release("early")
        self.assertEqual(self.call("GET", "/api/now/table/incident")[0], 200)


if __name__ == "__main__":
    unittest.main()
