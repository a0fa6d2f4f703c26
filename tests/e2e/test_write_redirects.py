"""Writes that meet a redirect, and writes whose answer is no record: a request that changes the
platform keeps its method or ends the command, and only a record is reported as written. Also the
request whose credential a redirect to another origin left behind."""

import base64
import json
import urllib.request

from incident_writes_support import FakeBackedTest

INC1 = "3d03a11a000000000000000000000000"  # INC0010001
INCIDENT = "/api/now/table/incident"
RECORD = INCIDENT + "/" + INC1


def redirect_message(base, path, status, phrase, location, method):
    return ("HTTP error: error following redirect for url (%s%s): %d %s to (%s%s) not followed: "
            "a %s is repeated only for a 307 or 308" % (base, path, status, phrase, base, location,
                                                       method))


class WriteRedirects(FakeBackedTest):
    def attachment_sys_id(self):
        request = urllib.request.Request(
            self.fake.base_url + "/api/now/attachment?sysparm_limit=1",
            headers={"Authorization": "Basic " + base64.b64encode(b"admin:secret").decode()})
        with urllib.request.urlopen(request, timeout=10) as response:
            sys_id = json.loads(response.read())["result"][0]["sys_id"]
        self.fake.clear_log()
        return sys_id

    def writes_case(self):
        """(command, the write's method and path) for every command that changes the platform."""
        attachment = self.attachment_sys_id()
        return [
            (["incidents", "create", "-s", "Printer on fire"], "POST", INCIDENT),
            (["tables", "create", "incident", "--field", "short_description=x"], "POST", INCIDENT),
            (["incidents", "update", "INC0010001", "--short-description", "x"], "PATCH", RECORD),
            (["incidents", "note", "INC0010001", "checked the cable"], "PATCH", RECORD),
            (["incidents", "assign", "INC0010001", "--to", "admin"], "PATCH", RECORD),
            (["incidents", "resolve", "INC0010001", "--code", "Fixed", "--notes", "n"], "PATCH",
             RECORD),
            (["tables", "update", "incident", INC1, "--field", "state=2"], "PATCH", RECORD),
            (["tables", "delete", "incident", INC1, "--yes"], "DELETE", RECORD),
            (["attachments", "delete", attachment, "--yes"], "DELETE",
             "/api/now/attachment/" + attachment),
        ]

    def test_a_301_302_or_303_ends_every_write_and_nothing_reaches_the_location(self):
        phrases = {301: "Moved Permanently", 302: "Found", 303: "See Other"}
        # The list the moved path would have answered a GET with.
        moved = "/api/v2/table/incident"
        for args, method, path in self.writes_case():
            for status in (301, 302, 303):
                with self.subTest(command=args[:2], status=status):
                    self.fake.reset()
                    self.fake.clear_log()
                    self.fake.script({"method": method, "path": path, "status": status,
                                      "redirect": moved},
                                     {"path": moved, "json": {"result": []}})
                    r = self.run_korvane(*args)
                    self.assert_error(r, 1, redirect_message(self.fake.base_url, path, status,
                                                             phrases[status], moved, method))
                    self.assertEqual([e["path"] for e in self.requests() if e["path"] == moved],
                                     [], "nothing is sent to the Location")
                    self.assertEqual([(e["method"], e["path"]) for e in self.writes()],
                                     [(method, path)], "the write is sent once")

        # On a terminal: no success line, the same message.
        self.fake.reset()
        self.fake.clear_log()
        self.fake.script({"method": "POST", "path": INCIDENT, "status": 301, "redirect": moved})
        shown = self.sandbox.run_tty("incidents", "create", "-s", "x", stderr_tty=False)
        self.assertEqual(shown.code, 1, shown)
        self.assertEqual(shown.err, "error: %s\n" % redirect_message(
            self.fake.base_url, INCIDENT, 301, "Moved Permanently", moved, "POST"))
        self.assertNotIn("created", shown.out + shown.err)

    def test_a_307_or_308_carries_the_write_on_with_its_method_and_body(self):
        for status in (307, 308):
            with self.subTest(status=status):
                self.fake.reset()
                self.fake.clear_log()
                self.fake.script({"method": "POST", "path": INCIDENT, "status": status,
                                  "redirect": INCIDENT, "times": 1})
                r = self.run_korvane("incidents", "create", "-s", "Lamp")
                self.assertEqual(r.code, 0, r)
                self.assertEqual(r.err, "✓ Incident created.\n")
                posts = self.writes()
                self.assertEqual([e["method"] for e in posts], ["POST", "POST"])
                self.assertEqual(posts[0]["body"], posts[1]["body"])
                self.assertEqual(json.loads(r.stdout)["result"]["short_description"], "Lamp")

    def test_a_read_follows_every_redirect(self):
        for status in (301, 302, 303, 307, 308):
            with self.subTest(status=status):
                self.fake.reset()
                self.fake.clear_log()
                self.fake.script({"method": "GET", "path": RECORD, "status": status,
                                  "redirect": RECORD + "?{query}", "times": 1})
                r = self.run_korvane("tables", "get", "incident", INC1)
                self.assertEqual(r.code, 0, r)
                self.assertEqual(json.loads(r.stdout)["result"]["sys_id"]["value"], INC1)
                self.assertEqual(self.methods(), ["GET", "GET"])


class WrittenRecords(FakeBackedTest):
    def test_an_answer_to_a_create_or_update_that_is_no_record_is_an_error(self):
        cases = [
            (["incidents", "create", "-s", "x"], "POST", INCIDENT, INCIDENT),
            (["tables", "create", "incident", "--field", "a=b"], "POST", INCIDENT, INCIDENT),
            (["tables", "update", "incident", INC1, "--field", "a=b"], "PATCH", RECORD, RECORD),
            (["incidents", "note", "INC0010001", "text"], "PATCH", RECORD, RECORD),
            (["incidents", "assign", "INC0010001", "--to", "admin"], "PATCH", RECORD, RECORD),
        ]
        answers = [{"result": []}, {"result": [{"sys_id": INC1, "number": "INC0010001"}]},
                   {"result": None}, {"result": "done"}, [[]]]
        for args, method, path, url_path in cases:
            for answer in answers:
                with self.subTest(command=args[:2], answer=answer):
                    self.fake.reset()
                    self.fake.clear_log()
                    self.fake.script({"method": method, "path": path, "status": 201,
                                      "json": answer})
                    piped = self.run_korvane(*args)
                    self.assert_error(piped, 1, "HTTP error: error decoding response body for "
                                                "url (%s%s)" % (self.fake.base_url, url_path))
                    self.assertNotIn("created", piped.err)
                    self.assertNotIn("updated", piped.err)
        self.fake.script({"method": "POST", "path": INCIDENT, "status": 201,
                          "json": {"result": []}})
        shown = self.sandbox.run_tty("-o", "table", "tables", "create", "incident", "--field",
                                     "a=b", stderr_tty=False)
        self.assertEqual(shown.code, 1, shown)
        self.assertNotIn("Record created.", shown.err)
        self.assertEqual(shown.out, "")


class CredentialLeftBehind(FakeBackedTest):
    def test_a_401_from_another_origin_says_the_credential_was_not_sent_there(self):
        # The same server under another host name is another origin.
        other = self.fake.localhost_url
        message = ("authentication failed: the instance redirected the request to %s, and the "
                   "credential was not sent there; the profile's instance may need to be %s "
                   "(Authentication required: Sign in to use this interface)" % (other, other))
        hint = "run `korvane init` to connect an instance securely"
        for mode in ("machine", "piped"):
            with self.subTest(mode=mode):
                self.fake.reset()
                self.fake.clear_log()
                self.fake.script({"path": INCIDENT, "status": 301, "times": 1,
                                  "redirect": other + INCIDENT + "?{query}"})
                code, shown = self.run_in(mode, "incidents", "list")
                self.assertEqual(code, 3, shown)
                if mode == "machine":
                    self.assertEqual(json.loads(shown)["error"],
                                     {"kind": "auth", "message": message, "remediation": hint})
                else:
                    self.assertEqual(shown, "error: %s\n\nTry: %s\n" % (message, hint))
                sent = self.requests()
                self.assertEqual(len(sent), 2)
                self.assertNotIn("authorization", [n.lower() for n, _ in sent[1]["headers"]])

        # A refusal at the instance's own origin still blames the credential.
        self.fake.reset()
        self.fake.script({"path": INCIDENT, "status": 401,
                          "error": {"message": "User Not Authenticated"}})
        code, shown = self.run_in("piped", "incidents", "list")
        self.assertEqual((code, shown),
                         (3, "error: authentication failed: User Not Authenticated\n\n"
                             "Try: run `korvane auth login` to refresh your credentials\n"))
