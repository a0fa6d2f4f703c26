"""Reply bodies that cannot be held as they come: an error reply whose body breaks off is still
that error, an error body of any announced size is read only as far as its message needs, and a
page or record too large to hold ends with an error instead of growing the process. Downloads,
which go to a file, stay unbounded."""

import json
import os
import subprocess
import time
import unittest
import urllib.parse
import urllib.request

import harness
from harness import KORVANE

ATTACHMENT_PATH = "/api/now/attachment"
RELOGIN = "run `korvane auth login` to refresh your credentials"
BROWSER_RELOGIN = "run `korvane auth login --method browser` to sign in again"
RETRY = "wait briefly, then retry the command"

# What a transfer may hold: the page bound of the program, and more than any bounded run reaches.
PAGE_BOUND = 256 << 20
MEMORY_CEILING = 3 << 29
EIGHT_GIB = 8 << 30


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

    def run_watched(self, *args, timeout=60):
        """Runs the program piped, watching its resident memory; kills it (and fails the test)
        once it holds more than MEMORY_CEILING. Returns the result and how long it took."""
        env = dict(self.sandbox.env, **self.env)
        started = time.monotonic()
        proc = subprocess.Popen([KORVANE, *args], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                cwd=self.work)
        peak = 0
        try:
            while proc.poll() is None:
                peak = max(peak, resident_bytes(proc.pid))
                if peak > MEMORY_CEILING or time.monotonic() - started > timeout:
                    break
                time.sleep(0.02)
        finally:
            if proc.poll() is None:
                proc.kill()
            stdout, stderr = proc.communicate()
        self.assertLessEqual(peak, MEMORY_CEILING, f"{args}: the reply is held without bound")
        self.assertIsNotNone(proc.returncode)
        return harness.Result(proc.returncode, stdout, stderr), time.monotonic() - started


def resident_bytes(pid):
    try:
        with open(f"/proc/{pid}/status", encoding="ascii") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
    except (FileNotFoundError, ProcessLookupError):
        pass
    return 0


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


class ErrorBodiesOfAnySize(BodiesTest):
    HEAD = "  <html><body>The instance is down for maintenance. " + "Please come back later. " * 40

    def test_an_endless_error_body_gives_its_first_500_characters_at_once(self):
        expected = "not found: " + self.HEAD.strip()[:500]
        commands = self.commands()
        # Announced or not, the body is read the same way; both on a page read, one on the rest.
        cases = [(commands[0], False)] + [(command, True) for command in commands]
        for (name, args, request), announce in cases:
            with self.subTest(command=name, announce=announce):
                self.fake.script(dict(request, status=404, times=1, stream={
                    "length": EIGHT_GIB, "head": self.HEAD, "announce": announce}))
                result, seconds = self.run_watched(*args)
                self.assertEqual(result.code, 4, result)
                self.assertEqual(self.error_of(result)["message"], expected)
                self.assertLess(seconds, 10, "only the start of the body is read")
                self.assertEqual(os.listdir(self.work), [])

    def test_a_json_error_is_used_whole_up_to_the_bound_and_as_text_past_it(self):
        for size, whole in [(60_000, True), (70_000, False)]:
            with self.subTest(size=size):
                self.fake.reset()
                message = "m" * size
                self.fake.script({"path": "/api/now/table/incident", "status": 500,
                                  "error": {"message": message}})
                result = self.korvane("tables", "list", "incident")
                self.assertEqual(result.code, 5, result)
                body = json.dumps({"error": {"message": message, "detail": None},
                                   "status": "failure"})
                self.assertEqual(self.error_of(result)["message"],
                                 "Korvane API error (500): " + (message if whole else body[:500]))


class HeldBodies(BodiesTest):
    def test_a_page_or_record_past_the_bound_fails_without_growing(self):
        reads = [
            (["tables", "list", "incident"], "/api/now/table/incident"),
            (["incidents", "list", "--all"], "/api/now/table/incident"),
            (["incidents", "show", "INC0010001"], "/api/now/table/incident"),
            (["attachments", "list", "incident", "INC0010002"], ATTACHMENT_PATH),
            (["--quiet", "schema", "incident"], "/api/now/table/sys_dictionary"),
        ]
        for args, path in reads:
            for announce in (True, False):
                with self.subTest(args=args, announce=announce):
                    self.fake.reset()
                    self.fake.script({"method": "GET", "path": path, "content_type":
                                      "application/json", "stream": {
                                          "length": EIGHT_GIB, "head": '{"result":[{"a":"',
                                          "announce": announce}})
                    result, _ = self.run_watched(*args)
                    self.assertEqual(result.code, 1, result)
                    target = self.fake.requests(path)[-1]["raw_query"]
                    self.assertEqual(self.error_of(result), {
                        "kind": "unexpected_error", "remediation": None,
                        "message": "HTTP error: error decoding response body for url "
                                   f"({self.fake.base_url}{path}?{target})"})
        # The reason is there for whoever asks.
        self.fake.script({"method": "GET", "path": "/api/now/table/incident",
                          "stream": {"length": EIGHT_GIB}})
        verbose, _ = self.run_watched("tables", "list", "incident", "--verbose")
        self.assertEqual(verbose.stderr.splitlines()[0],
                         b"cause: the response body is larger than 256 MiB")

    def test_a_wide_page_of_a_thousand_records_is_read(self):
        # A thousand records of sixty wide fields: wider than real pages come, and well inside
        # the bound.
        records = [{"sys_id": "%032x" % i, "number": "INC%07d" % i,
                    **{"u_field_%d" % f: "v" * 800 for f in range(60)}} for i in range(1000)]
        self.fake.script({"method": "GET", "path": "/api/now/table/incident",
                          "json": {"result": records}})
        result = self.korvane("tables", "list", "incident", "-o", "jsonl")
        self.assertEqual(result.code, 0, result.err)
        lines = result.stdout.splitlines()
        self.assertEqual([json.loads(line) for line in (lines[0], lines[-1])],
                         [records[0], records[-1]])
        self.assertEqual(len(lines), 1000)

    def test_a_download_past_the_bound_is_saved_whole(self):
        attachment = self.attach()
        size = PAGE_BOUND + (1 << 20)
        self.fake.script({"method": "GET", "path": f"{ATTACHMENT_PATH}/{attachment}/file",
                          "content_type": "application/octet-stream",
                          "stream": {"length": size, "fill": "0123456789abcdef"}})
        result, _ = self.run_watched("attachments", "download", attachment, "big.bin")
        self.assertEqual(result.code, 0, result)
        self.assertEqual(os.path.getsize(os.path.join(self.work, "big.bin")), size)


if __name__ == "__main__":
    unittest.main()
