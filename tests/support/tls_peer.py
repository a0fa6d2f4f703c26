#!/usr/bin/env python3
"""TLS servers on loopback whose certificates or settings are wrong in one way each, made with
`openssl` at start, so that a client can be shown what each kind of TLS failure looks like.

  tls_peer.py --dir DIR [--port-file FILE]

DIR receives the certificates; DIR/ca.pem is the test root CA that a client may be told to trust.
One server listens for each mode below; once all listen, one line "MODE PORT" per mode is written
to FILE (atomically) or printed on stdout. Every connection is answered with one small HTTP reply
after its handshake; the process ends on SIGTERM or when its parent goes away.

Modes (every certificate is for 127.0.0.1 and localhost unless said otherwise):
  good                  a certificate issued by the root CA
  expired               issued by the root CA, expired a day ago
  not-yet-valid         issued by the root CA, valid from tomorrow
  misnamed              issued by the root CA for elsewhere.example only
  missing-intermediate  issued by an intermediate CA that the server does not send
  unknown-issuer        issued by a CA that is not the root CA
  self-signed           a certificate that signs itself
  tls1.0                a good certificate, but the server speaks only TLS 1.0
  client-certificate    a good certificate, and the server requires a client certificate

Used as a module too: `make_pki(directory)` and `serve(directory, mode)` (a started server whose
`port` attribute is set), so that an end-to-end test can run one in its own process.
"""

import argparse
import os
import socket
import ssl
import subprocess
import sys
import threading
import time

# Run as a program from the source tree, this file's directory is the first on the path: its
# sibling is found there, and no bytecode of it is left beside it.
sys.dont_write_bytecode = True
from http_head import read_head  # noqa: E402

MODES = ("good", "expired", "not-yet-valid", "misnamed", "missing-intermediate", "unknown-issuer",
         "self-signed", "tls1.0", "client-certificate")

_QUIET = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
_KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
_SERVER_EXT = ("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
               "extendedKeyUsage=serverAuth\nsubjectAltName=%s\n")
_CA_EXT = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
_LOOPBACK_NAMES = "DNS:localhost,IP:127.0.0.1"


def _path(directory, name):
    return os.path.join(directory, name)


def _self_signed(directory, name, subject, extensions):
    extension_args = [arg for line in extensions.strip().splitlines() for arg in ("-addext", line)]
    subprocess.run(["openssl", "req", "-x509", *_KEY, "-keyout", _path(directory, name + ".key"),
                    "-out", _path(directory, name + ".pem"), "-days", "2", "-subj", subject,
                    *extension_args], **_QUIET)


def _issue(directory, name, issuer, extensions, start="-1d", end="+2d"):
    """A certificate `name` signed by `issuer`, valid from `start` to `end` (relative days, as
    "+2d" or "-1d"), through `openssl ca`, the one tool here that sets both dates."""
    csr = _path(directory, name + ".csr")
    subprocess.run(["openssl", "req", "-new", *_KEY, "-keyout", _path(directory, name + ".key"),
                    "-out", csr, "-subj", "/CN=" + name], **_QUIET)
    ca_dir = _path(directory, "ca-" + name)
    os.makedirs(ca_dir, exist_ok=True)
    open(_path(ca_dir, "index.txt"), "w").close()
    config = _path(ca_dir, "ca.cnf")
    with open(config, "w") as f:
        f.write("[ca]\ndefault_ca=test\n[test]\n"
                "dir=%s\ndatabase=$dir/index.txt\nnew_certs_dir=$dir\nserial=$dir/serial\n"
                "default_md=sha256\npolicy=any\nunique_subject=no\ncopy_extensions=none\n"
                "[any]\ncommonName=supplied\n[ext]\n%s" % (ca_dir, extensions))
    with open(_path(ca_dir, "serial"), "w") as f:
        f.write("%016X\n" % (time.time_ns() & 0xFFFFFFFFFFFF))
    subprocess.run(["openssl", "ca", "-batch", "-config", config, "-extensions", "ext",
                    "-cert", _path(directory, issuer + ".pem"),
                    "-keyfile", _path(directory, issuer + ".key"),
                    "-startdate", _date(start), "-enddate", _date(end),
                    "-in", csr, "-out", _path(directory, name + ".pem"), "-notext"], **_QUIET)


def _date(relative):
    days = int(relative[:-1])
    return time.strftime("%Y%m%d%H%M%SZ", time.gmtime(time.time() + days * 86400))


def make_pki(directory):
    """Every certificate the modes use, made once in `directory`."""
    os.makedirs(directory, exist_ok=True)
    if os.path.exists(_path(directory, "done")):
        return
    _self_signed(directory, "ca", "/CN=Korvane Test Root", _CA_EXT)
    _self_signed(directory, "other-ca", "/CN=Korvane Other Root", _CA_EXT)
    _issue(directory, "intermediate", "ca", _CA_EXT)
    loopback = _SERVER_EXT % _LOOPBACK_NAMES
    _issue(directory, "good", "ca", loopback)
    _issue(directory, "expired", "ca", loopback, start="-3d", end="-1d")
    _issue(directory, "not-yet-valid", "ca", loopback, start="+1d", end="+3d")
    _issue(directory, "misnamed", "ca", _SERVER_EXT % "DNS:elsewhere.example")
    _issue(directory, "missing-intermediate", "intermediate", loopback)
    _issue(directory, "unknown-issuer", "other-ca", loopback)
    _self_signed(directory, "self-signed", "/CN=localhost",
                 "basicConstraints=CA:FALSE\nsubjectAltName=" + _LOOPBACK_NAMES + "\n")
    open(_path(directory, "done"), "w").close()


def _context(directory, mode):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    certificate = {"tls1.0": "good", "client-certificate": "good"}.get(mode, mode)
    context.load_cert_chain(_path(directory, certificate + ".pem"),
                            _path(directory, certificate + ".key"))
    if mode == "tls1.0":
        # The library's own floor is higher than the old versions that this mode serves.
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
        context.minimum_version = ssl.TLSVersion.TLSv1
        context.maximum_version = ssl.TLSVersion.TLSv1
    if mode == "client-certificate":
        context.verify_mode = ssl.CERT_REQUIRED
        context.load_verify_locations(_path(directory, "ca.pem"))
    return context


class Server:
    """A started server for one mode; `port` is where it listens."""

    def __init__(self, directory, mode):
        self._context = _context(directory, mode)
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def stop(self):
        try:
            self._listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._listener.close()
        self._thread.join(timeout=10)

    def _serve(self):
        while True:
            try:
                connection, _ = self._listener.accept()
            except OSError:
                return
            threading.Thread(target=self._answer, args=(connection,), daemon=True).start()

    def _answer(self, connection):
        connection.settimeout(10)
        tls = self._context.wrap_socket(connection, server_side=True,
                                        do_handshake_on_connect=False)
        try:
            tls.do_handshake()
            if read_head(tls) is None:
                return
            tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                        b"Content-Length: 13\r\nConnection: close\r\n\r\n{\"result\":[]}")
        except ssl.SSLError:
            # A refused handshake is what the modes are for. Its alert must reach the client:
            # closing with the client's request still unread would reset the connection and
            # could drop the alert before the client reads it.
            self._drain(tls)
        except OSError:
            pass
        finally:
            tls.close()

    @staticmethod
    def _drain(tls):
        raw = socket.socket(fileno=os.dup(tls.fileno()))
        try:
            raw.settimeout(10)
            while raw.recv(65536):
                pass
        except OSError:
            pass
        finally:
            raw.close()


def serve(directory, mode):
    make_pki(directory)
    return Server(directory, mode)


def _watch_parent():
    parent = os.getppid()
    while True:
        time.sleep(0.5)
        if os.getppid() != parent:
            os._exit(0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dir", required=True)
    parser.add_argument("--port-file")
    args = parser.parse_args()
    servers = [(mode, serve(args.dir, mode)) for mode in MODES]
    threading.Thread(target=_watch_parent, daemon=True).start()
    text = "".join("%s %d\n" % (mode, server.port) for mode, server in servers)
    if args.port_file:
        with open(args.port_file + ".tmp", "w") as f:
            f.write(text)
        os.replace(args.port_file + ".tmp", args.port_file)
    else:
        sys.stdout.write(text)
        sys.stdout.flush()
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
