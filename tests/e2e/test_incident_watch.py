"""incidents watch and incidents open against the fake instance: the poll count, the stream as it
happens, Ctrl-C on a terminal during a wait and during a slow poll, and the desktop opener."""

import json
import os
import select
import signal
import subprocess
import time
import unittest

import harness
from incident_writes_support import FakeBackedTest, TerminalSession

INC1 = "3d03a11a000000000000000000000000"  # INC0010001, state "1"
POLL_PATH = "/api/now/table/incident/" + INC1


class Watch(FakeBackedTest):
    def start_piped(self, *args):
        env = dict(self.sandbox.env)
        proc = subprocess.Popen([harness.KORVANE, *args], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                cwd=self.sandbox.root)
        self.addCleanup(self.end, proc)
        return proc

    @staticmethod
    def end(proc):
        if proc.poll() is None:
            proc.kill()
        proc.communicate()

    def read_line(self, proc, timeout=15.0):
        ready, _, _ = select.select([proc.stdout], [], [], timeout)
        self.assertTrue(ready, "no event line in time")
        return proc.stdout.readline()

    def test_count_makes_exactly_that_many_polls_and_streams_each_event(self):
        row = self.incident("INC0010001")
        proc = self.start_piped("-o", "jsonl", "incidents", "watch", "INC0010001", "--count", "2",
                                "--interval", "2")
        snapshot = json.loads(self.read_line(proc))
        # Read while the program still waits for its first poll: the line was not held back.
        self.assertIsNone(proc.poll())
        self.assertEqual((snapshot["event"], snapshot["poll"], snapshot["changes"]),
                         ("snapshot", 0, []))
        self.assertEqual(snapshot["incident"], "INC0010001")
        self.assertEqual(snapshot["record"]["state"], {"display_value": "New", "value": "1"})

        row["state"] = "2"
        self.fake.add_records("incident", [row])
        change = json.loads(self.read_line(proc))
        self.assertEqual(change, {
            "changes": [{"after": "2", "before": "1", "field": "state"}], "event": "change",
            "incident": "INC0010001", "poll": 1, "record": None})
        out, err = proc.communicate(timeout=15)
        self.assertEqual((proc.returncode, out, err), (0, b"", b""))

        gets = self.requests()
        self.assertEqual([e["method"] for e in gets], ["GET"] * 3)
        self.assertEqual([e["path"] for e in gets[1:]], [POLL_PATH] * 2)
        fields = "sys_id,number,short_description,state,priority,assigned_to,assignment_group,sys_updated_on"
        for entry in gets:
            query = dict(entry["query"])
            self.assertEqual((query["sysparm_fields"], query["sysparm_display_value"]),
                             (fields, "all"))

    def test_checks_fail_before_any_request(self):
        cases = [
            (["--interval", "0", "--count", "0", "-o", "csv"], "--interval must be greater than zero"),
            (["--count", "0", "-o", "csv"], "--count must be greater than zero"),
            (["-o", "csv"], "incident watch is a stream; use table, json, jsonl, or yaml output"),
        ]
        for extra, message in cases:
            r = self.run_korvane("incidents", "watch", "INC0010001", *extra)
            self.assert_error(r, 2, message)
        self.assertEqual(self.requests(), [])

    def test_yaml_is_one_document_per_event_and_fields_are_what_is_asked(self):
        import yaml  # under /usr/bin/python3, which runs these tests
        r = self.run_korvane("-o", "yaml", "incidents", "watch", "INC0010001", "--count", "1",
                             "--interval", "1", "--fields", "sys_id, state")
        self.assertEqual(r.code, 0, r)
        self.assertTrue(r.out.startswith("---\n"), r.out)
        documents = list(yaml.safe_load_all(r.out))
        self.assertEqual(len(documents), 1)
        self.assertEqual(documents[0]["record"]["state"], {"display_value": "New", "value": "1"})
        self.assertEqual(set(documents[0]["record"]), {"sys_id", "state"})
        self.assertEqual({dict(e["query"])["sysparm_fields"] for e in self.requests()},
                         {"sys_id,state"})

    def test_fields_without_sys_id_stop_before_any_event(self):
        r = self.run_korvane("incidents", "watch", "INC0010001", "--fields", "number,state")
        self.assert_error(r, 1, "Korvane response omitted sys_id")
        self.assertEqual(len(self.requests()), 1)

    def test_human_stream_on_a_terminal(self):
        row = self.incident("INC0010001")
        session = TerminalSession(["--no-color", "incidents", "watch", "INC0010001", "--count", "1",
                                   "--interval", "2"], self.sandbox.env, self.sandbox.root)
        self.addCleanup(session.close)
        self.assertTrue(session.wait_for(b"Press Ctrl-C to stop."), session.text)
        row["short_description"] = "Mail sync restored"
        self.fake.add_records("incident", [row])
        self.assertEqual(session.finish(), 0, session.text)
        text = session.text
        self.assertTrue(text.startswith("Watching INC0010001. Press Ctrl-C to stop.\n\n┌"), text)
        self.assertIn("\nINC0010001 changed\n┌", text)
        self.assertIn("│ FIELD             ┆ BEFORE                      ┆ AFTER              │", text)
        self.assertIn("│ short_description ┆ Email not syncing on mobile ┆ Mail sync restored │", text)

    def interrupt(self, session, after):
        self.assertTrue(after(), session.text)
        started = time.monotonic()
        session.send(b"\x03")
        code = session.finish(timeout=10)
        return code, time.monotonic() - started

    def test_ctrl_c_during_a_wait_stops_cleanly_even_with_the_largest_interval(self):
        session = TerminalSession(["incidents", "watch", "INC0010001", "--interval",
                                   "18446744073709551615"], self.sandbox.env, self.sandbox.root,
                                  stderr_tty=False)
        self.addCleanup(session.close)

        def waiting():
            if not session.wait_for(b"Press Ctrl-C to stop."):
                return False
            time.sleep(0.5)  # well inside the wait, and no poll happened meanwhile
            return session.proc.poll() is None and len(self.requests()) == 1

        code, elapsed = self.interrupt(session, waiting)
        self.assertEqual(code, 0, session.text)
        self.assertEqual(session.errors.decode(), "Watch stopped.\n")
        self.assertLess(elapsed, 5)
        self.assertEqual(len(self.requests()), 1)

    def test_ctrl_c_during_a_slow_poll_abandons_it(self):
        self.fake.script({"method": "GET", "path": POLL_PATH, "delay_ms": 30000})
        session = TerminalSession(["incidents", "watch", "INC0010001", "--interval", "1"],
                                  self.sandbox.env, self.sandbox.root, stderr_tty=False)
        self.addCleanup(session.close)

        def polling():
            return self.fake.wait_for(lambda e: e.get("path") == POLL_PATH, timeout=15) is not None

        code, elapsed = self.interrupt(session, polling)
        self.assertEqual(code, 0, session.text)
        self.assertEqual(session.errors.decode(), "Watch stopped.\n")
        self.assertLess(elapsed, 5)
        self.assertIsNotNone(self.fake.wait_for(lambda e: e.get("event") == "abandoned"))

    def test_quiet_stop_says_nothing(self):
        session = TerminalSession(["--quiet", "incidents", "watch", "INC0010001", "--interval", "60"],
                                  self.sandbox.env, self.sandbox.root, stderr_tty=False)
        self.addCleanup(session.close)
        code, _ = self.interrupt(session, lambda: session.wait_for(b"Press Ctrl-C to stop."))
        self.assertEqual((code, bytes(session.errors)), (0, b""))

    def test_other_stop_signals_end_the_watch_by_the_signal(self):
        # Ctrl-C is how a watch is meant to end; SIGTERM from a service manager or SIGHUP from a
        # closed terminal is no "Watch stopped." and no success. Sent once the snapshot is out,
        # when the watch already listens for Ctrl-C.
        for signum in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=signum.name):
                proc = self.start_piped("-o", "jsonl", "incidents", "watch", "INC0010001",
                                        "--interval", "60")
                self.assertEqual(json.loads(self.read_line(proc))["event"], "snapshot")
                proc.send_signal(signum)
                out, err = proc.communicate(timeout=15)
                self.assertEqual((proc.returncode, out, err), (-signum, b"", b""))


def opener_alive(pid):
    """Whether a process runs (a zombie that the system has yet to reap does not)."""
    try:
        with open("/proc/%d/stat" % pid, encoding="ascii") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class Open(FakeBackedTest):
    def setUp(self):
        super().setUp()
        self.bin = os.path.join(self.sandbox.root, "bin")
        os.makedirs(self.bin)
        self.calls = os.path.join(self.sandbox.root, "opener-calls")
        self.url = self.fake.base_url + "/incident.do?sys_id=" + INC1

    def opener(self, status=0):
        path = os.path.join(self.bin, "xdg-open")
        with open(path, "w", encoding="utf-8") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$#" "$@" >> "%s"\necho opener-out\necho opener-err >&2\n'
                    "exit %d\n" % (self.calls, status))
        os.chmod(path, 0o755)
        self.sandbox.env["PATH"] = self.bin + os.pathsep + self.sandbox.env.get("PATH", "")

    def opened(self):
        if not os.path.exists(self.calls):
            return []
        with open(self.calls, encoding="utf-8") as f:
            return f.read().splitlines()

    def test_piped_prints_only_the_url(self):
        self.opener()
        r = self.run_korvane("-o", "table", "incidents", "open", "INC0010001")
        self.assertEqual((r.code, r.out, r.stderr), (0, self.url + "\n", b""))
        r = self.run_korvane("incidents", "open", "INC0010001")
        self.assertEqual(json.loads(r.stdout), {"incident": "INC0010001", "url": self.url})
        self.assertEqual(self.opened(), [])
        query = dict(self.requests()[0]["query"])
        self.assertEqual((query["sysparm_fields"], query["sysparm_display_value"]),
                         ("sys_id,number", "false"))

    def test_terminal_calls_the_opener_with_the_url_and_keeps_its_output_away(self):
        self.opener()
        r = self.run_tty("--no-color", "incidents", "open", "INC0010001")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.out.replace("\r\n", "\n"), "✓ Opened incident in Korvane.\n")
        self.assertEqual(self.opened(), ["1", self.url])

        r = self.run_tty("--no-color", "incidents", "open", "INC0010001", "--print")
        self.assertEqual((r.code, r.out.replace("\r\n", "\n")), (0, self.url + "\n"))
        self.assertEqual(self.opened(), ["1", self.url])

    def test_the_opener_gets_none_of_the_programs_secrets(self):
        self.opener()
        # The same opener, which keeps its environment instead of its arguments.
        seen = os.path.join(self.sandbox.root, "opener-env")
        with open(os.path.join(self.bin, "xdg-open"), "w", encoding="utf-8") as f:
            f.write('#!/bin/sh\nenv > "%s"\n' % seen)
        r = self.run_tty("--no-color", "incidents", "open", "INC0010001",
                         env={"KORVANE_TOKEN": "t0ken-for-nobody", "ONLY_IN_THE_RUN": "1"})
        self.assertEqual(r.code, 0, r)
        with open(seen, encoding="utf-8") as f:
            names = [line.split("=", 1)[0] for line in f.read().splitlines()]
        self.assertIn("ONLY_IN_THE_RUN", names)
        self.assertEqual([n for n in names if n.startswith("KORVANE_")], [])

    def test_opener_failures(self):
        self.opener(status=4)
        r = self.run_tty("--no-color", "incidents", "open", "INC0010001")
        self.assertEqual(r.code, 1, r)
        self.assertEqual(r.out.replace("\r\n", "\n"),
                         "error: failed to open Korvane in a browser: xdg-open exited with status 4\n")
        self.sandbox.env["PATH"] = os.path.join(self.sandbox.root, "empty")
        r = self.run_tty("--no-color", "incidents", "open", "INC0010001")
        self.assertEqual(r.code, 1, r)
        self.assertIn("error: failed to open Korvane in a browser: xdg-open: No such file or "
                      "directory (os error 2)", r.out)

    def running_opener(self, before_run=""):
        """An opener that runs on, as xdg-open does when it starts the browser afresh; its pid
        is written once it runs."""
        self.opener()
        pid_file = os.path.join(self.sandbox.root, "opener-pid")
        with open(os.path.join(self.bin, "xdg-open"), "w", encoding="utf-8") as f:
            f.write('#!/bin/sh\n%secho $$ > "%s.part"\nmv "%s.part" "%s"\nexec sleep 600\n'
                    % (before_run, pid_file, pid_file, pid_file))

        def pid(timeout=10.0):
            deadline = time.monotonic() + timeout
            while not os.path.exists(pid_file) and time.monotonic() < deadline:
                time.sleep(0.02)
            with open(pid_file, encoding="utf-8") as f:
                return int(f.read())
        return pid

    def test_an_opener_that_runs_on_is_not_waited_for(self):
        pid = self.running_opener()
        started = time.monotonic()
        r = self.run_tty("--no-color", "incidents", "open", "INC0010001", timeout=30)
        elapsed = time.monotonic() - started
        opener = pid()
        self.addCleanup(os.kill, opener, signal.SIGKILL)
        self.assertEqual((r.code, r.out.replace("\r\n", "\n")),
                         (0, "✓ Opened incident in Korvane.\n"))
        self.assertLess(elapsed, 8)
        os.kill(opener, 0)  # still running: the browser is not ended either

    def test_ctrl_c_while_the_opener_is_looked_at_ends_both(self):
        # One that would outlive the program if only the terminal's Ctrl-C and hang-up reached
        # it.
        pid = self.running_opener(before_run="trap '' INT HUP\n")
        session = TerminalSession(["--no-color", "incidents", "open", "INC0010001"],
                                  self.sandbox.env, self.sandbox.root)
        self.addCleanup(session.close)
        opener = pid()
        self.addCleanup(lambda: os.path.exists("/proc/%d" % opener) and
                        os.kill(opener, signal.SIGKILL))
        session.send(b"\x03")
        self.assertEqual(session.finish(timeout=10), -signal.SIGINT, session.text)
        self.assertEqual(session.text.replace("^C", ""), "", "nothing but the echo of the key")
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and opener_alive(opener):
            time.sleep(0.02)
        self.assertFalse(opener_alive(opener), "the opener is ended with the program")

    def test_a_sys_id_that_is_not_one_is_refused_before_anything_is_opened(self):
        self.opener()
        evil = "../../logout.do?sysparm_goto_url=https://evil.example/phish#"
        self.fake.script({"method": "GET", "path": "/api/now/table/incident",
                          "json": {"result": [{"sys_id": evil, "number": "INC0010001"}]}})
        message = "invalid sys_id '%s'; expected 32 hexadecimal characters" % evil
        on_terminal = [("opened", []), ("printed", ["--print"])]
        for name, extra in on_terminal:
            with self.subTest(name):
                r = self.run_tty("--no-color", "incidents", "open", "INC0010001", *extra)
                self.assertEqual((r.code, r.out.replace("\r\n", "\n")),
                                 (2, "error: %s\n" % message))
        r = self.run_korvane("incidents", "open", "INC0010001")
        self.assert_error(r, 2, message)
        self.assertEqual(self.opened(), [])


if __name__ == "__main__":
    unittest.main()
