"""`scripts/demo` as a new user meets it, with the programs already built: the demo instance it
starts, the commands it prints to try next and the README's examples, typed into a shell as they
are written, with a fresh home that nothing but the README's own completion step may touch."""

import fcntl
import os
import pty
import re
import select
import signal
import shutil
import struct
import subprocess
import termios
import time
import unittest

import harness

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DEMO = os.path.join(ROOT, "scripts", "demo")
README = os.path.join(ROOT, "README.md")
PROMPT = b"Press Enter to stop the demo instance. "

# README examples that the demo instance cannot serve, as the README says: the lines that name
# the real instance `acme`, and the browser's single sign-on.
NOT_DEMO_ABLE = ("korvane init --instance acme", "korvane auth login --method browser",
                 "printf '%s\\n' \"$TOKEN\" | korvane init --profile ci --instance acme",
                 "export KORVANE_INSTANCE=acme")
# Examples that ask on a terminal: what they show, and what a user then types.
DOWN = b"\x1b[B"
CONVERSATIONS = {
    "korvane init": lambda instance: [
        (b"Korvane instance: ", instance.encode() + b"\r"),
        (b"> Browser sign-in", DOWN + DOWN + b"\r"),
        (b"Username: ", b"bruno.castro\r"),
        (b"Password: ", b"anything\r"),
        (b"Connected to Korvane", b""),
    ],
    "korvane tui": lambda instance: [
        (b"OPERATIONS LEDGER", b""),
        (b"Loaded ", b"q"),
    ],
}


def readme_examples():
    """The lines of the first shell block under "## Using it"."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    section = text.split("\n## Using it\n", 1)[1]
    block = re.search(r"```sh\n(.*?)```", section, re.S).group(1)
    return [line for line in block.splitlines() if line.strip()]


class Demo(harness.SandboxTest):
    def setUp(self):
        super().setUp()
        # A new user's environment: a home of their own and no korvane settings at all.
        self.env = {k: v for k, v in self.sandbox.env.items()
                    if not k.startswith(("KORVANE_", "XDG_"))}
        self.env["KORVANE_BIN"] = os.path.abspath(shutil.which(harness.KORVANE))
        self.work = os.path.join(self.sandbox.root, "work")
        os.mkdir(self.work)

    def files_under(self, directory):
        return sorted(os.path.relpath(os.path.join(d, name), directory)
                      for d, _, names in os.walk(directory) for name in names)

    def stop(self, process):
        """The demo's own way out on SIGTERM stops its instance; the group goes if that hangs."""
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()

    def start_on_a_terminal(self):
        """The demo with its standard streams on a pseudo-terminal, up to its Enter prompt."""
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
        process = subprocess.Popen([DEMO], stdin=slave, stdout=slave, stderr=slave, env=self.env,
                                   cwd=self.work, start_new_session=True)
        os.close(slave)
        self.addCleanup(os.close, master)
        self.addCleanup(self.stop, process)
        shown = b""
        deadline = time.monotonic() + 120
        while PROMPT not in shown and time.monotonic() < deadline:
            if select.select([master], [], [], 0.2)[0]:
                try:
                    chunk = os.read(master, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                shown += chunk
        self.assertIn(PROMPT, shown)
        return process, master, shown.decode().replace("\r\n", "\n")

    def type_in_a_shell(self, setup, line):
        """One line as a user types it into bash after `setup`, output piped."""
        done = subprocess.run(["bash", "-c", setup + "\n" + line], env=self.env, cwd=self.work,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        return harness.Result(done.returncode, done.stdout, done.stderr)

    def converse_in_a_shell(self, setup, line, steps):
        """One line typed into bash on a terminal after `setup`, answered as `steps` say: each
        (text, keys) waits for the text on the screen, then types the keys."""
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 120, 0, 0))
        process = subprocess.Popen(["bash", "-c", setup + "\n" + line], stdin=slave,
                                   stdout=slave, stderr=slave, env=self.env, cwd=self.work,
                                   start_new_session=True)
        os.close(slave)
        self.addCleanup(self.stop, process)
        shown = b""
        try:
            for text, keys in steps:
                deadline = time.monotonic() + 30
                while text not in shown:
                    if time.monotonic() > deadline or not select.select([master], [], [], 0.2)[0]:
                        self.assertLess(time.monotonic(), deadline,
                                        "%r never appeared: %r" % (text, shown))
                        continue
                    try:
                        chunk = os.read(master, 65536)
                    except OSError:
                        chunk = b""
                    self.assertTrue(chunk, "ended before %r: %r" % (text, shown))
                    shown += chunk
                os.write(master, keys)
            code = process.wait(timeout=30)
        finally:
            os.close(master)
        return code, shown

    def test_the_next_commands_and_the_readme_examples_work_as_written(self):
        process, master, shown = self.start_on_a_terminal()
        self.assertIn("\n$ korvane incidents list --limit 5 --output table\n", shown)
        self.assertIn("INC0010001", shown)
        [next_block] = re.findall(r"\nNext, in another terminal \(this one keeps the demo "
                                  r"instance running\):\n((?:  .*\n)+)", shown)
        export, *next_commands = [line[2:] for line in next_block.splitlines()]
        self.assertTrue(export.startswith("export PATH="), export)
        self.assertEqual(next_commands,
                         ["korvane incidents mine", "korvane incidents list --active --output json"])

        for line in next_commands:
            with self.subTest(line=line):
                r = self.type_in_a_shell(export, line)
                self.assertEqual((r.code, r.err), (0, ""), r)
        self.assertEqual(self.files_under(self.sandbox.home), [])

        instance = re.search(r"KORVANE_INSTANCE=(\S+)", export).group(1)
        examples = [line for line in readme_examples()
                    if not line.startswith(NOT_DEMO_ABLE) and not line.startswith("#")]
        self.assertGreater(len(examples), 5, examples)
        for line in examples:
            command = line.split("#", 1)[0].strip()
            with self.subTest(line=line):
                if command in CONVERSATIONS:
                    code, shown = self.converse_in_a_shell(export, line,
                                                           CONVERSATIONS[command](instance))
                    self.assertEqual(code, 0, shown)
                else:
                    r = self.type_in_a_shell(export, line)
                    self.assertEqual(r.code, 0, r)
        self.assertEqual(set(CONVERSATIONS),
                         {line.split("#", 1)[0].strip() for line in examples} & set(CONVERSATIONS))
        # Only the README's completion set-up writes to the home; the cache and the
        # configuration stay in the demo's throwaway directory.
        completions = ".local/share/bash-completion/completions/korvane"
        self.assertEqual(self.files_under(self.sandbox.home),
                         sorted([".bashrc", completions, ".zfunc/_korvane", ".zshrc",
                                 ".config/fish/completions/korvane.fish"]))
        loaded = self.type_in_a_shell(export, "source ~/" + completions + " && complete -p korvane")
        self.assertEqual(loaded.code, 0, loaded)

        os.write(master, b"\n")
        self.assertEqual(process.wait(timeout=30), 0)
        self.assertEqual(self.files_under(self.sandbox.tmp), [])

    def test_without_a_terminal_it_says_how_to_keep_the_instance_and_stops_it(self):
        done = subprocess.run([DEMO], env=self.env, cwd=self.work, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done)
        out = done.stdout.decode()
        self.assertIn("\nNext (run scripts/demo in a terminal to keep the demo instance running "
                      "meanwhile):\n  export PATH=", out)
        self.assertNotIn("Press Enter", out)
        self.assertEqual(done.stderr, b"")
        self.assertEqual(self.files_under(self.sandbox.tmp), [])
        self.assertEqual(self.files_under(self.sandbox.home), [])


if __name__ == "__main__":
    unittest.main()
