"""Reply bodies that cannot be held as they come: an error reply whose body breaks off is still
that error."""

import json
import os
import unittest
import urllib.parse
import urllib.request

import harness

ATTACHMENT_PATH = "/api/now/attachment"
RELOGIN = "run `korvane auth login` to refresh your credentials"
BROWSER_RELOGIN = "run `korvane auth login --method browser` to sign in again"
RETRY = "wait briefly, then retry the command"


class BodiesTest(harness.FakeInstanceTest):
    incidents = 12

    def setUp(self):
        super().setUp()
        self.env = {"KORVANE_INSTANCE": self.fake.base_url, "KORVANE_USERNAME": "admin",
                    "KORVANE_PASSWORD": "pw"}
        self.work = os.path.join(self.sandbox.root, "work")
        os.makedirs(self.work)
        self.upload = os.path.join(self.sandbox.root, "upload.txt")
        with open(self.upload, "wb") as f:
            f.write(b"upload me")

    def korvane(self, *args, **kw):
        return self.run_korvane(*args, env=self.env, cwd=self.work, **kw)

    def error_of(self, result):
        self.assertEqual(result.stdout, b"", result)
        return json.loads(result.stderr)["error"]

    def attach(self, name="notes.txt", content=b"attached"):
        """Stores an attachment on INC0010002 through the platform's own API; its sys_id."""
        listed = self.korvane("tables", "list", "incident", "-q", "number=INC0010002",
                              "--fields", "sys_id")
        record = json.loads(listed.stdout)["result"][0]["sys_id"]
        query = urllib.parse.urlencode({"table_name": "incident", "table_sys_id": record,
                                        "file_name": name})
        request = urllib.request.Request(
            f"{self.fake.base_url}{ATTACHMENT_PATH}/file?{query}", data=content, method="POST",
            headers={"Authorization": "Basic YWRtaW46cHc=",
                     "Content-Type": "application/octet-stream"})
        with urllib.request.urlopen(request, timeout=10) as response:
            sys_id = json.loads(response.read())["result"]["sys_id"]
        self.fake.clear_log()
        return sys_id

    def commands(self):
        """(name, arguments, the rule fields that pick the request whose reply is scripted): every
        read and every request a command sends itself."""
        attachment = self.attach()
        record = "0" * 31 + "1"
        return [
            ("tables list", ["tables", "list", "incident"],
             {"method": "GET", "path": "/api/now/table/incident"}),
            ("incidents show", ["incidents", "show", "INC0010001"],
             {"method": "GET", "path": "/api/now/table/incident"}),
            ("attachments list", ["attachments", "list", "incident", "INC0010002"],
             {"method": "GET", "path": ATTACHMENT_PATH}),
            ("record delete", ["tables", "delete", "incident", record, "--yes"],
             {"method": "DELETE", "path": f"/api/now/table/incident/{record}"}),
            ("attachment upload", ["attachments", "upload", "incident", "INC0010001", self.upload],
             {"method": "POST", "path": f"{ATTACHMENT_PATH}/file"}),
            ("attachment delete", ["attachments", "delete", attachment, "--yes"],
             {"method": "DELETE", "path": f"{ATTACHMENT_PATH}/{attachment}"}),
            ("attachment download", ["attachments", "download", attachment, "copy.txt"],
             {"method": "GET", "path": f"{ATTACHMENT_PATH}/{attachment}/file"}),
        ]

class ErrorBodiesThatBreakOff(BodiesTest):
    STATUSES = [
        # status, exit code, kind, message, remediation
        (401, 3, "auth", "authentication failed: HTTP 401", RELOGIN),
        (403, 3, "auth", "authentication failed: HTTP 403", RELOGIN),
        (404, 4, "not_found", "not found: HTTP 404", None),
        (409, 7, "conflict", "conflict: HTTP 409", None),
        (429, 6, "rate_limit", "Korvane rate limit exceeded; wait and retry", RETRY),
        (500, 5, "api_error", "Korvane API error (500): HTTP 500", None),
    ]

    def test_an_error_reply_whose_body_breaks_off_is_that_error(self):
        # Every status on a page read, and one of them on each of the other requests.
        commands = self.commands()
        cases = [(commands[0], status) for status in self.STATUSES]
        cases += [(command, self.STATUSES[i % len(self.STATUSES)])
                  for i, command in enumerate(commands[1:])]
        for (name, args, request), (status, code, kind, message, remediation) in cases:
            with self.subTest(command=name, status=status):
                self.fake.script(dict(request, status=status, drop="midbody", times=1,
                                      error={"message": "Record not found",
                                             "detail": "no such record here"}))
                result = self.korvane(*args)
                self.assertEqual(result.code, code, result)
                self.assertEqual(self.error_of(result), {
                    "kind": kind, "message": message, "remediation": remediation})
                self.assertEqual(os.listdir(self.work), [], "no download is left behind")

    def test_on_a_terminal_the_report_is_the_same(self):
        self.fake.script({"path": "/api/now/table/incident", "status": 401, "drop": "midbody",
                          "error": {"message": "Denied"}})
        result = self.run_tty("tables", "list", "incident", env=self.env, stderr_tty=False)
        self.assertEqual(result.code, 3, result)
        self.assertEqual(result.err, f"error: authentication failed: HTTP 401\n\nTry: {RELOGIN}\n")

    def test_a_browser_session_keeps_its_own_reading_of_401_403_and_3xx(self):
        self.env = {}
        self.sandbox.write_config(
            'active_profile = "web"\n\n[profiles.web]\ninstance = "%s"\nauth_type = "browser"\n'
            'credential_store = "file"\n\n[profiles.web.credential]\nkind = "browser"\n'
            'cookie = "JSESSIONID=s1"\nuser_token = "tok"\n' % self.fake.base_url)
        expired = "authentication failed: browser session expired or was rejected: "
        for status, message in [(401, expired + "authentication failed: HTTP 401"),
                                (403, expired + "HTTP 403"),
                                (302, expired + "Korvane API error (302): HTTP 302")]:
            with self.subTest(status=status):
                self.fake.reset()
                self.fake.script({"path": "/api/now/table/incident", "status": status,
                                  "drop": "midbody", "error": {"message": "Denied"}})
                result = self.korvane("tables", "list", "incident")
                self.assertEqual(result.code, 3, result)
                self.assertEqual(self.error_of(result), {
                    "kind": "auth", "message": message, "remediation": BROWSER_RELOGIN})

    def test_a_page_whose_body_breaks_off_still_fails(self):
        self.fake.script({"path": "/api/now/table/incident", "drop": "midbody",
                          "json": {"result": [{"number": "INC0010001"}]}})
        result = self.korvane("tables", "list", "incident")
        self.assertEqual(result.code, 1, result)
        target = self.fake.requests("/api/now/table/incident")[-1]["raw_query"]
        self.assertEqual(self.error_of(result)["message"],
                         "HTTP error: request or response body error for url "
                         f"({self.fake.base_url}/api/now/table/incident?{target})")


if __name__ == "__main__":
    unittest.main()
