"""Shared pieces of the sign-in tests: one fake instance per class with a user whose name is
written in lower case, helpers to run `init` and read what it stored, and a program driven key by
key on a pseudo-terminal."""

import base64
import fcntl
import json
import os
import pty
import select
import subprocess
import termios
import time
import tomllib

from harness import KORVANE, FakeInstanceTest  # first: it puts tests/support on the path
from fake import header
from session_bus import SessionBus

SECRET = "pw-Qz7!unique-secret"
KEYCHAIN = "korvane-cli"
PASS_METHOD = "pass --method browser, basic, oauth, or bearer"
NEXT_HINT = "\nNext\n  korvane doctor\n  korvane incidents mine\n"
ALICE = {"sys_id": "a11ce000000000000000000000000001", "user_name": "alice",
         "name": "Alice Example", "first_name": "Alice", "last_name": "Example",
         "email": "alice@example.com", "active": "true"}


class Terminal:
    """The program with stdin and stderr (and stdout unless piped) on a pseudo-terminal, driven
    key by key. The terminal side stays open here, so its mode can be read after the exit."""

    def __init__(self, sandbox, *args, env=None, pipe_stdout=False):
        full_env = dict(sandbox.env)
        full_env["COLUMNS"] = "100"
        full_env.update(env or {})
        self.master, self.slave = pty.openpty()
        self.initial_mode = termios.tcgetattr(self.slave)
        self.process = subprocess.Popen(
            [KORVANE, *args], stdin=self.slave, stderr=self.slave,
            stdout=subprocess.PIPE if pipe_stdout else self.slave, env=full_env,
            cwd=sandbox.root, start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        self.screen = b""
        self.stdout = b""

    def _pump(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            chunk = os.read(self.master, 65536)
        except OSError:
            return False
        self.screen += chunk
        return bool(chunk)

    def expect(self, text, timeout=15):
        text = text.encode() if isinstance(text, str) else text
        deadline = time.monotonic() + timeout
        while text not in self.screen:
            if time.monotonic() > deadline:
                raise AssertionError("%r never appeared; screen: %r" % (text, self.screen))
            if not self._pump(0.1) and self.process.poll() is not None:
                raise AssertionError("exited before %r; screen: %r" % (text, self.screen))

    def send(self, keys):
        os.write(self.master, keys)

    def finish(self, timeout=30):
        deadline = time.monotonic() + timeout
        while self.process.poll() is None and time.monotonic() < deadline:
            self._pump(0.1)
        while self._pump(0.05):
            pass
        if self.process.stdout:
            self.stdout = self.process.stdout.read()
        code = self.process.wait(timeout=5)
        self.final_mode = termios.tcgetattr(self.slave)
        return code

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.process.stdout:
            self.process.stdout.close()
        if self.master is not None:
            os.close(self.master)
            os.close(self.slave)
            self.master = self.slave = None


class SignInTest(FakeInstanceTest):
    """A fresh sandbox per test; one fake instance per class, reset before every test."""

    def setUp(self):
        super().setUp()
        self.fake.add_records("sys_user", [ALICE])
        self.url = self.fake.base_url

    # --- helpers -------------------------------------------------------------------------------

    def init(self, *args, stdin=SECRET + "\n", command=("init",), env=None):
        data = stdin.encode() if isinstance(stdin, str) else stdin
        return self.run_korvane(*command, *args, stdin=data, env=env)

    def config(self):
        with open(self.sandbox.config_path, "rb") as f:
            return tomllib.load(f)

    def config_bytes(self):
        with open(self.sandbox.config_path, "rb") as f:
            return f.read()

    def no_config(self):
        self.assertFalse(os.path.exists(self.sandbox.config_path))

    def api_requests(self):
        return [r for r in self.fake.requests() if not r["path"].startswith("/__control")]

    def reported(self, result):
        """The message of the error report: a piped stdout makes it the JSON object."""
        last = result.err.splitlines()[-1]
        if last.startswith("{"):
            return json.loads(last)["error"]["message"]
        self.assertTrue(last.startswith("error: "), result.err)
        return last[len("error: "):]

    def basic_user_password(self, request):
        value = header(request, "Authorization")
        self.assertTrue(value.startswith("Basic "), value)
        return base64.b64decode(value[6:]).decode("utf-8")

    # --- a program on a terminal ----------------------------------------------------------------

    def terminal(self, *args, **kw):
        term = Terminal(self.sandbox, *args, **kw)
        self.addCleanup(term.kill)
        return term
