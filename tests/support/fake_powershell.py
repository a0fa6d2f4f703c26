#!/usr/bin/python3
"""A stand-in for Windows PowerShell as the WSL browser sign-in starts it.

Tests put it on a private PATH as `powershell.exe` (or `pwsh.exe`). Like the real one it reads
the bridge script from standard input to its end; then it checks what it was given and plays a
recorded run of the script's output.

Checks, each failure reported on stderr as "fake powershell: ..." with exit status 97 and
nothing played:
- exactly the seven arguments of the bridge, in order;
- a script that is the bridge template (src/browser/windows_bridge.ps1, or the file named by
  FAKE_POWERSHELL_TEMPLATE) with each placeholder replaced by lowercase hexadecimal,
  the same value wherever a placeholder occurs, and nothing else changed.

Environment (named outside KORVANE_, which the program keeps from PowerShell):
- FAKE_POWERSHELL_RUN: the run to play, a name of tests/support/powershell_runs/ (no
  ".json") or a path to a run file. Unset: nothing is played and the exit status is 0.
- FAKE_POWERSHELL_EXIT: an exit status that replaces the run's own.
- FAKE_POWERSHELL_LOG: a file that receives one JSON object: the arguments, the
  decoded placeholder values ("instance", "browser", "user_token_expression"), the problems,
  "pid" and "pgid", "open_fds" (descriptors from 3 up it was started with) and "korvane_env"
  (names of KORVANE_ variables in its environment).
- FAKE_POWERSHELL_LINGER: seconds; before playing, start a helper in the same process group
  that outlives the fake by that long with its streams on /dev/null, as a browser started by
  the script might (its pid is logged as "helper").

A run file is a JSON object:
    {"encoding": "utf-8" | "utf-16le" | "utf-16le-bom",   # of standard output
     "steps": [...], "exit": 0}
with steps played in order:
    {"out": TEXT, "split": [BYTE, ...], "pause": SECONDS}
        standard output, encoded; "split" cuts the encoded bytes into separate writes at those
        offsets (a pause of 50 ms between them), "pause" waits after the step
    {"err": TEXT}            standard error, UTF-8
    {"err_flood": BYTES}     that many bytes of plain error text on standard error
    {"pause": SECONDS}
    {"kill": true}           ends the process with SIGKILL, as a user or Windows would
    {"mark": PATH}           creates the empty file PATH, so that a test sees how far the run
                             has played
"""

import json
import os
import re
import signal
import subprocess
import sys
import time

# Tests reach this file through a link named powershell.exe; its neighbours are where it lives.
HERE = os.path.dirname(os.path.realpath(__file__))
ARGUMENTS = [
    "-NoLogo",
    "-NoProfile",
    "-NonInteractive",
    "-ExecutionPolicy",
    "Bypass",
    "-Command",
    "$script = [Console]::In.ReadToEnd(); & ([ScriptBlock]::Create($script))",
]
PLACEHOLDERS = {
    "__INSTANCE_HEX__": "instance",
    "__BROWSER_HEX__": "browser",
    "__USER_TOKEN_EXPRESSION_HEX__": "user_token_expression",
}


def check_script(script, template):
    """Returns (decoded placeholder values, problems)."""
    pattern = ""
    order = []
    position = 0
    marker = re.compile("|".join(re.escape(p) for p in PLACEHOLDERS))
    for match in marker.finditer(template):
        pattern += re.escape(template[position:match.start()]) + "([0-9a-f]*)"
        order.append(match.group(0))
        position = match.end()
    pattern += re.escape(template[position:])
    found = re.fullmatch(pattern, script, re.DOTALL)
    if not found:
        return {}, ["the script is not the bridge template with hexadecimal placeholders"]
    values, problems = {}, []
    for placeholder, hex_text in zip(order, found.groups()):
        name = PLACEHOLDERS[placeholder]
        if len(hex_text) % 2:
            problems.append(f"odd hexadecimal for {name}")
            continue
        try:
            value = bytes.fromhex(hex_text).decode("utf-8")
        except UnicodeDecodeError:
            problems.append(f"{name} is not UTF-8")
            continue
        if values.setdefault(name, value) != value:
            problems.append(f"{name} differs between its occurrences")
    missing = sorted(set(PLACEHOLDERS.values()) - set(values))
    if missing and not problems:
        problems.append("placeholders missing from the template: " + ", ".join(missing))
    return values, problems


def write_all(fd, data):
    while data:
        written = os.write(fd, data)
        data = data[written:]


def encode_output(text, encoding):
    if encoding == "utf-8":
        return text.encode("utf-8")
    if encoding == "utf-16le":
        return text.encode("utf-16-le")
    if encoding == "utf-16le-bom":
        return b"\xff\xfe" + text.encode("utf-16-le")
    raise ValueError(f"unknown encoding {encoding}")


def load_run(name):
    path = name if "/" in name else os.path.join(HERE, "powershell_runs", name + ".json")
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def play(run):
    encoding = run.get("encoding", "utf-8")
    for step in run.get("steps", []):
        if "out" in step:
            data = encode_output(step["out"], encoding)
            cuts = [0] + list(step.get("split", [])) + [len(data)]
            for i, (start, end) in enumerate(zip(cuts, cuts[1:])):
                if i:
                    time.sleep(0.05)
                write_all(1, data[start:end])
        if "err" in step:
            write_all(2, step["err"].encode("utf-8"))
        if "err_flood" in step:
            line = b"Exception calling \"Start\": the browser could not be started.\r\n"
            size = step["err_flood"]
            write_all(2, (line * (size // len(line) + 1))[:size])
        if "mark" in step:
            open(step["mark"], "x", encoding="utf-8").close()
        if step.get("kill"):
            os.kill(os.getpid(), signal.SIGKILL)
        if "pause" in step:
            time.sleep(step["pause"])
    return run.get("exit", 0)


def open_descriptors():
    """Descriptors from 3 up, looked at before this program opens any of its own."""
    found = []
    for fd in range(3, 256):
        try:
            os.fstat(fd)
        except OSError:
            continue
        found.append(fd)
    return found


def main():
    inherited = open_descriptors()
    script_bytes = sys.stdin.buffer.read()
    template_path = os.environ.get("FAKE_POWERSHELL_TEMPLATE") or os.path.join(
        HERE, "..", "..", "src", "browser", "windows_bridge.ps1")
    with open(template_path, encoding="utf-8") as f:
        template = f.read()

    problems = []
    if sys.argv[1:] != ARGUMENTS:
        problems.append("unexpected arguments: " + json.dumps(sys.argv[1:]))
    try:
        values, script_problems = check_script(script_bytes.decode("utf-8"), template)
        problems += script_problems
    except UnicodeDecodeError:
        values = {}
        problems.append("the script is not UTF-8")

    helper = None
    linger = os.environ.get("FAKE_POWERSHELL_LINGER")
    if linger and not problems:
        helper = subprocess.Popen(["sleep", linger], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).pid

    log = os.environ.get("FAKE_POWERSHELL_LOG")
    if log:
        with open(log, "w", encoding="utf-8") as f:
            json.dump({"argv": sys.argv[1:], "placeholders": values, "problems": problems,
                       "pid": os.getpid(), "pgid": os.getpgrp(), "open_fds": inherited,
                       "korvane_env": sorted(k for k in os.environ if k.startswith("KORVANE_")),
                       "helper": helper}, f)
    if problems:
        sys.stderr.write("fake powershell: " + "; ".join(problems) + "\n")
        return 97

    name = os.environ.get("FAKE_POWERSHELL_RUN")
    status = play(load_run(name)) if name else 0
    override = os.environ.get("FAKE_POWERSHELL_EXIT")
    return int(override) if override else status


if __name__ == "__main__":
    sys.exit(main())
