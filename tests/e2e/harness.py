"""Helpers for the end-to-end tests: run the built programs in an isolated environment, with
stdout piped or on a pseudo-terminal."""

import contextlib
import fcntl
import json
import os
import pty
import re
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

KORVANE = os.environ.get("KORVANE_BIN", "korvane")
KORVANE_CLI = os.environ.get("KORVANE_CLI_BIN", "korvane-cli")

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

_DROPPED = ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
            "no_proxy", "NO_PROXY", "NO_COLOR", "COLUMNS")


# What a sanitizer prints when it finds a fault; no run of the programs may print it.
_SANITIZER_REPORTS = (b"ERROR: LeakSanitizer", b"ERROR: AddressSanitizer", b": runtime error: ")


# LeakSanitizer's own failure at exit, when its tracer could not stop the process to look (it
# crashes now and then on a loaded machine): no finding about the program, so its lines are not
# the program's stderr. A leak it does find is still a report (above).
_LEAK_CHECK_FAILURE = re.compile(
    rb"^(?:Tracer caught signal \d+: [^\n]*|==\d+==LeakSanitizer has encountered a fatal error\."
    rb"|==\d+==HINT: [^\n]*)\n", re.M)


# The end of the yes/no question, which the program writes once it reads keys one by one.
_YES_NO_QUESTION = re.compile(rb"\[(?:y/N|Y/n)\] ")


class Result:
    def __init__(self, code, stdout, stderr):
        self.code = code
        self.stdout = stdout
        self.stderr = _LEAK_CHECK_FAILURE.sub(b"", stderr)
        for marker in _SANITIZER_REPORTS:
            if marker in stdout or marker in stderr:
                raise AssertionError(f"sanitizer report from the program: {self!r}")

    @property
    def out(self):
        return self.stdout.decode("utf-8", "replace")

    @property
    def err(self):
        return self.stderr.decode("utf-8", "replace")

    def __repr__(self):
        return f"Result(code={self.code}, stdout={self.stdout!r}, stderr={self.stderr!r})"


class Sandbox:
    """A throwaway HOME with configuration and cache directories, and an environment that
    reaches neither the user's files nor a proxy."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="korvane-e2e-")
        self.home = os.path.join(self.root, "home")
        self.config_dir = os.path.join(self.root, "config")
        self.cache_dir = os.path.join(self.root, "cache")
        self.tmp = os.path.join(self.root, "tmp")
        for d in (self.home, self.config_dir, self.cache_dir, self.tmp):
            os.makedirs(d)
        self.user_program = None  # set by `hand_to`
        self.env = {k: v for k, v in os.environ.items()
                    if k not in _DROPPED and not k.startswith("KORVANE_")}
        self.env.update({
            "HOME": self.home,
            "KORVANE_CONFIG_DIR": self.config_dir,
            "KORVANE_CACHE_DIR": self.cache_dir,
            "TMPDIR": self.tmp,
            # No Secret Service in the sandbox unless a test starts one.
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.root, "no-bus"),
            # Leaks fail the run: LeakSanitizer reports at exit and changes the exit code. It
            # does not keep its own list of the modules' dynamic thread-local blocks: on a loaded
            # machine it now and then listed one with a range that is no memory, and its tracer
            # crashed reading it ("Tracer caught signal 11"), ending a clean run with status 1.
            # The blocks are heap memory reached from the thread's own data, scanned anyway.
            "ASAN_OPTIONS": "detect_leaks=1:intercept_tls_get_addr=0",
        })

    @property
    def config_path(self):
        return os.path.join(self.config_dir, "config.toml")

    def write_config(self, text):
        with open(self.config_path, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(self.config_path, 0o600)

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def hand_to(self, uid, opened=(), owned=()):
        """Readies the sandbox for runs as the ordinary user `uid` (the tests run as root, whom
        file modes do not stop): its root and the directories `opened` open to every user, its
        home, cache and temporary directories and the paths `owned` that user's. Returns the
        program's path for that user (see `program_for_user`), which `run_as` runs."""
        for path in (self.root, *opened):
            os.chmod(path, 0o755)
        for path in (self.home, self.cache_dir, self.tmp, *owned):
            os.chown(path, uid, uid)
        self.user_program = program_for_user(os.path.join(self.root, "bin"))
        return self.user_program

    def run_as(self, uid, *args, program=None, **kw):
        """`run` as the user `uid`, of the program `hand_to` returned (or of `program`)."""
        command = as_user(uid, program or self.user_program, *args)
        return self.run(*command[1:], program=command[0], **kw)

    def run(self, *args, env=None, stdin=b"", program=None, timeout=60, cwd=None, umask=None):
        """Runs with stdout and stderr piped (and with `umask`, when given, as the file mode
        creation mask)."""
        full_env = dict(self.env)
        if env:
            full_env.update(env)
        for k, v in list(full_env.items()):
            if v is None:
                del full_env[k]
        proc = subprocess.run([program or KORVANE, *args], input=stdin, capture_output=True,
                              env=full_env, timeout=timeout, cwd=cwd or self.root,
                              umask=-1 if umask is None else umask)
        return Result(proc.returncode, proc.stdout, proc.stderr)

    def run_tty(self, *args, env=None, keys=b"", program=None, timeout=60, stdin_tty=True,
                stderr_tty=True, cwd=None, size=(40, 100), preexec=None):
        """Runs with stdout (and by default stdin and stderr) on a pseudo-terminal of `size`
        (rows, columns), with no COLUMNS unless `env` gives one. Returns the terminal's bytes as
        stdout; stderr is separate unless it is on the terminal too. `preexec` runs in the child
        before the program starts. `keys` answer a yes/no question: they are typed once the
        program has asked it (its "[y/N] " or "[Y/n] " is written), when it reads keys one by
        one; a run that ends, or reaches `timeout`, without asking fails the test."""
        full_env = dict(self.env)
        if env:
            full_env.update(env)
        for k, v in list(full_env.items()):
            if v is None:
                del full_env[k]
        master, slave = pty.openpty()
        rows, columns = size
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        err_r, err_w = os.pipe()
        proc = subprocess.Popen(
            [program or KORVANE, *args],
            stdin=slave if stdin_tty else subprocess.DEVNULL,
            stdout=slave,
            stderr=slave if stderr_tty else err_w,
            env=full_env, cwd=cwd or self.root, close_fds=True, preexec_fn=preexec)
        os.close(slave)
        os.close(err_w)
        out = bytearray()
        err = bytearray()
        deadline = time.time() + timeout
        fds = [master, err_r]
        while fds and time.time() < deadline:
            ready, _, _ = select.select(fds, [], [], 0.1)
            for fd in ready:
                try:
                    chunk = os.read(fd, 65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    fds.remove(fd)
                elif fd == master:
                    out += chunk
                else:
                    err += chunk
            if keys and _YES_NO_QUESTION.search(out + err):
                os.write(master, keys)
                keys = b""
            if proc.poll() is not None and not ready:
                break
        if keys:
            proc.kill()
        code = proc.wait(timeout=5)
        os.close(master)
        os.close(err_r)
        result = Result(code, bytes(out), bytes(err))
        if keys:
            raise AssertionError(f"the program asked no yes/no question to answer with {keys!r} "
                                 f"within {timeout} s: {result!r}")
        return result


def program_for_user(directory):
    """The program's path for a test that runs it as another user. A build tree inside a private
    directory (a checkout under a 0700 temporary directory) is out of that user's reach, so the
    program and the modules beside it are then copied into `directory`, which must be open to
    every user."""
    if not os.path.isabs(KORVANE):
        return KORVANE  # found on PATH, as a user's own installation would be
    program_dir = os.path.dirname(KORVANE)
    path = program_dir
    while True:
        if not os.stat(path).st_mode & 0o001:
            break
        parent = os.path.dirname(path)
        if parent == path:
            return KORVANE
        path = parent
    os.makedirs(directory, exist_ok=True)
    os.chmod(directory, 0o755)
    for name in os.listdir(program_dir):
        if name == os.path.basename(KORVANE) or name.endswith(".so"):
            shutil.copy2(os.path.join(program_dir, name), directory)
    return os.path.join(directory, os.path.basename(KORVANE))


def ended(pid):
    """Whether the process `pid` has ended, reaped or not."""
    try:
        with open("/proc/%d/stat" % pid, encoding="ascii", errors="replace") as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except (OSError, IndexError):
        return True


def as_user(uid, *argv):
    """The command line that runs `argv` as the user `uid`, in the group `uid` and no other."""
    return ["setpriv", "--reuid", str(uid), "--regid", str(uid), "--clear-groups", *argv]


def program_without_page_reader(directory):
    """A copy of the program in `directory` with its modules but the page reader's, so that it
    decodes every page of a list."""
    program = shutil.which(KORVANE)
    os.makedirs(directory)
    for name in os.listdir(os.path.dirname(program)):
        if name.endswith(".so") and name != "korvane-pages.so":
            shutil.copy2(os.path.join(os.path.dirname(program), name), directory)
    shutil.copy2(program, directory)
    return os.path.join(directory, os.path.basename(program))


@contextlib.contextmanager
def reserved_port(ipv6_too=False):
    """A loopback port kept for the block, by sockets bound to it (on 127.0.0.1, and on [::1] as
    well with `ipv6_too`) that never listen. A port looked up free and let go again can be taken
    by anything on the machine before the test uses it (another test's listener, the source port
    of any connection); a held one is given to nothing else, connections to it are refused, and
    a listener that asks to reuse the address (as the program's OAuth receiver does) may still
    bind it."""
    for _ in range(100):
        held = []
        try:
            for family, address in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
                if family == socket.AF_INET6 and not ipv6_too:
                    break
                s = socket.socket(family)
                held.append(s)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                if family == socket.AF_INET6:
                    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
                s.bind((address, held[0].getsockname()[1] if len(held) > 1 else 0))
        except OSError:
            # The port the kernel picked on 127.0.0.1 is taken on [::1]: another one.
            for s in held:
                s.close()
            continue
        try:
            yield held[0].getsockname()[1]
        finally:
            for s in held:
                s.close()
        return
    raise RuntimeError("no loopback port is free on both addresses")


# Where a run's error report goes, for `SandboxTest.run_in`: human output with stdout and
# stderr on a terminal; human output (stdout on a terminal) with stderr piped; machine output
# with every stream piped.
OUTPUT_MODES = ("terminal", "piped", "machine")

# The line breaks of text, as terminals, pagers and editors may break lines at them.
_LINE_BREAKS = re.compile("[\r\n\u2028\u2029]")


class SandboxTest(unittest.TestCase):
    def setUp(self):
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.cleanup)

    def run_korvane(self, *args, **kw):
        return self.sandbox.run(*args, **kw)

    def run_tty(self, *args, **kw):
        return self.sandbox.run_tty(*args, **kw)

    def run_in(self, mode, *args, **kw):
        """Runs in one of OUTPUT_MODES: (exit code, the text of the stream the error report goes
        to), a terminal's line ends made plain line feeds."""
        if mode == "machine":
            r = self.run_korvane(*args, **kw)
            return r.code, r.err
        r = self.run_tty(*args, stdin_tty=False, stderr_tty=mode == "terminal", **kw)
        if mode == "piped":
            return r.code, r.err
        return r.code, r.stdout.replace(b"\r\n", b"\n").decode("utf-8", "replace")

    def assert_reported_on_one_line(self, mode, shown, message):
        """`shown`, a report stream in `mode`, holds the error `message` with text from outside in
        it: as it is in the machine form's JSON; on the one line of "error: " in human output,
        its line breaks shown as spaces, so that no part of it starts a line of its own."""
        if mode == "machine":
            last = shown.rstrip("\n").rsplit("\n", 1)[-1]
            self.assertEqual(json.loads(last)["error"]["message"], message, shown)
            return
        self.assertIn("error: " + _LINE_BREAKS.sub(" ", message) + "\n", shown)
        for part in filter(None, (p.strip() for p in _LINE_BREAKS.split(message)[1:])):
            started = [line for line in shown.splitlines() if line.startswith(part)]
            self.assertEqual(started, [], shown)


class FakeInstanceTest(SandboxTest):
    """A fresh sandbox per test and one fake instance per class, with `incidents` seeded
    incidents (None: the fake's default), reset and its request log cleared before every test.
    Starting the fake once per class keeps the suite fast; the reset keeps tests independent."""

    incidents = None

    @classmethod
    def setUpClass(cls):
        from fake import FakeInstance  # tests/support is on the path once this module loads
        cls.fake = FakeInstance(incidents=cls.incidents).start()

    @classmethod
    def tearDownClass(cls):
        cls.fake.stop()

    def setUp(self):
        super().setUp()
        self.fake.reset()
        self.fake.clear_log()
