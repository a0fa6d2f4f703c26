#!/usr/bin/env python3
"""A scripted stand-in for a browser, for the sign-in tests (Python 3 standard library only).

Started as a Chromium (with --remote-debugging-pipe) it speaks the DevTools protocol on
descriptors 3 (commands) and 4 (replies), NUL-terminated. Started as a Firefox (with
--remote-debugging-port=0 --profile DIR) it writes DIR/WebDriverBiDiServer.json and speaks
WebDriver BiDi over a WebSocket on 127.0.0.1.

FAKE_BROWSER_SCENARIO names a JSON file (all members optional):
  "steps": [{"targets": [...], "contexts": [...], "cookies": [...], "token": "..."}, ...]
      what the browser shows; each Target.getTargets / browsingContext.getTree moves to the next
      step (the last one stays). "cookies" are in the protocol's own shape; no "token" means the
      evaluation throws.
  "attach_without_session": true   Target.attachToTarget answers without a sessionId
  "unknown": ["method", ...]        answered with the error "unknown command"
  "errors": {"method": {...}}       answered with that error value (and "message": "m")
  "event_before_reply": true        an event (and for BiDi a binary frame) precedes each reply
  "split_replies": true             each pipe reply is written in two pieces
  "exit_after_commands": N          exit (status 3) on receiving command N, without answering
  "exit_after_polls": N             exit (status 3) after answering the N-th tree/targets query
  "hang_on": "method"               never answer that method
  "ignore_sigterm": true            ignore SIGTERM, and start a helper that ignores it too
  "server_file": [{"after_ms": 0, "content": "..."}]   what the BiDi server file holds, in
      turn; "{port}" stands for the WebSocket port (default: ws_host and ws_port at once)
  "listen": false                   no WebSocket server at all
FAKE_BROWSER_LOG names a file that gets one JSON line per event: {"start": {"argv", "env_keys",
"fds", "user_js"}}, {"command": message}, {"sigterm": true}.
"""

import base64
import hashlib
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

SCENARIO = {}
LOG_LOCK = threading.Lock()
COUNTS = {"commands": 0, "polls": 0}


def log(entry):
    path = os.environ.get("FAKE_BROWSER_LOG")
    if not path:
        return
    with LOG_LOCK, open(path, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry) + "\n")


def step():
    steps = SCENARIO.get("steps") or [{}]
    return steps[min(max(COUNTS["polls"] - 1, 0), len(steps) - 1)]


def count_command(message):
    log({"command": message})
    COUNTS["commands"] += 1
    if COUNTS["commands"] == SCENARIO.get("exit_after_commands"):
        os._exit(3)


def after_poll():
    if COUNTS["polls"] == SCENARIO.get("exit_after_polls"):
        os._exit(3)


def error_reply(message):
    method = message.get("method")
    if method in SCENARIO.get("unknown", []):
        return {"error": "unknown command", "message": "%s is not known" % method}
    if method in SCENARIO.get("errors", {}):
        return {"error": SCENARIO["errors"][method], "message": "m"}
    return None


# --- DevTools over the pipe ----------------------------------------------------------------------

def cdp_result(message):
    method = message.get("method")
    if method == "Target.getTargets":
        COUNTS["polls"] += 1
        return {"targetInfos": step().get("targets", [])}
    if method == "Target.attachToTarget":
        if SCENARIO.get("attach_without_session"):
            return {}
        return {"sessionId": "S-%d" % COUNTS["commands"]}
    if method == "Network.getCookies":
        return {"cookies": step().get("cookies", [])}
    if method == "Runtime.evaluate":
        if "token" not in step():
            return {"result": {"type": "object", "subtype": "error"},
                    "exceptionDetails": {"text": "Uncaught"}}
        return {"result": {"type": "string", "value": step()["token"]}}
    if method == "Target.detachFromTarget":
        return {}
    return None


def run_pipe():
    commands = os.fdopen(3, "rb", buffering=0)
    replies = 4
    buffer = b""

    def send(obj):
        data = json.dumps(obj).encode() + b"\0"
        if SCENARIO.get("split_replies"):
            half = len(data) // 2
            os.write(replies, data[:half])
            time.sleep(0.05)
            os.write(replies, data[half:])
        else:
            os.write(replies, data)

    while True:
        while b"\0" not in buffer:
            chunk = commands.read(4096)
            if not chunk:
                return
            buffer += chunk
        raw, buffer = buffer.split(b"\0", 1)
        message = json.loads(raw)
        count_command(message)
        if message.get("method") == SCENARIO.get("hang_on"):
            continue
        if SCENARIO.get("event_before_reply"):
            send({"method": "Target.targetInfoChanged", "params": {"targetInfo": {}}})
        reply = {"id": message["id"]}
        error = error_reply(message)
        if error is not None:
            reply.update(error)
        else:
            result = cdp_result(message)
            if result is None:
                reply["error"] = {"code": -32601, "message": "'%s' wasn't found" % message["method"]}
            else:
                reply["result"] = result
        if "sessionId" in message:
            reply["sessionId"] = message["sessionId"]
        send(reply)
        if message.get("method") == "Target.getTargets":
            after_poll()


# --- WebDriver BiDi over a WebSocket -------------------------------------------------------------

def ws_frame(opcode, payload):
    head = bytes([0x80 | opcode])
    n = len(payload)
    if n < 126:
        head += bytes([n])
    elif n < 65536:
        head += bytes([126]) + struct.pack("!H", n)
    else:
        head += bytes([127]) + struct.pack("!Q", n)
    return head + payload


def ws_read(conn):
    def exact(n):
        data = b""
        while len(data) < n:
            chunk = conn.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data
    first, second = exact(2)
    opcode = first & 0x0F
    n = second & 0x7F
    if n == 126:
        n = struct.unpack("!H", exact(2))[0]
    elif n == 127:
        n = struct.unpack("!Q", exact(8))[0]
    mask = exact(4) if second & 0x80 else b"\0\0\0\0"
    payload = bytes(b ^ mask[i % 4] for i, b in enumerate(exact(n)))
    return opcode, payload


def bidi_result(message):
    method = message.get("method")
    if method == "session.new":
        return {"sessionId": "fake-session", "capabilities": {}}
    if method == "browsingContext.getTree":
        COUNTS["polls"] += 1
        return {"contexts": step().get("contexts", [])}
    if method == "storage.getCookies":
        return {"cookies": step().get("cookies", []), "partitionKey": {}}
    if method == "script.evaluate":
        if "token" not in step():
            return {"type": "exception", "exceptionDetails": {"text": "Uncaught"}, "realm": "r"}
        return {"type": "success", "result": {"type": "string", "value": step()["token"]},
                "realm": "r"}
    if method == "browser.close":
        return {}
    return None


def serve_websocket(conn):
    request = b""
    while b"\r\n\r\n" not in request:
        chunk = conn.recv(4096)
        if not chunk:
            return
        request += chunk
    lines = request.decode("latin-1").split("\r\n")
    headers = {k.strip().lower(): v.strip() for k, _, v in (l.partition(":") for l in lines[1:] if l)}
    log({"handshake": {"path": lines[0].split(" ")[1], "headers": headers}})
    # Like Firefox: a page's Origin is refused, and only a loopback Host is served.
    if "origin" in headers or not headers.get("host", "").startswith("127.0.0.1:"):
        conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
        return
    accept = base64.b64encode(hashlib.sha1(
        (headers["sec-websocket-key"] + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())
    conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                 b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    while True:
        try:
            opcode, payload = ws_read(conn)
        except (EOFError, OSError):
            return
        if opcode == 8:
            return
        if opcode != 1:
            continue
        message = json.loads(payload)
        count_command(message)
        if message.get("method") == SCENARIO.get("hang_on"):
            continue
        if SCENARIO.get("event_before_reply"):
            conn.sendall(ws_frame(2, b"\x00\x01"))
            conn.sendall(ws_frame(1, json.dumps({"type": "event", "method": "browsingContext.load",
                                                 "params": {}}).encode()))
        reply = {"id": message["id"]}
        error = error_reply(message)
        result = None if error else bidi_result(message)
        if error is not None:
            reply.update({"type": "error"}, **error)
        elif result is None:
            reply.update({"type": "error", "error": "unknown command", "message": "no such method"})
        else:
            reply.update({"type": "success", "result": result})
        conn.sendall(ws_frame(1, json.dumps(reply).encode()))
        if message.get("method") == "browsingContext.getTree":
            after_poll()
        if message.get("method") == "browser.close":
            os._exit(0)


def run_bidi(profile):
    port = 0
    if SCENARIO.get("listen", True):
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen(4)
        port = server.getsockname()[1]

        def accept_loop():
            while True:
                conn, _ = server.accept()
                threading.Thread(target=serve_websocket, args=(conn,), daemon=True).start()
        threading.Thread(target=accept_loop, daemon=True).start()
    else:
        # A port on which nothing listens: held, never listened on, so that nothing else on the
        # machine is given it while the browser lives.
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    writes = SCENARIO.get("server_file") or [
        {"after_ms": 0, "content": '{"ws_host": "127.0.0.1", "ws_port": {port}}'}]
    start = time.monotonic()
    target = os.path.join(profile, "WebDriverBiDiServer.json")
    for write in writes:
        time.sleep(max(0, start + write.get("after_ms", 0) / 1000 - time.monotonic()))
        with open(target + ".part", "w") as f:
            f.write(write["content"].replace("{port}", str(port)))
        os.replace(target + ".part", target)
    while True:
        time.sleep(3600)


def main():
    global SCENARIO
    if os.environ.get("FAKE_BROWSER_SCENARIO"):
        with open(os.environ["FAKE_BROWSER_SCENARIO"], encoding="utf-8") as f:
            SCENARIO = json.load(f)
    args = sys.argv[1:]
    profile = args[args.index("--profile") + 1] if "--profile" in args else None
    user_js = None
    if profile and os.path.exists(os.path.join(profile, "user.js")):
        with open(os.path.join(profile, "user.js"), encoding="utf-8") as f:
            user_js = f.read()
    log({"start": {"argv": sys.argv, "env_keys": sorted(os.environ), "pid": os.getpid(),
                   "pgid": os.getpgid(0), "fds": sorted(int(n) for n in os.listdir("/proc/self/fd")),
                   "user_js": user_js, "tmpdir": os.environ.get("TMPDIR")}})

    def on_term(*_):
        log({"sigterm": True})
        if not SCENARIO.get("ignore_sigterm"):
            os._exit(0)
    signal.signal(signal.SIGTERM, on_term)
    if SCENARIO.get("ignore_sigterm"):
        helper = subprocess.Popen([sys.executable, "-c",
                                   "import signal, time\n"
                                   "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                                   "time.sleep(600)\n"])
        log({"helper": helper.pid})
    if "--remote-debugging-pipe" in args:
        run_pipe()
    elif profile:
        run_bidi(profile)


if __name__ == "__main__":
    main()
