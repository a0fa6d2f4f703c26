"""Replies that no well-behaved instance sends, from a peer that sends exactly the bytes it is given:
a Content-Length that does not say where the body ends, and replies that are not HTTP. None of
them may pass as a success, leave a file behind, or be named as a request that could not be
built."""

import json
import os
import unittest

import harness
from hostile_peer import HostilePeer, ok_json, reply

SYS_ID = "a" * 32
FILE_PATH = f"/api/now/attachment/{SYS_ID}/file"
CONTENT = bytes((i * 131 + 7) % 256 for i in range(5000))
METADATA = {"result": {"sys_id": SYS_ID, "file_name": "report.bin", "size_bytes": "5000",
                       "content_type": "application/octet-stream", "table_name": "incident",
                       "table_sys_id": "b" * 32}}
RECORD = json.dumps({"result": [{"sys_id": "c" * 32, "number": "INC0010001",
                                 "short_description": "printer on fire"}]}).encode()

# Lengths libcurl by itself reads as 1, 100 and "until the connection ends", so that a body cut
# short passed as complete; then lengths it refuses itself, which must be named the same way.
FALSE_LENGTHS = ["1e3", "100, 200", "99999999999999999999999", "-1", ""]
BODY_ERROR = "request or response body error"
SEND_ERROR = "error sending request"
NOT_HTTP_REASON = "the server's reply is not HTTP"
NOT_HTTP = [b"hello\r\n\r\n", bytes(range(256)) * 4, b"HTTP/1.1 abc OK\r\n\r\n"]


class HostileReplyTest(harness.SandboxTest):
    def setUp(self):
        super().setUp()
        self.peer = HostilePeer().start()
        self.addCleanup(self.peer.stop)
        self.env = {"KORVANE_INSTANCE": self.peer.base_url, "KORVANE_USERNAME": "admin",
                    "KORVANE_PASSWORD": "pw"}
        self.work = os.path.join(self.sandbox.root, "work")
        os.makedirs(self.work)

    def run_logged(self, args, **kw):
        """Runs `args` and returns the result with the request targets it sent, in order."""
        self.peer.clear()
        result = kw.pop("runner", self.run_korvane)(*args, env=self.env, cwd=self.work, **kw)
        return result, self.peer.targets()

    def assert_fails_with(self, args, kind, reason=None):
        """Checks that `args` fail with an HTTP error of `kind` for the last URL they asked for,
        piped (machine output) and on a terminal (human output, with the `reason` line when one
        is given); returns the piped run's request targets."""
        def message(targets):
            return f"HTTP error: {kind} for url ({self.peer.base_url}{targets[-1]})"

        piped, targets = self.run_logged(args)
        self.assertEqual((piped.code, piped.stdout), (1, b""), piped)
        self.assertEqual(json.loads(piped.stderr)["error"],
                         {"kind": "unexpected_error", "message": message(targets),
                          "remediation": None})
        on_terminal, terminal_targets = self.run_logged(args, runner=self.run_tty,
                                                        stderr_tty=False)
        self.assertEqual(on_terminal.code, 1, on_terminal)
        reason_line = f"reason: {reason}\n" if reason else ""
        self.assertEqual(on_terminal.err, f"error: {message(terminal_targets)}\n{reason_line}")
        self.assertEqual(os.listdir(self.work), [], "no download and no temporary file is left")
        return targets

    def file_reply(self, length):
        return reply("HTTP/1.1 200 OK", [("Content-Type", "application/octet-stream"),
                                         ("Content-Length", length)], CONTENT)

    def record_reply(self, length):
        return reply("HTTP/1.1 200 OK", [("Content-Type", "application/json"),
                                         ("Content-Length", length)], RECORD)


class FalseLengths(HostileReplyTest):
    def test_a_download_with_a_false_length_fails_and_writes_nothing(self):
        self.peer.route("/api/now/attachment/", ok_json(METADATA))
        for length in FALSE_LENGTHS:
            with self.subTest(length=length):
                self.peer.route(FILE_PATH, self.file_reply(length))
                targets = self.assert_fails_with(["attachments", "download", SYS_ID], BODY_ERROR)
                self.assertEqual(targets, [f"/api/now/attachment/{SYS_ID}", FILE_PATH])

    def test_a_read_with_a_false_length_fails(self):
        for length in FALSE_LENGTHS:
            self.peer.route("/api/now/table/incident", self.record_reply(length))
            for args in (["incidents", "show", "INC0010001"], ["incidents", "list"]):
                with self.subTest(length=length, args=args):
                    [target] = self.assert_fails_with(args, BODY_ERROR)
                    self.assertTrue(target.startswith("/api/now/table/incident?"), target)

    def test_one_length_said_twice_is_one_length(self):
        self.peer.route("/api/now/attachment/", ok_json(METADATA))
        self.peer.route(FILE_PATH, self.file_reply("5000, 5000"))
        piped = self.run_korvane("attachments", "download", SYS_ID, "-", env=self.env)
        self.assertEqual((piped.code, piped.stdout), (0, CONTENT), piped)
        saved = self.run_korvane("attachments", "download", SYS_ID, env=self.env, cwd=self.work)
        self.assertEqual(saved.code, 0, saved)
        self.assertEqual(saved.err, "✓ Downloaded report.bin (4.9 KiB) to report.bin.\n")
        with open(os.path.join(self.work, "report.bin"), "rb") as f:
            self.assertEqual(f.read(), CONTENT)

        self.peer.route("/api/now/table/incident",
                        self.record_reply(f"{len(RECORD)}, {len(RECORD)}"))
        shown = self.run_korvane("incidents", "show", "INC0010001", env=self.env)
        self.assertEqual(shown.code, 0, shown)
        self.assertEqual(json.loads(shown.stdout)["result"]["short_description"],
                         "printer on fire")


class NotHttp(HostileReplyTest):
    def test_a_reply_that_is_not_http_is_an_error_sending_the_request(self):
        for data in NOT_HTTP:
            with self.subTest(reply=data[:20]):
                self.peer.route("/api/now/table/incident", data)
                [target] = self.assert_fails_with(["incidents", "show", "INC0010001"], SEND_ERROR,
                                                  NOT_HTTP_REASON)
                self.assertTrue(target.startswith("/api/now/table/incident?"), target)

    def test_a_download_answered_with_something_else_writes_nothing(self):
        self.peer.route("/api/now/attachment/", ok_json(METADATA))
        for data in NOT_HTTP:
            with self.subTest(reply=data[:20]):
                self.peer.route(FILE_PATH, data)
                targets = self.assert_fails_with(["attachments", "download", SYS_ID], SEND_ERROR,
                                                 NOT_HTTP_REASON)
                self.assertEqual(targets[-1], FILE_PATH)


if __name__ == "__main__":
    unittest.main()
