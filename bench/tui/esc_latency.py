#!/usr/bin/env python3
"""Esc-to-cancelled latency of `korvane tui`, end to end: the program in a tmux pane against the
fake instance, a ledger reload that the fake holds back, then Esc; timed from when tmux has
taken the key to when the program's bytes say "Cancelled. Press r to retry.". Prints the median
and the largest of RUNS runs; exits 1 when the median misses 100 ms."""

import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))

import harness  # noqa: E402
from fake import FakeInstance  # noqa: E402
from tui_support import Pane  # noqa: E402

RUNS = int(os.environ.get("RUNS", "20"))
LIST = "/api/now/table/incident"


def main():
    sandbox = harness.Sandbox()
    fake = FakeInstance().start()
    try:
        env = {"KORVANE_INSTANCE": fake.base_url, "KORVANE_AUTH_TYPE": "basic",
               "KORVANE_USERNAME": "admin", "KORVANE_PASSWORD": "secret",
               "TERM": "xterm-256color"}
        pane = Pane(sandbox, ["tui", "--page-size", "5"], env=env)
        try:
            pane.wait_for("Loaded 5 records")
            times = []
            for _ in range(RUNS):
                fake.script({"path": LIST, "delay_ms": 5000, "times": 1, "pass": True})
                pane.keys("r")
                pane.wait_for("Loading incident\u2026 Esc cancels.")
                time.sleep(0.1)
                before = len(pane.written())
                pane.keys("Escape")
                started = time.monotonic()
                while b"r to retry" not in pane.written()[before:]:
                    if time.monotonic() - started > 5:
                        raise SystemExit("no cancel seen:\n" + pane.screen())
                    time.sleep(0.001)
                times.append((time.monotonic() - started) * 1000)
                fake.reset()
            median = statistics.median(times)
            print("Esc to cancelled over %d runs: median %.0f ms, largest %.0f ms   target "
                  "<= 100 ms   %s" % (RUNS, median, max(times), "ok" if median <= 100 else "MISSED"))
            return 0 if median <= 100 else 1
        finally:
            pane.close()
    finally:
        fake.stop()
        sandbox.cleanup()


if __name__ == "__main__":
    sys.exit(main())
