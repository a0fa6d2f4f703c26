"""Completion scripts generated from the real command tree, run in real shells."""

import json
import os
import pty
import select
import shutil
import signal
import subprocess
import time
import unittest

import harness

BASH_COMPLETE = r'''
source "$1"
shift
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE="${COMP_WORDS[*]}"
COMP_POINT=${#COMP_LINE}
_korvane korvane "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf '%s\n' "${COMPREPLY[@]}"
'''


class RealTreeCompletions(harness.SandboxTest):
    def script(self, shell):
        r = self.run_korvane("completions", shell)
        self.assertEqual((r.code, r.stderr), (0, b""))
        path = os.path.join(self.sandbox.root, f"korvane.{shell}")
        with open(path, "wb") as f:
            f.write(r.stdout)
        return path

    def bash(self, *words):
        path = self.script("bash")
        proc = subprocess.run(["bash", "-c", BASH_COMPLETE, "complete", path, "korvane", *words],
                              capture_output=True, text=True, cwd=self.sandbox.root, timeout=30)
        self.assertEqual(proc.stderr, "")
        return proc.stdout.split()

    def fish_entries(self, line):
        """What fish offers for `line`: (candidate, description) pairs."""
        path = self.script("fish")
        proc = subprocess.run(["fish", "--no-config", "-c", f"source {path}; complete -C '{line}'"],
                              capture_output=True, text=True, cwd=self.sandbox.root, timeout=30,
                              env={**self.sandbox.env, "XDG_CONFIG_HOME": self.sandbox.home,
                                   "XDG_DATA_HOME": self.sandbox.home})
        return [tuple((l + "\t").split("\t")[:2]) for l in proc.stdout.splitlines()]

    def fish(self, line):
        return [text for text, _ in self.fish_entries(line)]

    def test_bash(self):
        self.assertEqual(sorted(self.bash("inc")), ["incident", "incidents"])
        subs = set(self.bash("incidents", ""))
        self.assertTrue({"list", "mine", "show", "create", "update", "resolve", "edit", "note",
                         "assign", "open", "watch"} <= subs)
        self.assertEqual(self.bash("init", "--method", ""), ["basic", "browser", "bearer", "oauth"])
        self.assertNotIn("--instance", self.bash("incidents", "list", "--"))
        self.assertIn("--profile", self.bash("incidents", "list", "--"))
        self.assertIn("--instance", self.bash("--inst"))
        self.assertNotIn("setup", self.bash("se"))
        open(os.path.join(self.sandbox.root, "upload-me.txt"), "w").close()
        self.assertIn("upload-me.txt", self.bash("attachments", "upload", "incident", "X", "up"))
        self.assertEqual(self.bash("incidents", "show", "up"), [])

    def test_fish(self):
        self.assertEqual(sorted(self.fish("korvane inc")), ["incident", "incidents"])
        methods = self.fish("korvane init --method ")
        self.assertEqual(sorted(methods), ["basic", "bearer", "browser", "oauth"])
        self.assertNotIn("--instance", self.fish("korvane incidents list --"))

    def test_help_is_described_as_the_program_describes_it(self):
        r = self.run_korvane("--help")
        self.assertEqual(r.code, 0)
        rows = [line.split(None, 1) for line in r.out.splitlines() if line.startswith("  help ")]
        self.assertEqual(len(rows), 1, r.out)
        about = rows[0][1].strip()
        self.assertEqual(self.fish_entries("korvane hel"), [("help", about)])
        # The shells without a driver here show the text as their script gives it.
        for shell in ("zsh", "elvish", "powershell"):
            with open(self.script(shell), encoding="utf-8") as f:
                self.assertIn(about, f.read(), shell)

    def test_every_script_passes_its_syntax_check(self):
        checks = {"bash": ["bash", "-n"], "zsh": ["zsh", "-n"], "fish": ["fish", "--no-execute"]}
        for shell, cmd in checks.items():
            proc = subprocess.run([*cmd, self.script(shell)], capture_output=True, text=True)
            self.assertEqual((proc.returncode, proc.stderr), (0, ""), shell)

    def test_powershell_script_parses(self):
        # PowerShell does not run here; its grammar does (tests/support/powershell_parse.mjs).
        node = os.environ.get("KORVANE_NODE") or shutil.which("node")
        helper = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support",
                              "powershell_parse.mjs")
        proc = subprocess.run([node, helper, self.script("powershell")], capture_output=True,
                              text=True, timeout=120)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))
        tree = json.loads(proc.stdout)
        self.assertEqual(tree["errors"], [])
        self.assertFalse(tree["hasError"])
        names = {c["name"] for c in tree["commands"]}
        self.assertEqual(names, {"Register-ArgumentCompleter", "$add", "$files", "$descend",
                                 "$takesValue"})
        values = {s["value"] for s in tree["strings"]}
        self.assertTrue({"korvane__incidents__list", "--display-value", "oauth"} <= values)

    def test_unknown_shell_is_a_usage_error(self):
        r = self.run_korvane("completions", "tcsh")
        self.assertEqual(r.code, 2)
        self.assertIn("tcsh", r.err)


README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"


def readme_ways():
    """The set-up lines of the README's "Using it" block, one list of lines for each comment line
    that stands on its own there (the lines up to the next such comment)."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    block = text.split("\n## Using it\n", 1)[1].split("```sh\n", 1)[1].split("```", 1)[0]
    ways = []
    for line in block.splitlines():
        if line.startswith("#"):
            ways.append([])
        elif ways:
            ways[-1].append(line)
    return [way for way in ways if way]


class InteractiveShell:
    """A shell on a pseudo-terminal that is its controlling terminal, as in a terminal window."""

    def __init__(self, argv, env, cwd):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.chdir(cwd)
                os.execvpe(argv[0], argv, env)
            finally:
                os._exit(127)
        self.out = bytearray()

    def type(self, keys):
        os.write(self.fd, keys)

    def read(self, until=None, quiet=None, timeout=30):
        """Reads until `until` has been shown, or until nothing has come for `quiet` seconds."""
        deadline = time.monotonic() + timeout
        last = time.monotonic()
        while time.monotonic() < deadline:
            if until is not None and until in self.out:
                return True
            if quiet is not None and time.monotonic() - last > quiet:
                return True
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if not ready:
                continue
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                return until is None
            if not chunk:
                return until is None
            self.out += chunk
            last = time.monotonic()
        return False

    def close(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(self.pid, 0)
        os.close(self.fd)


class InstallLines(harness.SandboxTest):
    """The README's set-up lines, run as written in a new home, make `korvane inc<Tab>` complete
    in the shell that a terminal then starts, with that shell's defaults."""

    # Which set-up each case runs (picked by a piece of its lines), in which home, with which
    # shell, and whether bash-completion is then loaded (None: not asked).
    CASES = [
        ("bash from ~/.bashrc", "source <(korvane", "empty", ["bash", "-i"], False),
        ("bash from ~/.bashrc, bash-completion loaded", "source <(korvane", "skel",
         ["bash", "-i"], True),
        ("bash-completion's directory, Debian's ~/.bashrc", "bash-completion/completions/korvane",
         "skel", ["bash", "-i"], True),
        ("bash-completion's directory, login shell", "bash-completion/completions/korvane",
         "empty", ["bash", "-l", "-i"], True),
        ("zsh", "korvane completions zsh", "empty", ["zsh", "-i"], None),
        ("fish", "korvane completions fish", "empty", ["fish", "-i"], None),
    ]
    # Run the lines in the shell they are for, as a user types them into it.
    SETUP_SHELL = {"bash": ["bash", "-c"], "zsh": ["zsh", "-c"], "fish": ["fish", "-c"]}

    def shell_env(self, home):
        """What a terminal hands its shell: a home, a path that finds korvane, a terminal type
        and a UTF-8 locale; no XDG directories and no editor. korvane's own directories and the
        sanitizer's options stay the sandbox's."""
        path = os.environ.get("PATH", "/usr/bin:/bin")
        if os.path.isabs(harness.KORVANE):
            path = os.path.dirname(harness.KORVANE) + os.pathsep + path
        env = {"HOME": home, "PATH": path, "TERM": "xterm-256color", "LANG": "C.UTF-8"}
        for name in ("ASAN_OPTIONS", "KORVANE_CONFIG_DIR", "KORVANE_CACHE_DIR", "TMPDIR"):
            env[name] = self.sandbox.env[name]
        return env

    def new_home(self, name, kind, shell):
        home = os.path.join(self.sandbox.root, name)
        if kind == "skel":
            # A new user's home as Debian's adduser makes it.
            shutil.copytree("/etc/skel", home)
        else:
            os.makedirs(home)
        if shell == "fish":
            # Its first interactive start would otherwise index every manual page of the machine
            # in the background, into this home, while the test removes it.
            os.makedirs(os.path.join(home, ".local", "share", "fish", "generated_completions"))
        return home

    def complete_inc(self, argv, env, cwd, probe_bash_completion):
        shell = InteractiveShell(argv, env, cwd)
        self.addCleanup(shell.close)
        # The typed lines print <word> lines, which the echo of what was typed never shows.
        shell.type(b"printf '<%s>\\n' ready\r")
        self.assertTrue(shell.read(until=b"<ready>"), bytes(shell.out[-2000:]))
        shell.type(b"korvane inc\t")
        shell.read(quiet=1.0)
        # Ctrl-A: the line as completion left it becomes the arguments of a printf.
        shell.type(b"\x01printf '<%s>\\n' \r")
        self.assertTrue(shell.read(until=b"<korvane>\r\n"), bytes(shell.out[-2000:]))
        shell.read(quiet=0.5)
        completed = b"<korvane>\r\n<incident>\r\n" in shell.out
        loaded = None
        if probe_bash_completion is not None:
            shell.type(b"printf '<%s>\\n' \"bash-completion ${BASH_COMPLETION_VERSINFO+on}\"\r")
            self.assertTrue(shell.read(until=b"<bash-completion"), bytes(shell.out[-2000:]))
            shell.read(quiet=0.5)
            loaded = b"<bash-completion on>" in shell.out
        return completed, loaded, bytes(shell.out[-2000:])

    def test_readme_lines_complete_in_a_new_home(self):
        self.assertTrue(os.path.exists(BASH_COMPLETION),
                        "the bash-completion package is missing (scripts/setup installs it)")
        ways = readme_ways()
        help_text = self.run_korvane("completions", "--help").out
        help_lines = {line.strip() for line in help_text.splitlines()}
        work = os.path.join(self.sandbox.root, "work")
        os.makedirs(work)
        for n, (name, needle, home_kind, argv, bash_completion) in enumerate(self.CASES):
            with self.subTest(name):
                chosen = [way for way in ways if any(needle in line for line in way)]
                self.assertEqual(len(chosen), 1, f"README ways with {needle!r}: {chosen}")
                lines = chosen[0]
                # The help gives the same lines.
                self.assertEqual([l for l in lines if l.strip() not in help_lines], [])
                home = self.new_home(f"home{n}", home_kind, argv[0])
                env = self.shell_env(home)
                setup = subprocess.run(self.SETUP_SHELL[argv[0]] + ["\n".join(lines)], env=env,
                                       cwd=work, capture_output=True, text=True, timeout=60)
                self.assertEqual((setup.returncode, setup.stderr), (0, ""))
                completed, loaded, screen = self.complete_inc(argv, env, work, bash_completion)
                self.assertTrue(completed, screen)
                self.assertEqual(loaded, bash_completion, screen)


if __name__ == "__main__":
    unittest.main()
