"""Writes whose reply never comes, from a peer that passes reads on to the fake instance over
connections it keeps alive and swallows every write: it reads the whole request, head and body,
and ends the connection without a word. A write the platform may already have carried out must
never be sent again; the command fails and the platform saw it once."""

import http.client
import json
import os
import socket
import struct
import unittest

import harness
from hostile_peer import LoopbackPeer

# Connection headers belong to one hop; the length is written anew for the body passed on.
HOP_HEADERS = {"connection", "keep-alive", "transfer-encoding", "content-length"}


class Arrival:
    def __init__(self, connection, method, target, body):
        self.connection = connection
        self.method = method
        self.target = target
        self.path = target.split("?", 1)[0]
        self.body = body


class WriteSwallowingPeer(LoopbackPeer):
    """Answers GET and HEAD with what `upstream` answers, keeping the client's connection; any
    other request is read whole and its connection then closed ("close") or reset ("reset")."""

    def __init__(self, upstream_port):
        super().__init__()
        self.upstream_port = upstream_port
        self.ending = "close"
        self._arrivals = []

    def arrivals(self):
        with self._lock:
            return list(self._arrivals)

    def clear(self):
        with self._lock:
            self._arrivals.clear()

    def _answer(self, connection, number):
        connection.settimeout(10)
        upstream = http.client.HTTPConnection("127.0.0.1", self.upstream_port, timeout=10)
        pending = b""
        try:
            while True:
                while b"\r\n\r\n" not in pending:
                    chunk = connection.recv(65536)
                    if not chunk:
                        return
                    pending += chunk
                head, pending = pending.split(b"\r\n\r\n", 1)
                lines = head.decode("latin-1").split("\r\n")
                method, target, _ = lines[0].split(" ", 2)
                headers = [tuple(part.strip() for part in line.split(":", 1))
                           for line in lines[1:]]
                names = {name.lower(): value for name, value in headers}
                if "transfer-encoding" in names:
                    raise AssertionError("a chunked request: this peer reads lengths only")
                length = int(names.get("content-length", "0"))
                while len(pending) < length:
                    chunk = connection.recv(65536)
                    if not chunk:
                        return
                    pending += chunk
                body, pending = pending[:length], pending[length:]
                with self._lock:
                    self._arrivals.append(Arrival(number, method, target, body))
                if method not in ("GET", "HEAD"):
                    if self.ending == "reset":
                        connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                              struct.pack("ii", 1, 0))
                    else:
                        connection.shutdown(socket.SHUT_RDWR)
                    return
                connection.sendall(self._passed_on(upstream, method, target, headers))
        except OSError:
            pass
        finally:
            upstream.close()
            connection.close()

    @staticmethod
    def _passed_on(upstream, method, target, headers):
        upstream.putrequest(method, target, skip_host=True, skip_accept_encoding=True)
        for name, value in headers:
            upstream.putheader(name, value)
        upstream.endheaders()
        response = upstream.getresponse()
        body = response.read()
        head = "HTTP/1.1 %d %s\r\n" % (response.status, response.reason)
        head += "".join("%s: %s\r\n" % (name, value) for name, value in response.getheaders()
                        if name.lower() not in HOP_HEADERS)
        head += "Content-Length: %d\r\n\r\n" % len(body)
        return head.encode("latin-1") + (b"" if method == "HEAD" else body)


class LostWriteReplies(harness.FakeInstanceTest):
    incidents = 12

    def setUp(self):
        super().setUp()
        self.peer = WriteSwallowingPeer(self.fake.port).start()
        self.addCleanup(self.peer.stop)
        self.sandbox.env.update({"KORVANE_USERNAME": "admin", "KORVANE_PASSWORD": "pw"})

    def on(self, base_url, *args):
        return self.run_korvane(*args, env={"KORVANE_INSTANCE": base_url})

    def test_a_write_whose_reply_is_lost_is_sent_once_and_fails(self):
        upload = os.path.join(self.sandbox.root, "capture.bin")
        content = os.urandom(300_000)
        with open(upload, "wb") as f:
            f.write(content)
        listed = self.on(self.fake.base_url, "attachments", "list", "incident", "INC0010001")
        attachment = json.loads(listed.stdout)["result"][0]["sys_id"]
        # The command, the write it sends, and the reads before it. The first is the one request
        # of its run, so its connection is new whatever the transport does.
        cases = [
            (["incidents", "create", "-s", "printer on fire"],
             "POST", "/api/now/table/incident", 0),
            (["incidents", "create", "-s", "printer on fire", "--assignee", "admin"],
             "POST", "/api/now/table/incident", 1),
            (["incidents", "note", "INC0010001", "checked the cable"],
             "PATCH", "/api/now/table/incident/", 1),
            (["incidents", "assign", "INC0010001", "--to", "admin"],
             "PATCH", "/api/now/table/incident/", 2),
            (["attachments", "upload", "incident", "INC0010001", upload],
             "POST", "/api/now/attachment/file", 1),
            (["attachments", "delete", "--yes", attachment],
             "DELETE", "/api/now/attachment/" + attachment, 1),
        ]
        for ending in ("close", "reset"):
            self.peer.ending = ending
            for args, method, path, read_count in cases:
                with self.subTest(ending=ending, command=args[:2], reads=read_count):
                    self.peer.clear()
                    result = self.on(self.peer.base_url, *args)
                    arrivals = self.peer.arrivals()
                    reads = [a for a in arrivals if a.method == "GET"]
                    writes = [a for a in arrivals if a.method != "GET"]
                    self.assertEqual(len(reads), read_count, [a.target for a in reads])
                    self.assertEqual(len({a.connection for a in reads}), min(read_count, 1),
                                     "reads share one connection")
                    self.assertEqual([w.method for w in writes], [method],
                                     [w.target for w in writes])
                    [write] = writes
                    self.assertTrue(write.path.startswith(path), write.target)
                    if method == "POST" and path.endswith("/file"):
                        self.assertEqual(write.body, content, "the whole upload arrived")
                    self.assertEqual((result.code, result.stdout), (1, b""), result)
                    self.assertEqual(json.loads(result.stderr)["error"], {
                        "kind": "unexpected_error",
                        "message": "HTTP error: error sending request for url "
                                   f"({self.peer.base_url}{write.target})",
                        "remediation": None})
        # None of them reached the platform.
        self.assertEqual([r["method"] for r in self.fake.requests()
                          if r["method"] != "GET"], [])


if __name__ == "__main__":
    unittest.main()
