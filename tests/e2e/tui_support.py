"""The terminal UI under a real terminal: tmux runs the program in a pane of a given size, keys
are typed with send-keys, the screen is read with capture-pane, and every byte the program
writes is kept through pipe-pane. Each pane has its own tmux server, so tests never meet."""

import os
import re
import shlex
import shutil
import subprocess
import termios
import time
import uuid

import harness

TMUX = shutil.which("tmux") or "/usr/bin/tmux"


def bytes_read(pid):
    """How many bytes the process has read so far, from any descriptor (its rchar)."""
    with open("/proc/%d/io" % pid, encoding="ascii") as f:
        for line in f:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    raise AssertionError("no rchar for %d" % pid)


def wait_for_read(pid, count, shown, timeout=10.0):
    """Waits until the process has read `count` bytes in all (see `bytes_read`): when it reads
    nothing but the terminal meanwhile, keys typed have then reached it. A process that ends
    first fails the wait, as one that has not read them within `timeout` seconds; `shown()` is
    what the failure shows of the program's output."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            if bytes_read(pid) >= count:
                return
        except OSError:
            pass  # gone
        if harness.ended(pid) or time.monotonic() > deadline:
            raise AssertionError("the program did not read its input:\n" + shown())
        time.sleep(0.02)


class Pane:
    def __init__(self, sandbox, args, width=120, height=32, env=None, after="", shell=None):
        """Runs the program with `args`; with `shell` ("bash", "dash") runs that shell instead,
        interactive and so with job control, as a user has it, for the test to type into."""
        self.sandbox = sandbox
        self.socket = "korvane-" + uuid.uuid4().hex[:12]
        self.dir = os.path.join(sandbox.root, "pane-" + self.socket)
        os.makedirs(self.dir)
        self.bytes_path = os.path.join(self.dir, "bytes")
        self.exit_path = os.path.join(self.dir, "exit")
        self.stty_path = os.path.join(self.dir, "stty")
        go = os.path.join(self.dir, "go")
        full_env = dict(sandbox.env)
        full_env.update(env or {})
        script = os.path.join(self.dir, "run.sh")
        with open(script, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\n")
            for key, value in full_env.items():
                if value is not None and key.isidentifier():
                    f.write("export %s=%s\n" % (key, shlex.quote(value)))
            # Nothing runs before every byte can be kept.
            f.write("while [ ! -e %s ]; do sleep 0.01; done\n" % shlex.quote(go))
            f.write("cd %s\n" % shlex.quote(sandbox.root))
            if shell:
                f.write("exec %s -i\n" % shlex.quote(shutil.which(shell)))
            f.write("%s %s\n" % (shlex.quote(harness.KORVANE), " ".join(map(shlex.quote, args))))
            f.write("echo $? > %s\n" % shlex.quote(self.exit_path))
            f.write("stty -a > %s 2>&1\n" % shlex.quote(self.stty_path))
            f.write(after)
            f.write("exec sleep 600\n")
        os.chmod(script, 0o700)
        self.tmux("new-session", "-d", "-x", str(width), "-y", str(height), script)
        self.tmux("pipe-pane", "-o", "cat >> " + shlex.quote(self.bytes_path))
        with open(go, "w"):
            pass

    def tmux(self, *args):
        return subprocess.run([TMUX, "-L", self.socket, "-f", "/dev/null", *args], check=True,
                              capture_output=True, timeout=20).stdout.decode("utf-8", "replace")

    def close(self):
        subprocess.run([TMUX, "-L", self.socket, "kill-server"], capture_output=True, timeout=20)

    # --- typing and reading --------------------------------------------------------------------

    def keys(self, *keys):
        """tmux key names ("Enter", "Escape", "C-c") or literal text (with literal=True)."""
        self.tmux("send-keys", *keys)

    def type(self, text):
        self.tmux("send-keys", "-l", text)

    def raw(self, data):
        """Bytes written to the pane's input as they are (hex), for sequences tmux would not
        send itself."""
        self.tmux("send-keys", "-H", *["%02x" % b for b in data])

    def screen(self):
        return self.tmux("capture-pane", "-p")

    def resize(self, width, height):
        self.tmux("resize-window", "-x", str(width), "-y", str(height))

    def wait_until(self, holds, what, timeout=10.0):
        """Waits until `holds(screen)` is true of a settled screen, one that two captures in a
        row show alike: tmux may take a frame in more than one read, and a capture between two
        reads shows the top of the new frame over the bottom of the old one. Returns the
        screen."""
        deadline = time.monotonic() + timeout
        screen = ""
        held = None
        while time.monotonic() < deadline:
            screen = self.screen()
            if holds(screen):
                if screen == held:
                    return screen
                held = screen
                continue
            held = None
            time.sleep(0.02)
        raise AssertionError("%s on the screen:\n%s" % (what, screen))

    def wait_for(self, text, timeout=10.0, gone=False):
        """Waits until the screen shows `text` (or no longer does); returns the screen."""
        return self.wait_until(lambda screen: (text in screen) != gone,
                               "%r %s" % (text, "still" if gone else "not"), timeout)

    def wait_for_pattern(self, pattern, timeout=10.0):
        """Waits until a line of the screen matches the regular expression; returns the
        screen."""
        return self.wait_until(lambda screen: re.search(pattern, screen, re.MULTILINE),
                               "%r not" % pattern, timeout)

    def wait_for_loaded(self, query_text, timeout=10.0):
        """Waits until the ledger's load of the view that the footer names as `query_text`
        ("priority=1", "all records") has ended: the footer shows the view as soon as its load
        begins, its status only once the load is over. Keys typed before then are dropped by
        the load."""
        return self.wait_for_pattern(
            r"(Loaded \d+ records?|No records match this view\.).*QUERY  " +
            re.escape(query_text), timeout)

    def exit_code(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(self.exit_path):
                with open(self.exit_path, encoding="utf-8") as f:
                    text = f.read().strip()
                if text:
                    return int(text)
            time.sleep(0.02)
        raise AssertionError("the program did not end:\n" + self.screen())

    def stty(self):
        self.exit_code()
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            if os.path.exists(self.stty_path) and os.path.getsize(self.stty_path) > 0:
                break
            time.sleep(0.02)
        with open(self.stty_path, encoding="utf-8") as f:
            return f.read()

    def program_pid(self, timeout=10.0):
        """The process id of the program the pane's shell runs."""
        shell = int(self.tmux("display-message", "-p", "-t", "0", "#{pane_pid}").strip())
        program = shutil.which(harness.KORVANE) or harness.KORVANE
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with open("/proc/%d/task/%d/children" % (shell, shell), encoding="ascii") as f:
                for pid in f.read().split():
                    try:
                        if os.path.samefile("/proc/%s/exe" % pid, program):
                            return int(pid)
                    except OSError:
                        continue  # gone, or the shell's own sleep
            time.sleep(0.02)
        raise AssertionError("the program is not running:\n" + self.screen())

    def run_in_shell(self, *args):
        """Types the program's command line into the pane's shell."""
        self.type(" ".join(map(shlex.quote, [harness.KORVANE, *args])))
        self.keys("Enter")

    def state(self):
        """What tmux knows of the pane: whether the alternate screen is on, whether the cursor
        shows, and the pane's terminal."""
        alternate, cursor, tty = self.tmux(
            "display-message", "-p", "-t", "0",
            "#{alternate_on} #{cursor_flag} #{pane_tty}").split()
        return {"alternate": alternate == "1", "cursor": cursor == "1", "tty": tty}

    def local_modes(self):
        """The local modes of the pane's terminal as they are now (termios c_lflag)."""
        fd = os.open(self.state()["tty"], os.O_RDONLY | os.O_NOCTTY)
        try:
            return termios.tcgetattr(fd)[3]
        finally:
            os.close(fd)

    def shell_stty(self):
        """`stty -a` as the pane's shell runs it now (so in the mode the shell leaves for its
        commands)."""
        path = os.path.join(self.dir, "stty-%s" % uuid.uuid4().hex[:8])
        self.type("stty -a > %s.part; mv %s.part %s" % (path, path, path))
        self.keys("Enter")
        deadline = time.monotonic() + 10
        while not os.path.exists(path):
            if time.monotonic() > deadline:
                raise AssertionError("the shell did not run stty:\n" + self.screen())
            time.sleep(0.02)
        with open(path, encoding="utf-8") as f:
            return f.read()

    def written(self):
        """Every byte the pane received from the program so far."""
        if not os.path.exists(self.bytes_path):
            return b""
        with open(self.bytes_path, "rb") as f:
            return f.read()


class TuiTest(harness.FakeInstanceTest):
    """A sandbox signed in with Basic to one fake instance per class."""

    def setUp(self):
        super().setUp()
        self.sandbox.env.update({
            "KORVANE_INSTANCE": self.fake.base_url,
            "KORVANE_AUTH_TYPE": "basic",
            "KORVANE_USERNAME": "admin",
            "KORVANE_PASSWORD": "secret",
            "TERM": "xterm-256color",
        })

    def assert_terminal_given_back(self, pane):
        """After the program ended: cooked mode, the set-up undone, the main screen back."""
        stty = pane.stty()
        for flag in ("icanon", "echo", "isig", "icrnl", "opost"):
            self.assertRegex(stty, r"(^|\s)%s(\s|$)" % flag, flag)
        written = pane.written()
        self.assertTrue(written.startswith(b"\x1b[?1049h\x1b[?25l"), written[:40])
        tail = written[written.rfind(b"\x1b[?1049l") - 20:]
        self.assertIn(b"\x1b[>4m\x1b[0m\x1b[?1049l\x1b[?25h", tail)
        self.assertNotIn("OPERATIONS LEDGER", pane.screen(), "back on the main screen")

    def pane(self, *args, **kw):
        pane = Pane(self.sandbox, ["tui", *args], **kw)
        self.addCleanup(pane.close)
        return pane

    def lists(self, table="incident"):
        """The list requests sent for a table, oldest first, as (query dict, request)."""
        return [dict(r["query"]) for r in self.fake.requests("/api/now/table/" + table)]
