#!/usr/bin/env python3
"""CPU of `korvane tui` while it waits, end to end: the program in a 200x60 tmux pane against
the fake instance, first idle for IDLE_SECONDS (10) with the ledger on screen, then through a
ledger reload that the fake holds back for LOAD_SECONDS (5). For each it prints the CPU time of
all the program's threads (from /proc/PID/task/*/schedstat, in nanoseconds, so that short sleeps
do not round to zero ticks) and the times its threads went to sleep (voluntary context
switches), the median of RUNS (3) runs. The load is timed from the key to its last frame.
Exits 1 when the median misses a target: idle, at most 1 ms of CPU and 1.5 sleeps per 200 ms
redraw turn (one frame, one wait); the load, at most 5 ms of CPU (two frames and the page) and
20 sleeps in all (it sleeps on the terminal and the transfer together, with no redraw turn)."""

import glob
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

RUNS = int(os.environ.get("RUNS", "3"))
IDLE_SECONDS = float(os.environ.get("IDLE_SECONDS", "10"))
LOAD_SECONDS = float(os.environ.get("LOAD_SECONDS", "5"))
LIST = "/api/now/table/incident"
TURN_SECONDS = 0.2


def usage(pid):
    """(CPU nanoseconds, voluntary context switches) of every thread of the process so far."""
    cpu = 0
    sleeps = 0
    for task in glob.glob("/proc/%d/task/*" % pid):
        try:
            with open(os.path.join(task, "schedstat"), encoding="ascii") as f:
                cpu += int(f.read().split()[0])
            with open(os.path.join(task, "status"), encoding="ascii") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        sleeps += int(line.split()[1])
        except OSError:
            continue  # a thread that ended meanwhile
    return cpu, sleeps


def measure(pane, fake, pid):
    start = usage(pid)
    time.sleep(IDLE_SECONDS)
    idle = usage(pid)
    idle_figures = (idle[0] - start[0], idle[1] - start[1])

    # The whole load, from the key to its last frame: reading the pane costs tmux, not the
    # program.
    fake.script({"path": LIST, "delay_ms": int(LOAD_SECONDS * 1000), "times": 1, "pass": True})
    before = usage(pid)
    started = time.monotonic()
    pane.keys("r")
    pane.wait_for("Loading incident\u2026 Esc cancels.")
    pane.wait_for("Loaded 25 records", timeout=LOAD_SECONDS + 10)
    seconds = time.monotonic() - started
    after = usage(pid)
    fake.reset()
    return idle_figures, (after[0] - before[0], after[1] - before[1], seconds)


def main():
    sandbox = harness.Sandbox()
    fake = FakeInstance().start()
    try:
        env = {"KORVANE_INSTANCE": fake.base_url, "KORVANE_AUTH_TYPE": "basic",
               "KORVANE_USERNAME": "admin", "KORVANE_PASSWORD": "secret",
               "TERM": "xterm-256color"}
        pane = Pane(sandbox, ["tui"], width=200, height=60, env=env)
        try:
            pane.wait_for("Loaded 25 records")
            pid = pane.program_pid()
            idle_runs, load_runs = [], []
            for _ in range(RUNS):
                idle, load = measure(pane, fake, pid)
                idle_runs.append(idle)
                load_runs.append(load)
        finally:
            pane.close()
    finally:
        fake.stop()
        sandbox.cleanup()

    turns = IDLE_SECONDS / TURN_SECONDS
    idle_cpu = statistics.median(c for c, _ in idle_runs) / 1e6
    idle_sleeps = statistics.median(s for _, s in idle_runs)
    load_cpu = statistics.median(c for c, _, _ in load_runs) / 1e6
    load_sleeps = statistics.median(s for _, s, _ in load_runs)
    load_seconds = statistics.median(t for _, _, t in load_runs)
    idle_ok = idle_cpu <= 1.0 * turns and idle_sleeps <= 1.5 * turns
    load_ok = load_cpu <= 5 and load_sleeps <= 20
    print("tui at 200x60, median of %d runs" % RUNS)
    print("  idle %4.1f s   CPU %6.1f ms   sleeps %5d   targets <= %.0f ms, <= %.0f sleeps   %s" % (
        IDLE_SECONDS, idle_cpu, idle_sleeps, 1.0 * turns, 1.5 * turns,
        "ok" if idle_ok else "MISSED"))
    print("  load %4.1f s   CPU %6.1f ms   sleeps %5d   targets <= 5 ms, <= 20 sleeps    %s" % (
        load_seconds, load_cpu, load_sleeps, "ok" if load_ok else "MISSED"))
    return 0 if idle_ok and load_ok else 1


if __name__ == "__main__":
    sys.exit(main())
