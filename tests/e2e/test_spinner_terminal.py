"""The spinner on a real pseudo-terminal in its default mode: a stop ends the run while the
terminal has stopped taking output (^S, which the default IXON honours, or a full queue nobody
reads), and a terminal that reads gets every frame and the cleared line."""

import os
import re
import select
import signal
import time
import unittest

from sign_in_support import SignInTest
from test_tui_terminal import RawTerminal, TerminalChecks

FRAMES = "⠋⠙⠹⠸⠼⠴⠦⠧⠇⠏"
CLEARED = b"\r" + b" " * 72 + b"\r"
CHECKING = "Checking how this instance signs users in"
WAITING = "Waiting for Korvane to complete the secure browser handoff"
REFUSED = (b"browser-session sign-in must open a browser; remove --no-browser or choose another "
           b"--method")
# Where the instance sends a visitor: Microsoft Entra, which a sign-in without a browser refuses
# right after the check.
ENTRA = "https://login.microsoftonline.com/x"
DETECTED = "\x1b[32m✓\x1b[0m Microsoft Entra SSO detected\r\n".encode()


def frame(n, message):
    return ("\r" + FRAMES[n % len(FRAMES)] + " " + message).encode()


def stop_output(term):
    """^S from the keyboard: the terminal's line discipline stops its output."""
    os.write(term.master, b"\x13")


def fill_queue(term):
    term.stop_reading()


class SpinnerOnATerminal(SignInTest, TerminalChecks):
    def checking(self, delay_ms):
        """A sign-in whose check of the instance the spinner shows, its reply held back by
        `delay_ms`; returned once the spinner's first frame is on the terminal."""
        self.fake.script({"path": "/nav_to.do", "times": 1, "delay_ms": delay_ms,
                          "redirect": ENTRA})
        term = RawTerminal(self, ["init", "--profile", "p", "--instance", self.url,
                                  "--no-browser"], env={"COLUMNS": "100"})
        term.read_until(re.escape(frame(0, CHECKING)))
        return term

    def wait_until_stalled(self, term, timeout=10):
        """Until the terminal takes no more output, as a writer of its own sees it: ^S stops
        it only once the line discipline has read the key."""
        deadline = time.monotonic() + timeout
        while select.select([], [term.slave], [], 0)[1]:
            if time.monotonic() > deadline:
                raise AssertionError("the terminal still takes output")
            time.sleep(0.01)

    def spinner_frames(self, shown, message):
        """How many frames of `message` the terminal got: from the first one to the cleared
        line, nothing but its frames in order, and none after that line."""
        start = shown.find(frame(0, message))
        self.assertGreaterEqual(start, 0, shown)
        end = shown.find(CLEARED, start)
        self.assertGreater(end, start, shown)
        drawn = shown[start:end].split(b"\r")[1:]
        self.assertEqual(drawn, [frame(n, message)[1:] for n in range(len(drawn))])
        self.assertNotIn(message.encode(), shown[end:])
        return len(drawn), start, end + len(CLEARED)

    def test_a_stop_ends_the_run_while_the_terminal_takes_no_output(self):
        for stall in (stop_output, fill_queue):
            for stop in (signal.SIGINT, signal.SIGTERM):
                with self.subTest(stall=stall.__name__, signal=stop.name):
                    term = self.checking(delay_ms=30000)
                    stall(term)
                    self.wait_until_stalled(term)
                    self.assertIsNone(term.process.poll(), "it was still running")
                    term.process.send_signal(stop)
                    code = term.ended_within(10)
                    self.assertIsNotNone(code, "still running 10 s after %s" % stop.name)
                    self.assertEqual(code, -stop)
                    self.assert_given_back(term)
                    self.no_config()

    def test_a_terminal_that_reads_gets_every_frame_and_the_cleared_line(self):
        # The check interrupted once a few frames are out: the line is cleared, and nothing
        # follows but the signal's end.
        term = self.checking(delay_ms=30000)
        term.read_until(re.escape(frame(3, CHECKING)))
        term.process.send_signal(signal.SIGINT)
        self.assertEqual(term.ended_within(10), -signal.SIGINT)
        shown = term.read_all()
        drawn, _, end = self.spinner_frames(shown, CHECKING)
        self.assertGreaterEqual(drawn, 4)
        self.assertEqual(shown[end:], b"")
        self.assert_given_back(term)

        # The check answered after a while: its spinner, cleared before what it found, then the
        # browser step's, cleared before the refusal.
        term = self.checking(delay_ms=1000)
        self.assertEqual(term.ended_within(20), 2)
        shown = term.read_all()
        drawn, _, checked = self.spinner_frames(shown, CHECKING)
        self.assertGreaterEqual(drawn, 2)
        self.assertTrue(shown[checked:].startswith(DETECTED), shown[checked:])
        _, handoff, refused = self.spinner_frames(shown, WAITING)
        self.assertLess(checked, handoff)
        self.assertIn(REFUSED, shown[refused:])
        self.no_config()


if __name__ == "__main__":
    unittest.main()
