"""The scripted rules (see "Rules" in fake_instance.py): matching a request against the script,
holding a body back, and the actions a matched rule takes.
"""

import json
import select
import socket
import ssl
import time
import uuid

from .state import STATE, error_body

# The longest an answer is held (see "hold"): a test that never releases it fails on what the
# late answer brings instead of hanging the suite.
HOLD_LIMIT_SECONDS = 60.0


class Rules:
    """The handler's rules part."""

    def hold_body(self, path):
        with STATE.lock:
            for rule in STATE.rules:
                if "hold_body_ms" not in rule:
                    continue
                if "method" in rule and rule["method"] != self.command:
                    continue
                if "path" in rule and rule["path"] != path:
                    continue
                if "path_prefix" in rule and not path.startswith(rule["path_prefix"]):
                    continue
                seconds = rule["hold_body_ms"] / 1000.0
                break
            else:
                return
        STATE.log({"event": "hold_body", "client_port": self.client_port, "method": self.command,
                   "path": path})
        time.sleep(seconds)

    def match_rule(self, request):
        with STATE.lock:
            for rule in STATE.rules:
                if "method" in rule and rule["method"] != request["method"]:
                    continue
                if "path" in rule and rule["path"] != request["path"]:
                    continue
                if "path_prefix" in rule and not request["path"].startswith(rule["path_prefix"]):
                    continue
                if "query" in rule:
                    present = dict(request["query"])
                    if any(present.get(k) != v for k, v in rule["query"].items()):
                        continue
                if "times" in rule and rule["hits"] >= rule["times"]:
                    continue
                rule["matches"] += 1
                if rule["matches"] <= rule.get("after", 0):
                    continue
                rule["hits"] += 1
                return dict(rule)
        return None

    def fill(self, template, rule, request):
        return (template.replace("{port}", str(STATE.port))
                .replace("{control_port}", str(STATE.control_port))
                .replace("{host}", "127.0.0.1")
                .replace("{scheme}", "https" if STATE.tls else "http")
                .replace("{hit}", str(rule["hits"]))
                .replace("{path}", request["path"])
                .replace("{query}", request["raw_query"]))

    def apply_rule(self, rule, request, extra_headers):
        for name, value in rule.get("headers", []):
            extra_headers.append((name, self.fill(value, rule, request)))
        for cookie in rule.get("set_cookie", []):
            extra_headers.append(("Set-Cookie", cookie))
        for i in range(int(rule.get("new_cookies", 0))):
            # Names never set before: hit and position make each one new.
            extra_headers.append(("Set-Cookie", "n%d_%d=%s; Path=/" % (
                rule["hits"], i, uuid.uuid4().hex[:16])))
        if "rotate_cookie" in rule:
            value = uuid.uuid4().hex
            name = rule["rotate_cookie"]
            extra_headers.append(("Set-Cookie", "%s=%s; Path=/; HttpOnly" % (name, value)))
            with STATE.lock:
                cookies = STATE.auth.setdefault("cookies", {})
                cookies["%s=%s" % (name, value)] = self.current_user()["user_name"]
        if "delay_ms" in rule and not self.wait(rule["delay_ms"] / 1000.0, request):
            return "done"
        if "hold" in rule and not self.hold(rule["hold"], request):
            return "done"
        if rule.get("drop") == "before":
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return "done"
        if rule.get("ignore_offset"):
            # As an instance that pages nothing: every request reads from the first row.
            request["query"] = [(k, v) for k, v in request["query"] if k != "sysparm_offset"]
            return "pass"
        if rule.get("pass"):
            return "pass"

        status = rule.get("status", 302 if "redirect" in rule else 200)
        headers = list(extra_headers)
        if "redirect" in rule:
            headers.append(("Location", self.fill(rule["redirect"], rule, request)))
        if "error" in rule:
            payload = json.dumps(error_body(rule["error"].get("message"), rule["error"].get("detail")))
            headers.append(("Content-Type", "application/json;charset=UTF-8"))
        elif "json" in rule:
            payload = json.dumps(rule["json"])
            headers.append(("Content-Type", "application/json;charset=UTF-8"))
        elif "body" in rule:
            payload = self.fill(rule["body"], rule, request) * int(rule.get("repeat", 1))
            headers.append(("Content-Type", rule.get("content_type", "text/html; charset=utf-8")))
        else:
            payload = ""
        payload = payload.encode("utf-8") if isinstance(payload, str) else payload
        if "stream" in rule:
            headers.append(("Content-Type", rule.get("content_type", "text/plain; charset=utf-8")))
            return self.stream_body(status, headers, rule["stream"])
        if rule.get("drop") == "midbody":
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(max(len(payload), 2)))
            self.end_headers()
            self.wfile.write(payload[: len(payload) // 2])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return "done"
        self.respond(status, headers, payload)
        return "done"

    def stream_body(self, status, headers, spec):
        """Sends a body of spec["length"] bytes, made as it goes out (never held, so any length
        costs nothing): spec["head"], then spec["fill"] (default "x") over and over. With
        spec["announce"] false it has no Content-Length and ends with the connection. A client
        that stops reading ends it early."""
        length = int(spec["length"])
        head = spec.get("head", "").encode("utf-8")[:length]
        fill = spec.get("fill", "x").encode("utf-8")
        block = fill * max(1, (1 << 20) // len(fill))
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if spec.get("announce", True):
            self.send_header("Content-Length", str(length))
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        try:
            self.wfile.write(head)
            sent = len(head)
            while sent < length:
                chunk = block[: length - sent]
                self.wfile.write(chunk)
                sent += len(chunk)
            self.wfile.flush()
        except OSError:
            pass
        return "done"

    def hold(self, name, request):
        """Holds the answer until the gate `name` is released (or the fake reset), at most
        HOLD_LIMIT_SECONDS; False when the client went away first."""
        gate = STATE.gate(name)
        event = {"client_port": self.client_port, "name": name, "method": request["method"],
                 "path": request["path"]}
        STATE.log(dict(event, event="held"))
        if not self.wait(HOLD_LIMIT_SECONDS, request, until=gate):
            return False
        if not gate.is_set():
            STATE.log(dict(event, event="hold_expired"))
        return True

    def wait(self, seconds, request, until=None):
        """Sleeps, or until the event `until` is set, but notices a client that goes away; False
        when it did."""
        deadline = time.monotonic() + seconds
        sock = self.connection
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or (until is not None and until.is_set()):
                return True
            readable, _, _ = select.select([sock], [], [], min(left, 0.01))
            if readable:
                try:
                    peek = sock.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT)
                except (BlockingIOError, ssl.SSLWantReadError):
                    peek = b"x"
                except (ConnectionError, OSError):
                    peek = b""
                if peek == b"":
                    STATE.log({"event": "abandoned", "client_port": self.client_port,
                               "path": request["path"], "method": request["method"]})
                    self.close_connection = True
                    return False
                time.sleep(min(left, 0.01))
