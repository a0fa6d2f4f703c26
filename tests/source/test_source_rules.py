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
    """(number, line) of every line that holds code, as `code_text` leaves it with the
    preprocessor's lines kept."""
    with open(path, encoding="utf-8") as f:
        yield from numbered_code(f.read())


def numbered_code(text):
    for number, line in enumerate(code_text(text, directives=True).split("\n"), 1):
        if line.strip():
            yield number, line


def allowed(source, target):
    return (source == target or LAYERS[target] < LAYERS[source]
            or (source, target) in SIBLINGS)


class CommentStripping(unittest.TestCase):
    def test_only_code_is_scanned(self):
        cases = [
            ("a(); // b()", [(1, "a(); ")]),
            ("// Accept: */*, then code", []),
            ("x /* y */ z", [(1, "x   z")]),
            ("x /* y // z */ w", [(1, "x   w")]),
            ("a /* b */ c // d /* e", [(1, "a   c ")]),
            ("x /* y\nz */ w", [(1, "x  "), (2, " w")]),
            # A `//` inside a literal opens no comment: the rest of its line is still code.
            ('f("https://a"); ::exit(1); // b', [(1, 'f(""); ::exit(1); ')]),
            ("g('/'); h(\"/*\"); ::exit(1);", [(1, "g(''); h(\"\"); ::exit(1);")]),
            # The preprocessor's lines are kept: the header an include names is read whole, and
            # a macro's body is code.
            ('#include "util/text.hpp"  // the helpers\n# include <cstdio>',
             [(1, '#include "util/text.hpp"  '), (2, "# include <cstdio>")]),
            ('#define DIE(s) \\\n    ::exit(puts("//" s))\nint x;',
             [(1, "#define DIE(s) \\"), (2, '    ::exit(puts("" s))'), (3, "int x;")]),
        ]
        for text, expected in cases:
            self.assertEqual(list(numbered_code(text)), expected, text)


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


IDENTIFIER_CHARS = frozenset("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_")
RAW_PREFIXES = ("R", "u8R", "uR", "UR", "LR")


HEADER_NAME = re.compile(r'#\s*include\s*("[^"\n]*"|<[^>\n]*>)')


def code_text(text, directives=False):
    """`text` with comments, preprocessor lines and the insides of string and character literals
    taken out and its line breaks kept, so that only code is scanned and lines still count.
    With `directives` the preprocessor's lines stay, read as code, except that the header an
    include names is kept whole."""
    out, i, n = [], 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if c == "\n":
            out.append(c)
            line_start, i = True, i + 1
        elif line_start and c == "#" and directives:
            header = HEADER_NAME.match(text, i)
            end = header.end() if header else i + 1
            out.append(text[i:end])
            line_start, i = False, end
        elif line_start and c == "#":
            while i < n and (text[i] != "\n" or text[i - 1] == "\\"):
                out.append("\n" if text[i] == "\n" else "")
                i += 1
        elif c.isspace():
            out.append(c)
            i += 1
        elif text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(" " + "\n" * text.count("\n", i, end))
            line_start, i = False, end
        elif c in "\"'":
            line_start = False
            start = i
            while start > 0 and text[start - 1] in IDENTIFIER_CHARS:
                start -= 1
            prefix = text[start:i]
            if c == "'" and prefix[:1].isdigit():
                i += 1  # a digit separator
                continue
            if c == '"' and prefix in RAW_PREFIXES:
                delimiter = text[i + 1:text.index("(", i)]
                end = text.index(")" + delimiter + '"', i) + len(delimiter) + 2
            else:
                end = i + 1
                while end < n and text[end] != c:
                    end += 2 if text[end] == "\\" else 1
                end += 1
            out.append(c + c + "\n" * text.count("\n", i, end))
            i = end
        else:
            out.append(c)
            line_start, i = False, i + 1
    return "".join(out)


def split_top_level(text, stops):
    """`text` up to its first character of `stops` outside (), <> and [], and that character
    ("" when there is none)."""
    depth = 0
    for at, c in enumerate(text):
        if depth == 0 and c in stops:
            return text[:at], c
        if c in "(<[":
            depth += 1
        elif c in ")>]":
            depth = max(depth - 1, 0)
    return text, ""


LEADING = re.compile(r"^\s*((public|private|protected)\s*:(?!:)|template\s*<)")


def declaration_head(head):
    """A statement's text without the access specifiers and template parameter lists before
    the declaration itself."""
    while match := LEADING.match(head):
        rest = head[match.end():]
        if match.group(2):
            head = rest
            continue
        parameters, _ = split_top_level(rest, ">")
        head = rest[len(parameters) + 1:]
    return head.strip()


def is_function_head(declaration):
    if re.search(r"\boperator\b", declaration):
        return True
    return split_top_level(declaration, "=(")[1] == "("


def is_const(declarator):
    if re.search(r"\bconstexpr\b", declarator):
        return True
    outside = declarator
    while (inner := re.sub(r"<[^<>]*>", "", outside)) != outside:
        outside = inner
    if "*" in outside:  # the pointer itself, not what it points to
        return re.search(r"\*\s*const\b[^*]*$", outside) is not None
    return re.search(r"\bconst\b", outside) is not None


NOT_A_VARIABLE = re.compile(r"^(using|typedef|static_assert|extern|friend|namespace|class|struct"
                            r"|union|enum|return|concept)\b|^\{")
STATIC = re.compile(r"\b(static|thread_local)\b")


def mutable_object(head, scope):
    """The name of the mutable object of static storage duration that a statement at `scope`
    ("namespace", "class" or "function") declares; None when it declares none."""
    head = declaration_head(head)
    if not head or NOT_A_VARIABLE.match(head) or re.search(r"\boperator\b", head):
        return None
    declarator, stop = split_top_level(head, "=({")
    if scope == "function":
        if not STATIC.match(declarator):
            return None
    elif stop == "(" or (scope == "class" and not STATIC.search(declarator)):
        return None  # a function, or a member of each object
    if re.search(r"&\s*\w+\s*$", declarator) or is_const(declarator):
        return None  # a reference is no object of its own
    match = re.search(r"([A-Za-z_]\w*)(\s*\[[^\]]*\])*\s*$", declarator)
    return match.group(1) if match else None


def mutable_statics(code):
    """(line, name) of every mutable object of static storage duration that `code` (as
    `code_text` leaves it) defines: variables at namespace scope that are not const, and static
    or thread_local variables of classes and functions that are not."""
    found = []
    # What each open brace opened, and the statement that goes on after its end (None when the
    # brace's end ends that statement too: a body).
    stack = [("namespace", None)]
    head, head_line, line = "", 1, 1

    def look(scope):
        name = mutable_object(head, "function" if scope == "body" else scope)
        # A statement that a brace interrupted is looked at again when it ends.
        if name and (head_line, name) not in found:
            found.append((head_line, name))

    for c in code:
        scope = stack[-1][0]
        if c == "{":
            declaration = declaration_head(head)
            if scope == "body":
                look(scope)
            if head.count("(") > head.count(")"):
                # Inside parentheses: an argument or a default, and the statement goes on.
                stack.append(("body", head + "{}"))
            elif scope == "body":
                stack.append(("body", None))
            elif scope == "namespace" and (re.match(r"(inline\s+)?namespace\b", declaration)
                                           or re.fullmatch(r'extern\s*""', declaration)):
                stack.append(("namespace", None))
            elif re.match(r"(class|struct|union)\b", declaration) and "=" not in declaration:
                stack.append(("class", head + "{}"))
            elif not declaration or is_function_head(declaration):
                stack.append(("body", None))
            else:
                # An initializer or an enumeration: the statement goes on after it. What an
                # initializer holds (a lambda's body) is scanned as a function's.
                stack.append(("body", head + "{}"))
            head = ""
        elif c == "}":
            if scope == "body":
                look(scope)
            _, resumed = stack.pop() if len(stack) > 1 else (None, None)
            head = resumed or ""
        elif c == ";":
            look(scope)
            head = ""
        else:
            if not head.strip() and not c.isspace():
                head_line = line
            head += c
        if c == "\n":
            line += 1
    return found


class ProcessWideState(unittest.TestCase):
    # What the process gives once belongs to the run, which the entry makes and lends. Below the
    # entry no object lives as long as the process and changes (a variable at namespace scope
    # that is not const, a static or thread_local one in a function or a class that is not)
    # but these, which cannot belong to a run.
    ALLOWED = {
        # The signal facility: a handler is called with nothing but the signal's number, so the
        # self-pipe it writes to, and the one facility that owns it, are the process's.
        (os.path.join("util", "signals.cpp"), "g_write_fd"),
        (os.path.join("util", "signals.cpp"), "g_exists"),
        (os.path.join("util", "signals.cpp"), "signals"),
        # What the workspace's handler for fatal signals writes back to the terminal, and the
        # mark that one session holds it; the handler can reach nothing else.
        (os.path.join("tui", "kit", "session.cpp"), "g_fault"),
        (os.path.join("tui", "kit", "session.cpp"), "g_open"),
        # libcurl's global start, which must happen once in a process before any handle.
        (os.path.join("api", "curl_transport.cpp"), "once"),
        (os.path.join("api", "curl_transport.cpp"), "ok"),
    }

    def test_only_the_named_objects_live_as_long_as_the_process(self):
        found, seen = [], set()
        for rel, path in sources():
            if rel.startswith("app" + os.sep) or os.sep not in rel:
                continue
            with open(path, encoding="utf-8") as f:
                for number, name in mutable_statics(code_text(f.read())):
                    seen.add((rel, name))
                    if (rel, name) not in self.ALLOWED:
                        found.append(f"src/{rel}:{number}: {name}")
        self.assertEqual(found, [], "keep it in the run (run::Context) or in the object that "
                                    "needs it, and lend it")
        self.assertEqual(sorted(self.ALLOWED - seen), [], "gone: take it off ALLOWED")

    def test_the_scan_sees_each_kind_of_object(self):
        cases = [
            ("int g_count = 0;", ["g_count"]),
            ("namespace {\nstd::atomic<bool> g_open{false};\nFaultRestore g_fault;\n}",
             ["g_open", "g_fault"]),
            ("namespace a::b {\ninline std::string g_name;\n}", ["g_name"]),
            ('extern "C" {\nint g_table[4] = {1, 2};\n}', ["g_table"]),
            ("const char* g_text = \"x\";", ["g_text"]),
            ("thread_local int g_depth;", ["g_depth"]),
            ("template <typename T = std::vector<int>>\nT g_value;", ["g_value"]),
            ("bool start() {\n    static std::once_flag once;\n    static bool ok = false;\n"
             "    std::call_once(once, [] { ok = true; });\n    return ok;\n}", ["once", "ok"]),
            ("Signals& signals() {\n    static Signals signals;\n    return signals;\n}",
             ["signals"]),
            ("void f() {\n    if (x) {\n        static auto next = [] { return 1; };\n    }\n}",
             ["next"]),
            ("class A {\n  public:\n    static int count;\n    inline static std::string s;\n};",
             ["count", "s"]),
            ("struct A {\n    int f() {\n        static int n = 0;\n        return ++n;\n    }\n};",
             ["n"]),
            # Braces and semicolons in comments and literals are no code.
            ('// {\n/* ; { */ const char* s = "{;";\nchar c = \'{\';\nint n = 60\'000;\n'
             'const char* r = R"js({ "a": 1; })js";', ["s", "c", "n", "r"]),
        ]
        for code, names in cases:
            self.assertEqual([name for _, name in mutable_statics(code_text(code))], names, code)
        # Lines still count across what the scan takes out.
        self.assertEqual(mutable_statics(code_text('// a\n/* b\nc */\nconst char* s = R"(\n)";\n'
                                                   "#define X \\\n  1\nint n;")),
                         [(4, "s"), (8, "n")])

        constant_or_not_static = [
            "constexpr int kLimit = 3;",
            "inline constexpr std::string_view kName = \"x\";",
            "const std::vector<std::string> kNames = {\"a\", \"b\"};",
            "const char* const kText = \"x\";",
            "static const std::map<int, std::vector<int>> kTable{{1, {2}}};",
            "std::optional<int> parse(std::string_view text, int base = 10);",
            "Result<Transport> make(const Clock& clock, const Options& options = {});",
            "R f(int x) {\n    int local = 0;\n    return local;\n}",
            "Foo::Foo(int a) : a_(a), b_{a} {\n    c_ = 1;\n}\nint g();",
            "struct Row {\n    int width = 0;\n    std::string name{\"x\"};\n"
            "    static Row make(int width);\n    static constexpr int kMax = 4;\n};",
            "class A {\n  public:\n    A& operator=(const A&) = default;\n"
            "    bool operator<(const A& o) const;\n};",
            "enum class Kind { A, B };\nusing Name = std::string;\nnamespace fs = std::filesystem;",
            "template <typename T = int>\nT twice(T x) {\n    return x + x;\n}",
            "extern \"C\" int entry(int);\nextern int g_elsewhere;",
            "static_assert(sizeof(int) == 4);\nstatic bool helper(int x);",
            "void f() {\n    static const json kEmpty = json::object();\n"
            "    static constexpr int kStep = 2;\n    auto g = std::call_once;\n}",
            "const auto kOrder = [] {\n    std::array<int, 2> a{};\n    return a;\n}();",
            "const std::string& kRef = other;",
            "template <typename T>\nconcept Set = requires { requires kIsSet<decltype(T::x)>; };",
        ]
        for code in constant_or_not_static:
            self.assertEqual(mutable_statics(code_text(code)), [], code)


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
