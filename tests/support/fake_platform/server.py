"""The server: one HTTP/1.1 handler made of the pieces, its dispatcher and responses, the two
listening sockets (API and control), TLS and main().
"""

import argparse
import http.server
import json
import os
import random
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

from .attachments import AttachmentApi
from .auth import LOGIN_PAGES, Auth
from .browser_login import BROWSER_LOGIN_PATHS, browser_login_page, browser_token_refused
from .control import Control
from .oauth import oauth_answer
from .rules import Rules
from .spool import SPOOL_CHUNK, SPOOL_THRESHOLD, IncompleteBody, SpooledBody, file_sha256, \
    file_size, spool_body
from .state import STATE, error_body
from .tables import TableApi


class Handler(Auth, TableApi, AttachmentApi, Rules, Control, http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KorvaneFake/1.0"
    sys_version = ""
    control_only = False

    def version_string(self):
        return self.server_version

    def log_message(self, *args):  # quiet: the JSON log is the record
        pass

    def setup(self):
        super().setup()
        self.client_port = self.client_address[1]
        if not self.control_only:
            STATE.log({"event": "connect", "client_port": self.client_port})

    def finish(self):
        try:
            super().finish()
        finally:
            if not self.control_only:
                STATE.log({"event": "disconnect", "client_port": self.client_port})

    def handle(self):
        try:
            super().handle()
        except ssl.SSLError as e:
            STATE.log({"event": "tls_error", "client_port": self.client_port, "error": str(e)})
        except (ConnectionError, TimeoutError):
            pass

    # Every method goes through one dispatcher.
    def do_GET(self): self.dispatch()
    def do_POST(self): self.dispatch()
    def do_PUT(self): self.dispatch()
    def do_PATCH(self): self.dispatch()
    def do_DELETE(self): self.dispatch()
    def do_HEAD(self): self.dispatch()

    def read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            chunks = []
            while True:
                line = self.rfile.readline().strip()
                size = int(line.split(b";")[0], 16) if line else 0
                if size == 0:
                    while self.rfile.readline().strip():
                        pass
                    break
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
            return b"".join(chunks)
        length = int(self.headers.get("Content-Length") or 0)
        if length > SPOOL_THRESHOLD:
            return spool_body(self.rfile, length, STATE.spool_dir)
        body = self.rfile.read(length) if length else b""
        if len(body) < length:
            raise IncompleteBody()
        return body

    def dispatch(self):
        split = urllib.parse.urlsplit(self.path)
        path, raw_query = split.path, split.query
        if not (path.startswith("/__control/") or self.control_only):
            self.hold_body(path)
        try:
            body = self.read_body()
        except IncompleteBody:
            STATE.log({"event": "incomplete_body", "client_port": self.client_port,
                       "method": self.command, "path": path})
            self.close_connection = True
            return
        query = urllib.parse.parse_qsl(raw_query, keep_blank_values=True)
        if path.startswith("/__control/") or self.control_only:
            if isinstance(body, SpooledBody):  # a large script, such as a rule with a wide page
                content = body.read_all()
                body.discard()
                body = content
            return self.control(path, body)
        spooled = isinstance(body, SpooledBody)
        entry = {
            "event": "request", "method": self.command, "path": path, "raw_query": raw_query,
            "query": [[k, v] for k, v in query], "headers": [[k, v] for k, v in self.headers.items()],
            "body": "" if spooled else body.decode("utf-8", "replace"),
            "body_size": file_size(body), "body_sha256": file_sha256(body),
            "client_port": self.client_port, "tls": STATE.tls}
        if spooled:
            entry["body_spooled"] = True
            # Only an upload keeps its spool file; anything else reads its body as usual.
            if not (self.command == "POST" and path == "/api/now/attachment/file"):
                content = body.read_all()
                body.discard()
                body = content
        STATE.log(entry)
        request = {"method": self.command, "path": path, "query": query, "raw_query": raw_query,
                   "body": body, "headers": self.headers}
        rule = self.match_rule(request)
        extra_headers = []
        if rule is not None:
            outcome = self.apply_rule(rule, request, extra_headers)
            if outcome != "pass":
                if isinstance(body, SpooledBody):
                    body.discard()
                return
        status, headers, payload = self.answer(request)
        self.respond(status, headers + extra_headers, payload)

    def respond(self, status, headers, payload):
        if isinstance(payload, SpooledBody):
            return self.respond_file(status, headers, payload)
        if isinstance(payload, (dict, list)):
            payload = json.dumps(payload).encode("utf-8")
        elif isinstance(payload, str):
            payload = payload.encode("utf-8")
        self.send_response(status)
        names = {name.lower() for name, _ in headers}
        for name, value in headers:
            self.send_header(name, value)
        if payload and "content-type" not in names:
            self.send_header("Content-Type", "application/json;charset=UTF-8")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(payload)

    def respond_file(self, status, headers, spooled):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(spooled.size))
        self.end_headers()
        if self.command == "HEAD":
            return
        self.wfile.flush()
        with open(spooled.path, "rb") as f:
            if STATE.tls:
                while True:
                    chunk = f.read(SPOOL_CHUNK)
                    if not chunk:
                        break
                    self.wfile.write(chunk)
            else:
                self.connection.sendfile(f)

    def answer(self, request):
        with STATE.lock:
            if STATE.browser_login is not None and request["path"] in BROWSER_LOGIN_PATHS:
                return browser_login_page(self, request)
            if browser_token_refused(self):
                return 401, [], error_body("User Not Authenticated", "Required to provide Auth information")
            oauth = oauth_answer(request)
            if oauth is not None:
                return oauth
            user = self.authenticate()
            if request["path"] in LOGIN_PAGES:
                return self.login_page(request, user)
            if user is None:
                return 401, [], error_body("Authentication required", "Sign in to use this interface")
            self.user_name = user
            path = request["path"]
            headers = [("X-Is-Logged-In", "true")]
            if path.startswith("/api/now/table/"):
                status, extra, payload = self.table_api(request, path[len("/api/now/table/"):])
            elif path == "/api/now/attachment" or path.startswith("/api/now/attachment/"):
                status, extra, payload = self.attachment_api(request, path[len("/api/now/attachment"):])
            else:
                status, extra, payload = 404, [], error_body("No such resource")
            return status, headers + extra, payload


class ControlHandler(Handler):
    control_only = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # a client that goes away mid-answer is part of the tests


def make_certificates(directory):
    os.makedirs(directory, exist_ok=True)
    ca, key, cert = (os.path.join(directory, n) for n in ("ca.pem", "server.key", "server.pem"))
    if all(os.path.exists(p) for p in (ca, key, cert)):
        return cert, key
    ca_key = os.path.join(directory, "ca.key")
    csr = os.path.join(directory, "server.csr")
    ext = os.path.join(directory, "server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    subprocess.run(["openssl", "req", "-x509", *curve, "-keyout", ca_key, "-out", ca, "-days", "2",
                    "-subj", "/CN=Korvane Test CA",
                    "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign"], **quiet)
    subprocess.run(["openssl", "req", "-new", *curve, "-keyout", key, "-out", csr,
                    "-subj", "/CN=localhost"], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key,
                    "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", ext], **quiet)
    return cert, key


def watch_parent():
    parent = os.getppid()
    while True:
        time.sleep(0.5)
        if os.getppid() != parent:
            os._exit(0)


def main():
    parser = argparse.ArgumentParser(description="Fake Korvane platform instance")
    parser.add_argument("--port-file")
    parser.add_argument("--log")
    parser.add_argument("--incidents", type=int, default=300)
    parser.add_argument("--tls-dir")
    parser.add_argument("--rules")
    parser.add_argument("--seed", type=int, default=0)
    args = parser.parse_args()
    random.seed(args.seed)
    STATE.open(args)

    api = Server(("127.0.0.1", 0), Handler)
    if args.tls_dir:
        cert, key = make_certificates(args.tls_dir)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        # The handshake runs in the connection's own thread, so a refused handshake cannot
        # block the accept loop.
        api.socket = context.wrap_socket(api.socket, server_side=True, do_handshake_on_connect=False)
    control = Server(("127.0.0.1", 0), ControlHandler)
    STATE.port = api.server_address[1]
    STATE.control_port = control.server_address[1]

    threading.Thread(target=control.serve_forever, daemon=True).start()
    threading.Thread(target=watch_parent, daemon=True).start()
    text = "%d\n%d\n" % (STATE.port, STATE.control_port)
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(text)
        os.replace(tmp, args.port_file)
    else:
        sys.stdout.write(text)
        sys.stdout.flush()
    try:
        api.serve_forever()
    except KeyboardInterrupt:
        pass
