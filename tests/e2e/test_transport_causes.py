"""A request that cannot be sent says why, in the human report: a refused connection, a proxy that
refuses or wants credentials, a proxy that is down, a certificate the system does not trust. The
message itself, and the machine form, stay what they were."""

import json
import os
import tempfile

import harness
import tls_peer
from hostile_peer import HostilePeer, reply

PATH = "/api/now/table/incident"


def proxy(status_line):
    """A forward proxy that answers every request, CONNECT included, with one status line."""
    peer = HostilePeer()
    peer.default = reply("HTTP/1.1 " + status_line,
                         [("Proxy-Authenticate", 'Basic realm="p"'), ("Content-Length", "0")], b"")
    return peer


class TransportCauses(harness.SandboxTest):
    def setUp(self):
        super().setUp()
        self.env = {"KORVANE_USERNAME": "admin", "KORVANE_PASSWORD": "pw"}

    def assert_cause(self, instance, reason, env=None):
        """Runs `incidents list` against `instance`: the machine form is the plain sending error,
        the human form adds the cause on a line of its own."""
        env = {**self.env, "KORVANE_INSTANCE": instance, **(env or {})}
        piped = self.run_korvane("incidents", "list", env=env)
        self.assertEqual((piped.code, piped.stdout), (1, b""), piped)
        error = json.loads(piped.stderr)["error"]
        url = error["message"].removeprefix("HTTP error: error sending request for url (")
        self.assertTrue(url.startswith(instance + PATH + "?"), error)
        self.assertEqual(error, {"kind": "unexpected_error", "remediation": None,
                                 "message": "HTTP error: error sending request for url (%s" % url})
        # A terminal asks for display values: the same request but for its query.
        shown = self.run_tty("incidents", "list", env=env, stdin_tty=False, stderr_tty=False)
        self.assertEqual(shown.code, 1, shown)
        first, second = shown.err.splitlines()
        self.assertTrue(first.startswith("error: HTTP error: error sending request for url (%s%s?"
                                         % (instance, PATH)), shown)
        self.assertTrue(first.endswith(")"), shown)
        self.assertEqual(second, "reason: " + reason)
        self.assertTrue(shown.err.endswith("\n"), shown)

    def test_a_refused_connection(self):
        with harness.reserved_port() as refusing:
            self.assert_cause("http://127.0.0.1:%d" % refusing, "connection refused")

    def test_proxies_that_refuse_want_credentials_or_are_down(self):
        instance = "https://127.0.0.1:%d" % self.enterContext(harness.reserved_port())
        cases = [
            ("407 Proxy Authentication Required",
             "the proxy answered 407: it wants credentials that it did not get or refused"),
            ("403 Forbidden", "the proxy refused CONNECT to the server: it answered 403"),
        ]
        for status_line, reason in cases:
            for variable in ("https_proxy", "HTTPS_PROXY", "ALL_PROXY"):
                with self.subTest(status=status_line, variable=variable), \
                        proxy(status_line) as peer:
                    self.assert_cause(instance, reason, env={variable: peer.base_url})
                    self.assertEqual({head.split(b"\r\n", 1)[0].decode("latin-1")
                                      for head in peer.heads()},
                                     {"CONNECT %s HTTP/1.1" % instance.removeprefix("https://")})
        with harness.reserved_port() as refusing:
            self.assert_cause(instance, "could not connect to the proxy: connection refused",
                              env={"https_proxy": "http://127.0.0.1:%d" % refusing})

    def test_a_certificate_the_system_does_not_trust(self):
        directory = tempfile.mkdtemp(dir=self.sandbox.root)
        server = tls_peer.serve(os.path.join(directory, "pki"), "good")
        self.addCleanup(server.stop)
        self.assert_cause("https://127.0.0.1:%d" % server.port,
                          "the certificate's issuer is unknown: not in the system's trust store, "
                          "or the server leaves out an intermediate certificate")
