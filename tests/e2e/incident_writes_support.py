"""Shared pieces of the incident write, edit and watch tests: a sandbox signed in to one fake
instance, and a program run on a pseudo-terminal that is its controlling terminal, so that
Ctrl-C typed there reaches it as SIGINT."""

import base64
import fcntl
import json
import os
import pty
import select
import subprocess
import termios
import time
import urllib.request

import harness


class FakeBackedTest(harness.FakeInstanceTest):
    """One fake instance per test class, reset before every test; the sandbox's profile comes
    from the environment and signs in with Basic."""

    def setUp(self):
        super().setUp()
        self.sandbox.env.update({
            "KORVANE_INSTANCE": self.fake.base_url,
            "KORVANE_AUTH_TYPE": "basic",
            "KORVANE_USERNAME": "admin",
            "KORVANE_PASSWORD": "secret",
        })

    def read_only(self):
        self.sandbox.env["KORVANE_READ_ONLY"] = "true"

    def requests(self):
        return self.fake.requests()

    def methods(self):
        return [r["method"] for r in self.requests()]

    def writes(self):
        return [r for r in self.requests() if r["method"] != "GET"]

    def incident(self, number):
        """The stored incident, read around the program (the log is cleared afterwards)."""
        with_number = [r for r in self.all_incidents() if r["number"] == number]
        return with_number[0]

    def all_incidents(self):
        request = urllib.request.Request(
            self.fake.base_url + "/api/now/table/incident?sysparm_query=ORDERBYnumber"
            "&sysparm_exclude_reference_link=true",
            headers={"Authorization": "Basic " + base64.b64encode(b"admin:secret").decode()})
        with urllib.request.urlopen(request, timeout=10) as response:
            rows = json.loads(response.read())["result"]
        self.fake.clear_log()
        return rows

    def assert_error(self, result, code, message):
        self.assertEqual(result.code, code, result)
        self.assertEqual(json.loads(result.stderr)["error"]["message"], message)
        self.assertEqual(result.stdout, b"")


def query(entry):
    return dict(entry["query"])


class TerminalSession:
    """The program on a pseudo-terminal (stdin, stdout and, unless piped, stderr) that is the
    controlling terminal of its own session."""

    def __init__(self, args, env, cwd, stderr_tty=True, rows=40, columns=100):
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ,
                    rows.to_bytes(2, "little") + columns.to_bytes(2, "little") + bytes(4))
        self.err_r = None
        err_w = slave
        if not stderr_tty:
            self.err_r, err_w = os.pipe()
        self.proc = subprocess.Popen(
            [harness.KORVANE, *args], stdin=slave, stdout=slave, stderr=err_w, env=env,
            cwd=cwd, close_fds=True, start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        if self.err_r is not None:
            os.close(err_w)
        self.master_open = True
        self.output = bytearray()
        self.errors = bytearray()

    def _pump(self, timeout):
        """Reads what is ready; False once the terminal and the stderr pipe are both closed."""
        fds = [self.master] if self.master_open else []
        if self.err_r is not None:
            fds.append(self.err_r)
        if not fds:
            return False
        ready, _, _ = select.select(fds, [], [], timeout)
        for fd in ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:  # EIO: the last writer closed the terminal
                chunk = b""
            if fd == self.master:
                if chunk:
                    self.output += chunk
                else:
                    self.master_open = False
            elif chunk:
                self.errors += chunk
            else:
                os.close(self.err_r)
                self.err_r = None
        return True

    def wait_for(self, text, timeout=15.0):
        """Reads until `text` (bytes) has appeared on the terminal; True when it did."""
        deadline = time.monotonic() + timeout
        while text not in self.output and time.monotonic() < deadline and self._pump(0.05):
            pass
        return text in self.output

    def send(self, data):
        os.write(self.master, data)

    def finish(self, timeout=15.0):
        """Waits for the program to end, reading everything; returns its exit status."""
        deadline = time.monotonic() + timeout
        try:
            while time.monotonic() < deadline and self._pump(0.05):
                pass
            code = self.proc.wait(timeout=max(0.1, deadline - time.monotonic()))
        finally:
            self.close()
        return code

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for fd in (self.master, self.err_r):
            if fd is not None:
                try:
                    os.close(fd)
                except OSError:
                    pass
        self.master = None
        self.err_r = None

    @property
    def text(self):
        return self.output.decode("utf-8", "replace").replace("\r\n", "\n")
