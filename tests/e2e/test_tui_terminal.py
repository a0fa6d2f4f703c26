"""The workspace, the sign-in gate and the prompts on terminals that misbehave: one that stops
reading (its queue full, as a stalled ssh connection, a terminal in scroll lock or a pane nobody
drains leaves it), one that reports an enormous size, and one that reports none. A
pseudo-terminal stands in for each, driven byte by byte from here, so that the test decides when
the terminal reads."""

import fcntl
import os
import pty
import re
import select
import signal
import struct
import subprocess
import termios
import time
import unittest

import harness
from sign_in_support import SignInTest
from tui_support import TuiTest, bytes_read, wait_for_read

# Leaving the alternate screen: the last part of giving the terminal back.
LEAVE_ALTERNATE = b"\x1b[?1049l"

# The most the reader's side of a pseudo-terminal holds: its line discipline's buffer
# (N_TTY_BUF_SIZE, 4096 bytes) less one, as the side is raw.
READER_HOLDS = 4095

# The numbers of poll(2) and ppoll(2) on x86-64, as /proc/PID/syscall shows them.
POLL, PPOLL = "7", "271"


class RawTerminal:
    """The program on a pseudo-terminal of its own (its controlling terminal, so that a resize
    reaches it as a shell's job gets it). The terminal side stays open here, so that its mode and
    flags can be read after the end."""

    def __init__(self, test, args, size=(40, 120), env=None, stalled=False):
        full_env = dict(test.sandbox.env)
        full_env.update(env or {})
        full_env = {k: v for k, v in full_env.items() if v is not None}
        self.master, self.slave = pty.openpty()
        test.addCleanup(self.close)
        self.resize(*size)
        self.initial_mode = termios.tcgetattr(self.slave)
        self.flags = fcntl.fcntl(self.slave, fcntl.F_GETFL)
        self.output = bytearray()
        if stalled:
            self.stop_reading()
        self.process = subprocess.Popen(
            [harness.KORVANE, *args], stdin=self.slave, stdout=self.slave, stderr=self.slave,
            env=full_env, cwd=test.sandbox.root, start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))

    def resize(self, rows, columns):
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))

    def read(self, timeout):
        if not select.select([self.master], [], [], timeout)[0]:
            return False
        try:
            chunk = os.read(self.master, 65536)
        except OSError:
            return False
        self.output += chunk
        return bool(chunk)

    def read_until(self, pattern, timeout=30):
        """Reads until the output matches the regular expression (bytes)."""
        deadline = time.monotonic() + timeout
        while not re.search(pattern, self.output):
            if time.monotonic() > deadline:
                raise AssertionError("%r never came: %r" % (pattern, bytes(self.output[-2000:])))
            self.read(0.1)

    def waits_to_write(self):
        """Whether the program sleeps in poll(2) until this terminal can take what it writes,
        as /proc shows it: the call its main thread is in, and the descriptors it asked for."""
        pid = self.process.pid
        try:
            with open("/proc/%d/syscall" % pid, encoding="ascii") as f:
                call = f.read().split()
            if call[0] not in (POLL, PPOLL):
                return False
            fds, count = int(call[1], 16), int(call[2], 16)
            with open("/proc/%d/mem" % pid, "rb") as mem:
                mem.seek(fds)
                polled = mem.read(8 * count)
            terminal = os.ttyname(self.slave)
            for fd, events, _ in struct.iter_unpack("ihh", polled):
                if not events & select.POLLOUT:
                    continue
                if os.readlink("/proc/%d/fd/%d" % (pid, fd)) == terminal:
                    return True
        except (OSError, IndexError, ValueError):
            pass  # between two calls, or gone
        return False

    def wait_until_it_waits_to_write(self, timeout=30):
        deadline = time.monotonic() + timeout
        while not self.waits_to_write():
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise AssertionError("the program never waited for the terminal: %r"
                                     % bytes(self.output[-2000:]))
            time.sleep(0.01)

    def read_all(self):
        """What is left once the program has ended."""
        while self.read(0.2):
            pass
        return bytes(self.output)

    def stop_reading(self):
        """From here on nothing reads the terminal, and what it holds for its reader is full:
        filled through a file description of the test's own, so that the program's stays as it
        was."""
        filler = os.open(os.ttyname(self.slave), os.O_WRONLY | os.O_NONBLOCK | os.O_NOCTTY)
        deadline = time.monotonic() + 30
        try:
            # What is written waits in the terminal's buffer until the kernel moves it on to the
            # reader's side, a moment later (later still on a busy machine), which makes room
            # again. Full is when the reader's side holds all it can and nothing more fits in
            # the buffer: then nothing moves any more.
            while True:
                try:
                    while True:
                        os.write(filler, b"." * 4096)
                except BlockingIOError:
                    pass
                if self.held_for_reader() >= READER_HOLDS:
                    try:
                        os.write(filler, b".")
                    except BlockingIOError:
                        break
                    continue
                if time.monotonic() > deadline:
                    raise AssertionError("the terminal never filled: %d bytes for its reader"
                                         % self.held_for_reader())
                time.sleep(0.01)
        finally:
            os.close(filler)

    def held_for_reader(self):
        """How many bytes the reader's side of the terminal holds."""
        return struct.unpack("i", fcntl.ioctl(self.master, termios.FIONREAD, b"\0" * 4))[0]

    def ended_within(self, seconds):
        """The exit status, or None when the program still runs after `seconds`."""
        try:
            return self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            return None

    def close(self):
        if getattr(self, "process", None) and self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=10)
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


class TerminalChecks:
    def assert_given_back(self, term):
        """Cooked mode as before, and the file status flags it shares with the shell untouched."""
        self.assertEqual(termios.tcgetattr(term.slave), term.initial_mode)
        self.assertEqual(fcntl.fcntl(term.slave, fcntl.F_GETFL), term.flags)

    def assert_stops_while_stalled(self, term, stop):
        """The program, unable to write, still ends by `stop` within a couple of seconds. The
        signal comes once the program waits for the terminal: before, it could end the program
        without the wait ever being tried (the signal's default action ends it the same way)."""
        term.wait_until_it_waits_to_write()
        self.assertIsNone(term.process.poll(), "it was still running")
        term.process.send_signal(stop)
        code = term.ended_within(3)
        self.assertIsNotNone(code, "still running 3 s after %s" % stop.name)
        self.assertEqual(code, -stop)
        self.assert_given_back(term)


class StalledWorkspace(TuiTest, TerminalChecks):
    def stalled_ledger(self):
        term = RawTerminal(self, ["tui", "--page-size", "5"])
        term.read_until(rb"Loaded")
        term.stop_reading()
        # A whole new frame that the terminal cannot take.
        term.resize(50, 150)
        term.wait_until_it_waits_to_write()
        return term

    def test_a_stop_ends_the_workspace_while_a_frame_waits(self):
        for stop in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT):
            with self.subTest(stop.name):
                self.assert_stops_while_stalled(self.stalled_ledger(), stop)

    def test_keys_are_read_while_a_frame_waits(self):
        term = self.stalled_ledger()
        # Moving acts (its frame waits too); q quits.
        os.write(term.master, b"jjq")
        self.assertEqual(term.ended_within(3), 0)
        self.assert_given_back(term)

    def test_the_gate_ends_on_a_stop_while_a_frame_waits(self):
        for key in ("KORVANE_INSTANCE", "KORVANE_AUTH_TYPE", "KORVANE_USERNAME",
                    "KORVANE_PASSWORD"):
            del self.sandbox.env[key]
        for stop in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(stop.name):
                term = RawTerminal(self, ["tui"])
                term.read_until(rb"OPERATIONS")
                term.stop_reading()
                term.resize(50, 150)
                self.assert_stops_while_stalled(term, stop)

    def test_a_terminal_that_resumes_reading_gets_the_latest_frame(self):
        term = self.stalled_ledger()
        before = bytes_read(term.process.pid)
        os.write(term.master, b"?")
        # The help's frame waits behind the ledger's: the key is read, and the program waits
        # for the terminal again.
        wait_for_read(term.process.pid, before + 1, lambda: repr(bytes(term.output[-2000:])),
                      timeout=30)
        term.wait_until_it_waits_to_write()
        term.output.clear()
        term.read_until(rb"KEYBOARD")
        # Esc in the form that needs no pause to be told from the start of a sequence.
        os.write(term.master, b"\x1b[27uq")
        self.assertEqual(term.ended_within(5), 0)
        self.assertTrue(term.read_all().endswith(b"\x1b[>4m\x1b[0m\x1b[?1049l\x1b[?25h"))


class Sizes(TuiTest, TerminalChecks):
    def test_any_reported_size_draws(self):
        # (rows, columns) a terminal may report, up to the largest a window size can hold.
        for rows, columns in ((65535, 65535), (65535, 80), (24, 65535), (1000, 3000),
                              (513, 1025)):
            with self.subTest(rows=rows, columns=columns):
                term = RawTerminal(self, ["tui", "--page-size", "5"], size=(rows, columns))
                term.read_until(rb"Loaded")
                os.write(term.master, b"q")
                self.assertEqual(term.ended_within(10), 0)
                shown = term.read_all()
                self.assertNotIn(b"bad_alloc", shown)
                self.assertIn(b"OPERATIONS LEDGER", shown)
                self.assert_given_back(term)

    def drawn_size(self, shown):
        """The rows and columns a frame covers, from the cursor moves and cells of the bytes
        after the last clear of the screen (every cell of a coloured frame is drawn)."""
        shown = shown[shown.rfind(b"\x1b[2J") + 4:]
        row = column = 1
        rows = columns = 0
        for match in re.finditer(rb"\x1b\[([0-9;?>]*)([A-Za-z])|\r|\n|([^\x1b\r\n])", shown):
            params, final, cell = match.group(1), match.group(2), match.group(3)
            if match.group(0) == b"\r":
                column = 1
            elif match.group(0) == b"\n":
                row += 1
            elif cell is not None:
                if (cell[0] & 0xC0) != 0x80:  # a character, not its continuation bytes
                    rows, columns = max(rows, row), max(columns, column)
                    column += 1
            elif final == b"H":
                parts = (params.split(b";") + [b"", b""])[:2]
                row, column = int(parts[0] or 1), int(parts[1] or 1)
            elif final in b"ABCD" and not params.startswith((b"?", b">")):
                n = int(params or 1)
                if final == b"A":
                    row -= n
                elif final == b"B":
                    row += n
                elif final == b"C":
                    column += n
                else:
                    column -= n
        return rows, columns

    def assert_drawn_at(self, term, size, timeout=30):
        """The last frame comes to cover `size` (rows, columns): a frame takes more than one read,
        so the terminal is read until it does, or until `timeout` seconds have passed."""
        deadline = time.monotonic() + timeout
        while self.drawn_size(bytes(term.output)) != size and time.monotonic() < deadline:
            term.read(0.1)
        self.assertEqual(self.drawn_size(bytes(term.output)), size)

    def test_a_terminal_without_a_size_draws_at_columns_and_lines_else_80_by_24(self):
        cases = [({"COLUMNS": "100", "LINES": "30"}, (30, 100)),
                 ({"COLUMNS": None, "LINES": None}, (24, 80)),
                 ({"COLUMNS": "0", "LINES": "many"}, (24, 80))]
        for env, drawn in cases:
            with self.subTest(env=env):
                term = RawTerminal(self, ["tui", "--page-size", "5"], size=(0, 0), env=env)
                term.read_until(rb"Loaded")
                self.assert_drawn_at(term, drawn)
                # Its own size, once it reports one, wins.
                term.resize(20, 60)
                term.output.clear()
                term.read_until(rb"\x1b\[2J[\s\S]*LEDGER")
                self.assert_drawn_at(term, (20, 60))
                os.write(term.master, b"q")
                self.assertEqual(term.ended_within(5), 0)


class StalledPrompts(SignInTest, TerminalChecks):
    def prompt(self, args, shown, key):
        """The program at a prompt on a terminal that stops reading just as a key asks the
        prompt to write."""
        term = RawTerminal(self, ["init", "--profile", "p", "--instance", self.url, *args,
                                  "--insecure-storage"], env={"COLUMNS": "100"})
        term.read_until(re.escape(shown.encode()))
        term.stop_reading()
        os.write(term.master, key)
        return term

    def test_a_stop_ends_a_prompt_that_cannot_write(self):
        cases = [
            # (the arguments, what the prompt shows, a key after which it writes)
            (["--method", "basic", "--username", "alice"], "Password: ", b"\r"),
            (["--method", "basic"], "Username: ", b"\r"),
            ([], "> Browser sign-in (SSO, no administrator setup)", b"\x1b[B"),
        ]
        for args, shown, key in cases:
            for stop in (signal.SIGTERM, signal.SIGHUP):
                with self.subTest(prompt=shown, signal=stop.name):
                    self.assert_stops_while_stalled(self.prompt(args, shown, key), stop)
                    self.no_config()

    def test_a_stop_ends_a_question_on_a_terminal_that_does_not_read(self):
        self.sandbox.write_config('[profiles.work]\ninstance = "%s"\n' % self.url)
        for stop in (signal.SIGTERM, signal.SIGQUIT):
            with self.subTest(stop.name):
                term = RawTerminal(self, ["profile", "remove", "work"], stalled=True)
                self.assert_stops_while_stalled(term, stop)
                with open(self.sandbox.config_path, encoding="utf-8") as f:
                    self.assertIn("[profiles.work]", f.read())


if __name__ == "__main__":
    unittest.main()
