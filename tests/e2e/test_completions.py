"""Completion scripts generated from the real command tree, run in real shells."""

import json
import os
import shutil
import subprocess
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


if __name__ == "__main__":
    unittest.main()
