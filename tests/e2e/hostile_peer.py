"""A raw TCP peer that answers HTTP requests with exactly the bytes a test gives it, however
broken: a false Content-Length, a reply that is not HTTP, a bad status line. The fake instance
speaks correct HTTP by construction, so replies like these need a peer of their own.

    with HostilePeer() as peer:
        peer.route("/api/now/attachment/", ok_json({"result": ...}))   # the longest prefix wins
        peer.default = b"hello\\r\\n\\r\\n"
        run_korvane(..., env={"KORVANE_INSTANCE": peer.base_url, ...})
        peer.targets()                                                  # request targets, in order

Requests are read up to the end of their head (they are expected to carry no body). Every reply
ends its connection, so that the client never waits for a body the reply does not
frame and every request arrives on a fresh connection.
"""

import json
import socket
import threading

import harness  # noqa: F401 (puts tests/support on the path)
from http_head import read_head


def reply(status_line, headers, body):
    """The bytes of a reply: a status line, header lines given as (name, value) pairs, a body."""
    head = status_line + "\r\n" + "".join(f"{name}: {value}\r\n" for name, value in headers)
    return head.encode("latin-1") + b"\r\n" + body


def ok_json(value):
    """A well-formed 200 reply with a JSON body."""
    body = json.dumps(value).encode()
    return reply("HTTP/1.1 200 OK", [("Content-Type", "application/json"),
                                     ("Content-Length", str(len(body)))], body)


class LoopbackPeer:
    """A listener on a free loopback port that hands each connection, on a thread of its own,
    to `_answer(connection, number)`; connections are numbered from 1 in the order they came."""

    def __init__(self):
        self._lock = threading.Lock()
        self._listener = socket.create_server(("127.0.0.1", 0))
        self._listener.settimeout(0.2)
        self._stopped = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._connections = 0

    @property
    def base_url(self):
        return "http://127.0.0.1:%d" % self._listener.getsockname()[1]

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._stopped.set()
        self._thread.join(timeout=10)
        self._listener.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _serve(self):
        while not self._stopped.is_set():
            try:
                connection, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with self._lock:
                self._connections += 1
                number = self._connections
            threading.Thread(target=self._answer, args=(connection, number), daemon=True).start()

    def _answer(self, connection, number):
        raise NotImplementedError


class HostilePeer(LoopbackPeer):
    def __init__(self):
        super().__init__()
        self.routes = {}
        self.default = b""
        self._targets = []
        self._heads = []

    def route(self, prefix, data):
        """Answers requests whose path starts with `prefix` with `data`."""
        self.routes[prefix] = data

    def targets(self):
        """The request targets (path and query, as sent) received so far, oldest first."""
        with self._lock:
            return list(self._targets)

    def heads(self):
        """The request heads (request line and header lines) received so far, oldest first."""
        with self._lock:
            return list(self._heads)

    def clear(self):
        with self._lock:
            self._targets.clear()
            self._heads.clear()

    def _answer(self, connection, number):
        del number  # every reply ends its connection
        with connection:
            connection.settimeout(10)
            try:
                head = read_head(connection)
                if head is None:
                    return
                target = head.split(b"\r\n", 1)[0].split(b" ")[1].decode("latin-1")
                with self._lock:
                    self._targets.append(target)
                    self._heads.append(head.split(b"\r\n\r\n", 1)[0])
                path = target.split("?", 1)[0]
                matches = [p for p in self.routes if path.startswith(p)]
                data = self.routes[max(matches, key=len)] if matches else self.default
                connection.sendall(data)
                connection.shutdown(socket.SHUT_WR)
                # The client closes its end once it has read what it wants.
                while connection.recv(65536):
                    pass
            except OSError:
                pass
