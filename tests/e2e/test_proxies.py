"""The proxy variables the README names, read as it says: which one an `http://` instance goes
through, and which hosts NO_PROXY sends straight."""

import base64
import unittest

import harness
from hostile_peer import HostilePeer, ok_json


class ProxyVariables(harness.FakeInstanceTest):
    def run_list(self, proxy_env):
        env = {"KORVANE_INSTANCE": self.fake.base_url, "KORVANE_USERNAME": "admin",
               "KORVANE_PASSWORD": "pass1234word", **proxy_env}
        return self.run_korvane("incidents", "list", "--limit", "1", env=env)

    def test_which_variable_an_http_instance_reads(self):
        host = self.fake.base_url.split("//", 1)[1].split(":", 1)[0]
        port = self.fake.base_url.rsplit(":", 1)[1]
        with HostilePeer() as proxy:
            proxy.default = ok_json({"result": []})
            p = proxy.base_url
            cases = [
                ({"http_proxy": p}, True),
                # Upper case is refused for http, as a CGI program's environment may hold a
                # Proxy header that a client passed in.
                ({"HTTP_PROXY": p}, False),
                ({"https_proxy": p, "HTTPS_PROXY": p}, False),
                ({"ALL_PROXY": p}, True),
                ({"all_proxy": p}, True),
                ({"ALL_PROXY": p, "NO_PROXY": host}, False),
                ({"ALL_PROXY": p, "no_proxy": "example.com," + host}, False),
                ({"ALL_PROXY": p, "NO_PROXY": "*"}, False),
                ({"ALL_PROXY": p, "NO_PROXY": f"{host}:{port}"}, True),
            ]
            for env, proxied in cases:
                proxy.clear()
                self.fake.clear_log()
                r = self.run_list(env)
                self.assertEqual(r.code, 0, (env, r))
                through = [t for t in proxy.targets() if t.startswith(self.fake.base_url)]
                self.assertEqual((bool(through), bool(self.fake.requests())),
                                 (proxied, not proxied), env)

    def test_a_proxy_password_in_the_url_is_sent_to_the_proxy(self):
        with HostilePeer() as proxy:
            proxy.default = ok_json({"result": []})
            url = proxy.base_url.replace("http://", "http://agent:s3cret@")
            r = self.run_list({"http_proxy": url})
            self.assertEqual(r.code, 0, r)
            expected = b"\r\nProxy-Authorization: Basic " + base64.b64encode(b"agent:s3cret")
            self.assertTrue(any(expected + b"\r\n" in h + b"\r\n" for h in proxy.heads()),
                            proxy.heads())


if __name__ == "__main__":
    unittest.main()
