"""Start-up and exit: version, help, parse-failure routing, stdout failures, the launcher, core
dumps off."""

import json
import os
import resource
import signal
import subprocess
import time
import unittest

import harness
from fake import FakeInstance


class VersionAndHelp(harness.SandboxTest):
    def test_version_on_stdout_whatever_the_output_choice(self):
        for args in (["--version"], ["--version", "--json"], ["-V"], ["-o", "json", "--version"]):
            r = self.run_korvane(*args)
            self.assertEqual((r.code, r.stdout, r.stderr), (0, b"korvane 0.5.3\n", b""), args)
        r = self.run_tty("--version")
        self.assertEqual((r.code, r.out.replace("\r\n", "\n")), (0, "korvane 0.5.3\n"))

    def test_version_below_the_root_is_an_unknown_argument(self):
        r = self.run_korvane("incidents", "--version")
        self.assertEqual(r.code, 2)
        err = json.loads(r.stderr)
        self.assertEqual(err["error"]["kind"], "invalid_input")
        self.assertIn("--version", err["error"]["message"])

    def test_help_goes_to_stdout_and_exits_zero(self):
        for args in (["--help"], ["-h"], ["help", "tables", "list"], ["incidents", "resolve", "--help"]):
            r = self.run_korvane(*args)
            self.assertEqual(r.code, 0, args)
            self.assertEqual(r.stderr, b"", args)
            self.assertIn("Usage: korvane", r.out, args)

    def test_no_arguments_on_a_terminal_prints_help_on_stderr(self):
        r = self.run_tty(stderr_tty=False)
        self.assertEqual(r.code, 2)
        self.assertEqual(r.stdout, b"")
        self.assertIn("Usage: korvane", r.err)
        self.assertIn("Get started:", r.err)

    def test_no_arguments_piped_gives_one_machine_error(self):
        for args in ([], ["incidents"]):
            r = self.run_korvane(*args)
            self.assertEqual(r.code, 2, args)
            lines = r.stderr.splitlines()
            self.assertEqual(len(lines), 1, args)
            err = json.loads(lines[0])
            self.assertEqual(err["error"]["kind"], "invalid_input")
            self.assertIsNone(err["error"]["remediation"])
            self.assertIn("Usage: korvane", err["error"]["message"])
            self.assertFalse(err["error"]["message"].endswith("\n"))


class LoadedLibraries(harness.FakeInstanceTest):
    """The network and keychain stacks (and the JSON scanner of the list pages) are loaded only
    by the commands that use them."""

    HEAVY = ("korvane-net", "korvane-pages", "korvane-keychain", "libcurl", "libsimdjson",
             "libsecret", "libglib")
    # The page scanner is loaded with a list's first page, so the pages must arrive.
    incidents = 3

    def loaded(self, *args, env=None):
        r = self.run_korvane(*args, env=dict(env or {}, LD_DEBUG="files"))
        return {line.split("file=", 1)[1].split()[0] for line in r.err.splitlines()
                if "file=" in line}

    def test_local_commands_load_none_of_them(self):
        for args in (["--version"], ["--help"], ["completions", "bash"], ["config", "show"]):
            files = self.loaded(*args)
            self.assertTrue(any(f.startswith("libc.so") for f in files), (args, files))
            # Modules are loaded by their path, libraries by their name.
            self.assertEqual([f for f in files if os.path.basename(f).startswith(self.HEAVY)],
                             [], args)

    @property
    def instance(self):
        return {"KORVANE_INSTANCE": self.fake.base_url, "KORVANE_USERNAME": "admin",
                "KORVANE_PASSWORD": "pw"}

    def test_a_networked_command_loads_the_network_module_with_its_scanner(self):
        files = self.loaded("tables", "list", "incident", "-o", "json", env=self.instance)
        names = {os.path.basename(f) for f in files}
        self.assertIn("korvane-net.so", names)
        self.assertTrue(any(n.startswith("libsimdjson") for n in names), names)

    def test_a_one_record_command_loads_the_network_module_without_the_scanner(self):
        for args in (["incidents", "show", "INC0010001", "-o", "json"],
                     ["tables", "get", "incident", "a" * 32, "-o", "json"]):
            names = {os.path.basename(f) for f in self.loaded(*args, env=self.instance)}
            self.assertIn("korvane-net.so", names, args)
            self.assertEqual([n for n in names if n.startswith(("korvane-pages", "libsimdjson"))],
                             [], args)


class ParseFailureRouting(harness.SandboxTest):
    def assert_machine(self, r):
        self.assertEqual(r.code, 2, r)
        self.assertEqual(json.loads(r.stderr)["error"]["kind"], "invalid_input")

    def assert_text(self, r, stderr):
        self.assertEqual(r.code, 2, r)
        self.assertTrue(stderr.startswith("error: "), stderr)

    def test_routing_table(self):
        machine_on_terminal = [
            ["--bogus", "-o", "json"],
            ["--json", "--", "-o", "table", "--bogus"],
            ["--bogus", "-ojson"],
            ["--bogus", "-o=json"],
            ["--bogus", "--output=json"],
            ["--bogus", "-o", "json", "-o"],
        ]
        for args in machine_on_terminal:
            r = self.run_tty(*args, stderr_tty=False)
            self.assertEqual(r.code, 2, args)
            self.assert_machine(harness.Result(r.code, b"", r.stderr))
        r = self.run_korvane("--bogus", "-o", "table")
        self.assert_text(r, r.err)

    def test_usage_errors_disarm_what_they_quote(self):
        # The parser quotes the user's own argument back; on a terminal its escape sequences
        # would be obeyed (a title set, the screen cleared), so they are shown as spaces, as in
        # every other error report.
        cases = [
            (["--bo\x1b[31mgus"], "error: unexpected argument '--bo [31mgus' found"),
            (["incidents", "list", "--limit", "\x1b[2J5"],
             "error: invalid value ' [2J5' for '--limit <LIMIT>': not a whole number"),
            (["nope\x1b]0;owned\x07"], "error: unrecognized subcommand 'nope ]0;owned '"),
            (["tables", "list", "incident", "--fields", "a", "x\u009b1m\r"],
             "error: unexpected argument 'x 1m ' found"),
        ]
        for args, first_line in cases:
            r = self.run_tty(*args)
            self.assertEqual(r.code, 2, args)
            text = r.out.replace("\r\n", "\n")
            self.assertEqual(text.split("\n", 1)[0], first_line, args)
            self.assertIn("\n\nUsage: korvane", text, args)
            controls = [c for c in text if (ord(c) < 0x20 and c != "\n") or 0x7F <= ord(c) <= 0x9F]
            self.assertEqual(controls, [], args)
            # The text form is the same when only stderr is a terminal and the output is chosen.
            piped = self.run_korvane("-o", "table", *args)
            self.assertEqual((piped.code, piped.err), (2, text), args)
        # The machine form escapes them, as it always did.
        r = self.run_korvane("--bo\x1b[31mgus")
        self.assertEqual(r.code, 2)
        self.assertTrue(r.stderr.startswith(
            b'{"error":{"kind":"invalid_input","message":"error: unexpected argument '
            b"'--bo\\u001b[31mgus' found\\n\\nUsage: korvane [OPTIONS] <COMMAND>"), r.stderr)

    def test_conflicting_quiet_and_verbose(self):
        for args in (["--quiet", "--verbose", "config", "path"], ["--verbose", "--quiet", "config", "path"]):
            r = self.run_korvane(*args)
            self.assert_machine(r)
            self.assertIn("cannot be used with", json.loads(r.stderr)["error"]["message"])

    def test_korvane_verbose_is_checked_by_the_flag_parser(self):
        # A help request is answered before fallbacks are read.
        r = self.run_korvane("--help", env={"KORVANE_VERBOSE": "1"})
        self.assertEqual(r.code, 0)
        self.assertIn("Usage: korvane", r.out)
        r = self.run_korvane("config", "path", env={"KORVANE_VERBOSE": "1"})
        self.assert_machine(r)
        self.assertIn("invalid value '1' for '--verbose'", r.err)

    def test_invalid_output_format(self):
        want = "invalid output format 'xml'; expected auto, table, text, json, jsonl, yaml, or csv"
        r = self.run_tty("--output", "xml", "config", "path", stderr_tty=False)
        self.assertEqual((r.code, r.err), (2, f"error: {want}\n"))
        r = self.run_korvane("--output", "xml", "config", "path")
        self.assertEqual(r.code, 2)
        self.assertEqual(json.loads(r.stderr),
                         {"error": {"kind": "invalid_input", "message": want, "remediation": None}})


class StdoutFailures(harness.SandboxTest):
    def test_broken_pipe_is_silent_success(self):
        proc = subprocess.run(f"'{harness.KORVANE}' --help | head -c1", shell=True,
                              capture_output=True, env=self.sandbox.env)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(proc.stderr, b"")
        status = subprocess.run(
            ["bash", "-c", f"'{harness.KORVANE}' --help | head -c1 >/dev/null; echo ${{PIPESTATUS[0]}}"],
            capture_output=True, env=self.sandbox.env)
        self.assertEqual(status.stdout.strip(), b"0")

    def test_full_disk_fails_with_the_system_error(self):
        with open("/dev/full", "wb") as full:
            proc = subprocess.run([harness.KORVANE, "--help"], stdout=full, stderr=subprocess.PIPE,
                                  env=self.sandbox.env)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stderr,
                         b"korvane: failed to write to stdout: No space left on device (os error 28)\n")

    def test_closed_stdout_does_not_capture_later_files(self):
        proc = subprocess.run(["bash", "-c", f"'{harness.KORVANE}' --version >&-; echo $?"],
                              capture_output=True, env=self.sandbox.env)
        self.assertIn(proc.stdout.strip(), (b"0", b"1"))

    def test_data_for_a_stdout_closed_at_start_is_a_failed_write(self):
        # Descriptor 1 holds /dev/null so that no file takes its number, but the data written to
        # it reaches nobody: that is no success.
        for args in (["--version"], ["config", "path"], ["completions", "bash"]):
            with self.subTest(args=args):
                quoted = " ".join(f"'{a}'" for a in args)
                proc = subprocess.run(
                    ["bash", "-c", f"'{harness.KORVANE}' {quoted} >&-; echo $? >&2"],
                    capture_output=True, env=self.sandbox.env)
                self.assertEqual(proc.stdout, b"")
                self.assertEqual(proc.stderr,
                                 b"korvane: failed to write to stdout: Bad file descriptor "
                                 b"(os error 9)\n1\n")


class Launcher(harness.SandboxTest):
    def test_symlinked_launcher_runs_its_real_sibling_with_raw_arguments(self):
        root = self.sandbox.root
        real_dir = os.path.join(root, "real")
        os.makedirs(real_dir)
        launcher = os.path.join(real_dir, "korvane-cli")
        with open(harness.KORVANE_CLI, "rb") as src, open(launcher, "wb") as dst:
            dst.write(src.read())
        os.chmod(launcher, 0o755)
        echo = os.path.join(real_dir, "korvane")
        with open(echo, "w") as f:
            f.write("#!/usr/bin/env python3\nimport os, sys\n"
                    "sys.stdout.buffer.write(repr([os.fsencode(a) for a in sys.argv]).encode())\n"
                    "sys.exit(7)\n")
        os.chmod(echo, 0o755)
        link_dir = os.path.join(root, "elsewhere")
        os.makedirs(link_dir)
        link = os.path.join(link_dir, "korvane-cli")
        os.symlink(launcher, link)
        args = [b"a b", b"", b"\xff\xfe", b"--json"]
        proc = subprocess.run([link.encode(), *args], capture_output=True, env=self.sandbox.env)
        self.assertEqual(proc.returncode, 7)
        self.assertEqual(proc.stdout, repr([echo.encode(), *args]).encode())

    def test_missing_sibling(self):
        lonely = os.path.join(self.sandbox.root, "korvane-cli")
        with open(harness.KORVANE_CLI, "rb") as src, open(lonely, "wb") as dst:
            dst.write(src.read())
        os.chmod(lonely, 0o755)
        proc = subprocess.run([lonely, "--version"], capture_output=True, env=self.sandbox.env)
        self.assertEqual(proc.returncode, 126)
        self.assertEqual(proc.stdout, b"")
        self.assertEqual(proc.stderr, b"korvane-cli: failed to launch korvane: "
                                      b"No such file or directory (os error 2)\n")

    def test_launcher_beside_the_real_program(self):
        proc = subprocess.run([harness.KORVANE_CLI, "--version"], capture_output=True)
        self.assertEqual((proc.returncode, proc.stdout), (0, b"korvane 0.5.3\n"))


class CoreDumps(harness.SandboxTest):
    """The process holds secrets, so it leaves no core file: not dumpable and a soft core size
    limit of 0. Its children are the user's programs and start with the core limits the program
    was started with. Seen from outside on the program started as an ordinary user (who cannot
    raise a hard limit once it is lowered), with limits of its own, since a process that is not
    dumpable has its /proc entries owned by root."""

    STARTED = (1 << 20, 4 << 20)  # soft, hard
    USER = 4242

    def setUp(self):
        super().setUp()
        self.fake = FakeInstance(incidents=3).start()
        self.addCleanup(self.fake.stop)
        # The user's own: a configuration directory that others may write to is refused.
        self.korvane = self.sandbox.hand_to(self.USER)
        self.home = self.sandbox.home
        self.env = {"PATH": os.environ["PATH"], "HOME": self.home, "TMPDIR": self.home,
                    "KORVANE_CONFIG_DIR": self.home, "KORVANE_CACHE_DIR": self.home,
                    "KORVANE_INSTANCE": self.fake.base_url, "KORVANE_USERNAME": "admin",
                    "KORVANE_PASSWORD": "pw",
                    # The sanitizer of the test build lowers the soft core limit itself before
                    # the program starts, unless told not to; a release build has none.
                    "ASAN_OPTIONS": self.sandbox.env["ASAN_OPTIONS"] + ":disable_coredump=0"}

    def with_started_limits(self):
        resource.setrlimit(resource.RLIMIT_CORE, self.STARTED)

    @staticmethod
    def runs_sleep(pid):
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().split(b"\0")[0] == b"sleep"

    def core_limits(self, limits_text):
        return [line.split()[4:6] for line in limits_text.splitlines()
                if line.startswith("Max core file size")]

    def test_a_running_command_is_not_dumpable_and_has_no_soft_core_limit(self):
        # The method first: an ordinary process of that user owns its /proc entries.
        control = subprocess.Popen(harness.as_user(self.USER, "sleep", "30"), env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(control.wait)
        self.addCleanup(control.kill)
        # setpriv gives up root before it runs the sleep.
        deadline = time.monotonic() + 30
        while not self.runs_sleep(control.pid) and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertTrue(self.runs_sleep(control.pid), "setpriv never ran the sleep")
        self.assertEqual(os.stat(f"/proc/{control.pid}/status").st_uid, self.USER)

        watch = subprocess.Popen(harness.as_user(self.USER, self.korvane, "incidents", "watch",
                                                 "INC0010001", "--interval", "30"),
                                 env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 preexec_fn=self.with_started_limits)
        self.addCleanup(watch.communicate)
        self.addCleanup(watch.kill)
        self.assertIsNotNone(self.fake.wait_for(lambda e: e.get("event") == "request",
                                                timeout=30))
        self.assertEqual(os.stat(f"/proc/{watch.pid}/status").st_uid, 0)
        with open(f"/proc/{watch.pid}/limits") as f:
            # The hard limit stays, for the children.
            self.assertEqual(self.core_limits(f.read()), [["0", str(self.STARTED[1])]])
        watch.send_signal(signal.SIGINT)
        out, err = watch.communicate(timeout=30)
        harness.Result(watch.returncode, out, err)  # no sanitizer report
        self.assertEqual(watch.returncode, 0, err)

    def test_a_child_starts_with_the_core_limits_the_program_was_started_with(self):
        # The desktop opener, which records its own limits and, while it runs, the program's.
        # Its limits are given to it right after its start: it looks again for a moment (well
        # within the time the program waits for an opener that fails at once) while they are not.
        seen = os.path.join(self.home, "seen")
        bin_dir = os.path.join(self.home, "opener")
        os.makedirs(bin_dir)
        with open(os.path.join(bin_dir, "xdg-open"), "w", encoding="utf-8") as f:
            f.write('#!/bin/sh\ni=0\n'
                    'while [ $i -lt 100 ] && grep -q "^Max core file size  *0 " /proc/$$/limits\n'
                    'do sleep 0.01; i=$((i + 1)); done\n'
                    'cat /proc/$$/limits /proc/$PPID/limits > "%s"\n'
                    'stat -c %%u /proc/$PPID/status >> "%s"\n' % (seen, seen))
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
        env = dict(self.env, PATH=bin_dir + os.pathsep + self.env["PATH"])
        user_args = harness.as_user(self.USER, self.korvane, "--no-color", "incidents", "open",
                                    "INC0010001")
        r = self.sandbox.run_tty(*user_args[1:], program=user_args[0], env=env, cwd=self.home,
                                 preexec=self.with_started_limits)
        self.assertEqual(r.code, 0, r)
        with open(seen, encoding="utf-8") as f:
            text = f.read()
        soft, hard = (str(n) for n in self.STARTED)
        self.assertEqual(self.core_limits(text), [[soft, hard], ["0", hard]])
        self.assertEqual(text.splitlines()[-1], "0", "the program was dumpable")


if __name__ == "__main__":
    unittest.main()
