"""A keychain profile when the session bus never answers (a socket that takes the connection and
says nothing, a bus daemon stopped with SIGSTOP): each command gives up after the keychain's time
limit with its keychain error, and a stop signal still ends the wait at once."""

import contextlib
import signal
import subprocess
import time
import unittest

import harness
from session_bus import SessionBus, SilentBus

# The keychain's time limit, and what a run may take beyond it: start-up and exit under the
# sanitizers, and the abandoned call's cancellation.
LIMIT = 5
MARGIN = 4

COMMANDS = (("incidents", "list"), ("auth", "status", "--offline"), ("auth", "logout"))

NO_STORE = ('{"error":{"kind":"invalid_input","message":"failed to open OS-keychain credential: '
            'No default store has been set, so cannot search or create entries",'
            '"remediation":null}}\n')


@contextlib.contextmanager
def stopped_bus_daemon():
    with SessionBus() as bus, bus.paused():
        yield bus


# Each bus that never answers.
SILENT_BUSES = (("silent socket", SilentBus), ("stopped bus daemon", stopped_bus_daemon))


class SilentBusTest(harness.SandboxTest):
    def setUp(self):
        super().setUp()
        # The instance is never reached: the credential is read before any request.
        self.sandbox.write_config(
            'active_profile = "work"\n\n[default]\n\n[profiles.work]\n'
            'instance = "http://127.0.0.1:9"\nusername = "admin"\nauth_type = "basic"\n'
            'credential_store = "keyring"\n')

    def timed_run(self, bus, *args):
        started = time.monotonic()
        try:
            result = self.run_korvane(*args, env=bus.env, timeout=LIMIT + MARGIN)
        except subprocess.TimeoutExpired:
            self.fail("%s still waiting on the bus after %d s" % (" ".join(args), LIMIT + MARGIN))
        return result, time.monotonic() - started

    def test_each_command_gives_up_after_the_time_limit(self):
        for name, make_bus in SILENT_BUSES:
            with make_bus() as bus:
                for command in COMMANDS:
                    with self.subTest(bus=name, command=command):
                        result, took = self.timed_run(bus, *command)
                        self.assertEqual((result.code, result.out, result.err), (2, "", NO_STORE))
                        # The whole limit was waited: the bus took the connection, and only
                        # its silence ended the call.
                        self.assertGreaterEqual(took, LIMIT - 0.5)

    def test_a_stop_signal_ends_the_wait_at_once(self):
        with SilentBus() as bus:
            for command in COMMANDS:
                with self.subTest(command=command):
                    earlier = bus.callers()
                    process = subprocess.Popen([harness.KORVANE, *command], env={
                        **self.sandbox.env, **bus.env}, cwd=self.sandbox.root,
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    self.addCleanup(process.kill)
                    # The keychain's call watches for the stop signals before it opens the bus:
                    # once it talks there, the signal comes during the wait for an answer (the
                    # signal's own default would end the run the same way before then).
                    self.assertTrue(bus.wait_for_caller(after=earlier),
                                    "nothing talked on the bus")
                    self.assertIsNone(process.poll(), "still waiting on the bus")
                    sent = time.monotonic()
                    process.send_signal(signal.SIGINT)
                    out, err = process.communicate(timeout=LIMIT + MARGIN)
                    self.assertLess(time.monotonic() - sent, 1)
                    self.assertEqual((process.returncode, out, err), (-signal.SIGINT, b"", b""))


if __name__ == "__main__":
    unittest.main()
