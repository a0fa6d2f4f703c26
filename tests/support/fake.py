"""Start, script and read the fake platform instance from Python end-to-end tests.

    from fake import FakeInstance

    with FakeInstance() as fake:               # or FakeInstance(tls=True, incidents=2500)
        fake.script({"path": "/api/now/table/incident", "error": {"message": "M"}, "status": 500})
        run_korvane(..., env={"KORVANE_INSTANCE": fake.base_url, ...})
        requests = fake.requests()            # the logged requests, oldest first

The control interface and the rules are documented at the top of fake_instance.py.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_instance.py")


class FakeInstance:
    def __init__(self, incidents=None, tls=False, rules=None):
        self.incidents = incidents
        self.tls = tls
        self.rules = rules
        self.process = None
        self.directory = None
        self.port = None
        self.control_port = None

    # --- life cycle ----------------------------------------------------------------------------

    def start(self, timeout=20.0):
        self.directory = tempfile.mkdtemp(prefix="korvane-fake-")
        self.log_path = os.path.join(self.directory, "requests.jsonl")
        port_file = os.path.join(self.directory, "port")
        command = [sys.executable, SERVER, "--port-file", port_file, "--log", self.log_path]
        if self.incidents is not None:
            command += ["--incidents", str(self.incidents)]
        if self.tls:
            command += ["--tls-dir", os.path.join(self.directory, "tls")]
        if self.rules:
            rules_path = os.path.join(self.directory, "rules.json")
            with open(rules_path, "w", encoding="utf-8") as f:
                json.dump(self.rules, f)
            command += ["--rules", rules_path]
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + timeout
        while not os.path.exists(port_file):
            if self.process.poll() is not None:
                raise RuntimeError("fake instance exited with %d" % self.process.returncode)
            if time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("fake instance did not start")
            time.sleep(0.02)
        with open(port_file, encoding="utf-8") as f:
            self.port, self.control_port = (int(line) for line in f.read().split())
        return self

    def stop(self):
        if self.process is not None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            self.process = None
        if self.directory:
            shutil.rmtree(self.directory, ignore_errors=True)
            self.directory = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # --- addresses -----------------------------------------------------------------------------

    @property
    def base_url(self):
        """The instance URL: http(s)://127.0.0.1:PORT (no trailing slash)."""
        return "%s://127.0.0.1:%d" % ("https" if self.tls else "http", self.port)

    @property
    def localhost_url(self):
        """The same server under another host name, for cross-host redirects."""
        return "%s://localhost:%d" % ("https" if self.tls else "http", self.port)

    @property
    def ca_file(self):
        """The throwaway CA that signed the server certificate (TLS mode only)."""
        return os.path.join(self.directory, "tls", "ca.pem") if self.tls else None

    # --- control -------------------------------------------------------------------------------

    def control(self, path, payload=None):
        data = json.dumps(payload).encode("utf-8") if payload is not None else b""
        request = urllib.request.Request(
            "http://127.0.0.1:%d/__control/%s" % (self.control_port, path), data=data,
            method="POST" if path != "state" else "GET",
            headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as response:
            return json.loads(response.read().decode("utf-8"))

    def script(self, *rules):
        """Appends rules (dicts) to the server's script."""
        return self.control("rules", list(rules))

    def reset(self):
        return self.control("reset", {})

    def clear_log(self):
        return self.control("clear-log", {})

    def release(self, name):
        """Lets the answers held under `name` (a rule's "hold") go, and any that come later."""
        return self.control("release", {"name": name})

    def set_count(self, table, count):
        return self.control("count", {"table": table, "count": count})

    def set_auth(self, **auth):
        """For example set_auth(mode="strict", basic={"admin": "secret"})."""
        return self.control("auth", auth)

    def add_records(self, table, records):
        return self.control("records", {"table": table, "records": records})

    def oauth(self, **settings):
        """The OAuth endpoints' behaviour, for example oauth(expires_in=None, deny="access_denied");
        see fake_instance.py."""
        return self.control("oauth", settings)

    # --- the log -------------------------------------------------------------------------------

    def entries(self):
        """Every log entry (requests and connection events), oldest first."""
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def requests(self, path=None):
        """The logged requests, optionally only those to one path."""
        return [e for e in self.entries() if e.get("event") == "request"
                and (path is None or e["path"] == path)]

    def wait_for(self, predicate, timeout=5.0):
        """Waits until some log entry satisfies the predicate; returns it (or None)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for entry in self.entries():
                if predicate(entry):
                    return entry
            time.sleep(0.02)
        return None


def header(entry, name):
    """The value of a header of a logged request (case-insensitive name), or None."""
    for key, value in entry["headers"]:
        if key.lower() == name.lower():
            return value
    return None
