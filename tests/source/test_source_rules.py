"""Rules about the source tree that no compiler checks: which folder may include which, and
that nothing below the program's entry ends the process. Run with the `src` folder as the only
argument, or from the repository's top."""

import os
import re
import sys
import unittest

SRC = os.environ.get("KORVANE_SRC") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "src")

# Dependencies point one way: a folder includes only from a lower layer, or from a sibling of
# its own layer that is listed below. The program's entry and runner stand above everything.
LAYERS = {
    # How every format is written, below everything (text helpers included) that writes one.
    "format": 0,
    "util": 0,
    # Words of the whole program (the display-value choice, the sign-in method, what `resolve`
    # looks up, the incident list's fields and columns): enums and names every layer may use,
    # depending on nothing.
    "vocab": 0,
    # A field as the platform sends it (a value or `{value, display_value[, link]}`), read with
    # the preference named at the call by every layer that reads records.
    "field": 0,
    # The run's console: the standard streams and the stdout writer, the output settings,
    # prompts, the spinner, status lines and the error report.
    "api": 1, "config": 1, "console": 1,
    # How records and values are printed: the format writers, the page reader, human tables.
    "output": 2,
    "record": 2, "metadata": 2, "incident": 2, "cli": 2,
    # What the process gives a run (streams, environment, settings, secret store, signals,
    # clock, waiter), lent by the entry to everything above.
    "run": 2,
    "commands": 3, "auth": 3, "browser": 3, "tui": 3,
    "app": 4,
}
SIBLINGS = {
    ("util", "format"),       # the text helpers are built on the UTF-8 primitives
    ("incident", "metadata"),  # incident rules read the table's choices
    ("incident", "record"),    # the steps take the sys_id of the records they find
    ("auth", "browser"),       # sign-in may run a browser
    ("commands", "auth"), ("commands", "browser"),
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/')
# A call that ends the process or raises a signal, outside comments.
ENDS_PROCESS = re.compile(r"(^|[^_a-zA-Z])(::)?(raise|exit|_exit|quick_exit)\(")


def sources():
    for root, _, files in os.walk(SRC):
        for name in sorted(files):
            if name.endswith((".cpp", ".hpp")):
                path = os.path.join(root, name)
                yield os.path.relpath(path, SRC), path


def code_lines(path):
    """(number, line) of every line that is not a comment, with trailing comments removed."""
    with open(path, encoding="utf-8") as f:
        in_block = False
        for number, line in enumerate(f, 1):
            if in_block:
                end = line.find("*/")
                if end < 0:
                    continue
                line = line[end + 2:]
                in_block = False
            line, in_block = strip_comments(line)
            if line.strip():
                yield number, line


def strip_comments(line):
    """The code of a line that starts outside a comment, and whether a block comment stays open
    at its end. Whichever of `//` and `/*` comes first opens the comment: a `/*` inside a line
    comment (such as `Accept: */*`) opens nothing."""
    code = ""
    while True:
        line_at, block_at = line.find("//"), line.find("/*")
        if block_at < 0 or 0 <= line_at < block_at:
            return code + (line if line_at < 0 else line[:line_at]), False
        code += line[:block_at]
        end = line.find("*/", block_at + 2)
        if end < 0:
            return code, True
        line = line[end + 2:]


def allowed(source, target):
    return (source == target or LAYERS[target] < LAYERS[source]
            or (source, target) in SIBLINGS)


class CommentStripping(unittest.TestCase):
    def test_only_code_is_scanned(self):
        cases = [
            ("a(); // b()", ("a(); ", False)),
            ("// Accept: */*, then code", ("", False)),
            ("x /* y */ z", ("x  z", False)),
            ("x /* y // z */ w", ("x  w", False)),
            ("a /* b */ c // d /* e", ("a  c ", False)),
            ("x /* y", ("x ", True)),
        ]
        for line, expected in cases:
            self.assertEqual(strip_comments(line), expected, line)


class IncludeRules(unittest.TestCase):
    def test_every_folder_has_a_layer(self):
        folders = {rel.split(os.sep)[0] for rel, _ in sources() if os.sep in rel}
        self.assertEqual(sorted(folders - LAYERS.keys()), [],
                         "a new folder under src/ needs its place in LAYERS")

    def test_includes_point_down(self):
        wrong = []
        for rel, path in sources():
            if os.sep not in rel:
                continue  # main.cpp stands above the entry itself
            folder = rel.split(os.sep)[0]
            for number, line in code_lines(path):
                match = INCLUDE.match(line)
                if not match or match.group(1) not in LAYERS or folder not in LAYERS:
                    continue
                if not allowed(folder, match.group(1)):
                    wrong.append(f"src/{rel}:{number}: {folder} includes {match.group(1)}/")
        self.assertEqual(wrong, [])

    def test_the_named_rules_hold_in_the_table(self):
        # The ones the design names, so that editing the table cannot quietly undo them.
        for below in LAYERS:
            if below != "app":
                self.assertFalse(allowed(below, "app"), below)
        self.assertFalse(allowed("incident", "commands"))
        self.assertFalse(allowed("api", "record"))
        self.assertFalse(allowed("tui", "commands"))


class WorkspaceLayers(unittest.TestCase):
    # The workspace's state sits below its drawing: drawing reads the state, and what the state
    # needs to know of the sheet's lines (their widths, to bound the scroll) comes from files
    # below both. The key map and the loads are the state's own files.
    STATE = ["tui/state.hpp", "tui/state.cpp", "tui/keymap.cpp", "tui/loads.hpp",
             "tui/loads.cpp"]
    DRAWING = "tui/render/"
    PROJECT_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')

    def reached(self, start):
        """Every project header that `start` includes, directly or through other headers."""
        seen, todo = set(), [start]
        while todo:
            path = os.path.join(SRC, todo.pop())
            if not os.path.exists(path):
                continue
            for _, line in code_lines(path):
                match = self.PROJECT_INCLUDE.match(line)
                if match and match.group(1) not in seen:
                    seen.add(match.group(1))
                    todo.append(match.group(1))
        return seen

    def test_the_state_reaches_nothing_of_drawing(self):
        found = []
        for start in self.STATE:
            found += [f"src/{start} reaches {header}" for header in sorted(self.reached(start))
                      if header.startswith(self.DRAWING)]
        self.assertEqual(found, [], "move what the state needs below tui/render/")

    def test_the_scan_follows_includes(self):
        self.assertIn("tui/state.hpp", self.reached("tui/render/sheet.cpp"))
        self.assertIn("tui/kit/text.hpp", self.reached("tui/render/sheet.cpp"))


class ProcessEndings(unittest.TestCase):
    def test_nothing_below_the_entry_ends_the_process(self):
        found = []
        for rel, path in sources():
            if rel.startswith("app" + os.sep) or os.sep not in rel:
                continue
            for number, line in code_lines(path):
                if ENDS_PROCESS.search(line):
                    found.append(f"src/{rel}:{number}: {line.strip()}")
        self.assertEqual(found, [], "only src/app/ ends the process; return a CliError "
                                    "(CliError::stopped for a signal) instead")


def lines_below_the_entry(pattern, exempt_folders, exempt_files):
    """The code lines that match `pattern` in the sources below the entry, other than those of
    the folders and files exempted, as "src/{file}:{line}: {text}"."""
    found = []
    for rel, path in sources():
        if os.sep not in rel or rel.split(os.sep)[0] in exempt_folders or rel in exempt_files:
            continue
        for number, line in code_lines(path):
            if pattern.search(line):
                found.append(f"src/{rel}:{number}: {line.strip()}")
    return found


class AmbientState(unittest.TestCase):
    # What the process gives a run (its environment, its standard descriptors and whether they
    # are terminals, its signal dispositions) is looked at once, by the program's entry, and lent
    # as the run (src/run/context.hpp). util/ holds the primitives the entry uses; the workspace's
    # terminal session restores the terminal on a fatal signal, which no run can lend.
    EXEMPT_FOLDERS = {"app", "util"}
    EXEMPT_FILES = {os.path.join("tui", "kit", "session.cpp")}
    READS = re.compile(r"\b(std::)?(secure_)?getenv\s*\(|\bisatty\s*\(|\butil::is_terminal\s*\("
                       r"|\b(STDIN|STDOUT|STDERR)_FILENO\b|\benviron\b|\bsigaction\b"
                       r"|(^|[^_a-zA-Z.>])(::|std::)?signal\s*\("
                       r"|\btemp_directory_path\s*\(")

    def test_nothing_below_the_entry_reads_the_process_itself(self):
        found = lines_below_the_entry(self.READS, self.EXEMPT_FOLDERS, self.EXEMPT_FILES)
        self.assertEqual(found, [], "ask the run (run::Context) or take the part of it needed "
                                    "as a parameter")

    def test_the_scan_sees_each_kind_of_read(self):
        for line in ["std::getenv(\"HOME\")", "::isatty(0)", "util::is_terminal(fd)",
                     "read(STDIN_FILENO, b, 1)", "extern char** environ;", "struct sigaction a{};",
                     "::signal(SIGINT, SIG_IGN)", "std::filesystem::temp_directory_path(ec)"]:
            self.assertTrue(self.READS.search(line), line)
        for line in ["io.stdin_is_terminal()", "writer_->is_terminal()", "Stop::by_signal(n)",
                     "run.env.get(\"HOME\")", "run.signals.watch({SIGINT})"]:
            self.assertFalse(self.READS.search(line), line)


class OneClock(unittest.TestCase):
    # Every reading of the time goes through the run's clock (util::Clock, lent as
    # run::Context::clock), so that a test can set it. Only the system's own clock reads the
    # system, and the entry, which makes the run. Naming a clock's time points or durations is
    # no reading: the key decoder keeps steady time points that it is handed.
    EXEMPT_FOLDERS = {"app"}
    EXEMPT_FILES = {os.path.join("util", "clock.cpp")}
    READS = re.compile(r"::\s*now\s*\("
                       r"|(^|[^_a-zA-Z0-9.>])(::|std::)?time\s*\("
                       r"|\b(clock_gettime|gettimeofday|timespec_get|ftime)\b"
                       r"|\b(localtime|gmtime)(_r|_s)?\s*\("
                       r"|\bCLOCK_[A-Z_]+\b"
                       r"|\b(system|steady|high_resolution|file|utc|tai|gps)_clock\b"
                       r"(?!\s*::\s*(time_point|duration|rep|period)\b)(?!\s*;)")

    def test_nothing_below_the_entry_reads_the_clock_itself(self):
        found = lines_below_the_entry(self.READS, self.EXEMPT_FOLDERS, self.EXEMPT_FILES)
        self.assertEqual(found, [], "ask the run's clock (run.clock, waiter.clock()) or take "
                                    "the time as a parameter")

    def test_the_scan_sees_each_kind_of_read(self):
        for line in ["std::chrono::steady_clock::now()", "auto t = Clock::now();",
                     "std::chrono::system_clock::now().time_since_epoch()",
                     "std::chrono::file_clock::now()", "::time(nullptr)", "std::time(nullptr)",
                     "time(&t)", "::clock_gettime(CLOCK_REALTIME, &now);",
                     "gettimeofday(&tv, nullptr)", "::timerfd_create(CLOCK_MONOTONIC, 0)",
                     "std::localtime(&t)", "gmtime_r(&t, &tm)",
                     "std::chrono::high_resolution_clock clock;",
                     "Clock::time_point now = Clock::now()"]:
            self.assertTrue(self.READS.search(line), line)
        for line in ["run.clock.now()", "waiter.clock().now()", "clock_->calendar_now()",
                     "std::chrono::steady_clock::time_point started",
                     "using Clock = std::chrono::steady_clock;",
                     "std::chrono::system_clock::duration d", "last_write_time(path)",
                     "entry.time()", "const util::Clock& clock() const", "wait_time(x)"]:
            self.assertFalse(self.READS.search(line), line)


class OneOutput(unittest.TestCase):
    # Only the streams object and its stdout writer write to the standard descriptors; everything
    # else prints through the streams it is lent.
    WRITERS = {os.path.join("console", "streams.cpp"),
               os.path.join("console", "stdout_writer.cpp")}
    DIRECT = re.compile(r"write[a-z_]*\(\s*(STDOUT_FILENO|STDERR_FILENO|1|2)\s*,"
                        r"|std::(cout|cerr|clog)\b|\b(f?printf|fputs|puts|fwrite)\(")

    def test_only_the_streams_write_to_stdout_and_stderr(self):
        found = []
        for rel, path in sources():
            if rel in self.WRITERS:
                continue
            for number, line in code_lines(path):
                if self.DIRECT.search(line):
                    found.append(f"src/{rel}:{number}: {line.strip()}")
        self.assertEqual(found, [], "print through console::Streams instead")


class MadeOnceByTheEntry(unittest.TestCase):
    # The system's clock is made once, by the entry, and lent as the run's clock: one made
    # anywhere else reads a time that no test can set (util/clock.* only defines it). The
    # standard descriptors are the process's own, which the entry reads once into the run's
    # streams; below it only spawn names them, as the child's (what its 0, 1 and 2 become).
    CLOCKS = {os.path.join("util", "clock.hpp"), os.path.join("util", "clock.cpp")}
    SYSTEM_CLOCK = re.compile(r"\bSystemClock\b")
    SPAWN = {os.path.join("util", "process.cpp")}
    STANDARD_FD = re.compile(
        r"\b(STDIN|STDOUT|STDERR)_FILENO\b"
        r"|(?<![.>])\b(read|write|pread|pwrite|readv|writev|isatty|is_terminal|fstat|fsync"
        r"|ftruncate|lseek|flock|close|dup|fcntl|ioctl|tcgetattr|tcsetattr|tcdrain|tcflush"
        r"|tcflow|tcgetpgrp|tcsetpgrp|tcgetsid|ttyname|ttyname_r|fdopen|send|recv)"
        r"\s*\(\s*[012]\s*[,)]"
        r"|\bdup[23]\s*\([^,()]*,\s*[012]\s*[,)]"
        r"|\bposix_spawn_file_actions_add(open|close)\s*\([^,()]*,\s*[012]\s*[,)]"
        r"|\bposix_spawn_file_actions_adddup2\s*\([^,()]*,[^,()]*,\s*[012]\s*\)"
        r"|\.fd\s*=\s*[012]\s*[,}]"
        r"|\bpollfd\b[^{;]*\{\s*[012]\s*,"
        r"|\bUniqueFd\b[^;(){}]*[({]\s*[012]\s*[)}]")

    def test_only_the_entry_makes_the_system_clock(self):
        found = lines_below_the_entry(self.SYSTEM_CLOCK, {"app"}, self.CLOCKS)
        self.assertEqual(found, [], "take the run's clock (run.clock, waiter.clock()) instead")

    def test_only_the_entry_and_spawn_name_a_standard_descriptor(self):
        found = lines_below_the_entry(self.STANDARD_FD, {"app"}, self.SPAWN)
        self.assertEqual(found, [], "take the descriptor from the run's streams (run.io) or as a "
                                    "parameter")

    def test_the_scans_see_each_kind(self):
        for line in ["const util::SystemClock clock;", "SystemClock()", "SystemClock{}.now()",
                     "std::make_unique<util::SystemClock>()"]:
            self.assertTrue(self.SYSTEM_CLOCK.search(line), line)
        for line in ["const util::Clock& clock", "TestClock clock = {};", "Clock::now"]:
            self.assertFalse(self.SYSTEM_CLOCK.search(line), line)
        for line in ["read(STDIN_FILENO, b, 1)", "::isatty(0)", "::write(2, text, n)",
                     "util::is_terminal(1)", "::tcgetattr(0, &modes)", "::fcntl(1, F_GETFL)",
                     "::dup2(fd, 1)", "::dup3(fd, 2, O_CLOEXEC)", "::close(0);",
                     "posix_spawn_file_actions_addopen(&a, 0, path, O_RDONLY, 0)",
                     "posix_spawn_file_actions_adddup2(&a, fd, 2)",
                     "pollfd p{.fd = 0, .events = POLLIN}", "pollfd p{0, POLLIN, 0}",
                     "UniqueFd in(0);"]:
            self.assertTrue(self.STANDARD_FD.search(line), line)
        for line in ["::read(fd, b, 1)", "run.io.input_fd()", "text.write(0, x)",
                     "stream->read(1, n)", "std::min(0, 1)", ".fd = fds[0],", "::dup2(a, 10)",
                     "::close(fd_);", "posix_spawn_file_actions_addclose(&a, fd)",
                     "pollfd p{fd, POLLIN, 0}", "overread(0, 1)"]:
            self.assertFalse(self.STANDARD_FD.search(line), line)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        SRC = sys.argv.pop(1)
    unittest.main()
