#include "util/process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/environment.hpp"

namespace korvane::util {
namespace {

using Words = std::vector<std::string>;

const SystemClock kClock;
const Waiter kWaiter(kClock);

// The test process's own environment: the children here need its PATH and nothing else.
ChildEnvironment inherited() {
    return ChildEnvironment(Environment::from_entries(environ).entries_without({}));
}

ExitStatus sh(const std::string& script, const Words& extra = {},
              SpawnOptions options = {.environment = inherited(), .waiter = kWaiter}) {
    Words argv = {"sh", "-c", script, "sh"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto status = run_process(argv, options);
    EXPECT_TRUE(status.has_value()) << (status ? 0 : status.error());
    return status.value_or(ExitStatus{});
}

std::string read_to_end(int fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

TEST(SplitCommandWords, SplitsLikeAShellWithoutExpanding) {
    struct Case {
        std::string text;
        Words words;
    };
    const Case cases[] = {
        {"vi", {"vi"}},
        {"  code   --wait ", {"code", "--wait"}},
        {"'/opt/My Editor/edit' -f", {"/opt/My Editor/edit", "-f"}},
        {"\"/opt/My Editor/edit\" --title \"a \\\"b\\\"\"",
         {"/opt/My Editor/edit", "--title", "a \"b\""}},
        {"emacs\\ client -nw", {"emacs client", "-nw"}},
        {"ed '' x", {"ed", "", "x"}},
        {"a'b'\"c\"d", {"abcd"}},
        {"nano $HOME ~ `x` ;", {"nano", "$HOME", "~", "`x`", ";"}},
        {"\"a\\nb\"", {"a\\nb"}},
        {"", {}},
        {" \t ", {}},
    };
    for (const auto& c : cases) {
        auto words = split_command_words(c.text);
        ASSERT_TRUE(words.has_value()) << c.text;
        EXPECT_EQ(*words, c.words) << c.text;
    }
}

TEST(SplitCommandWords, RefusesUnfinishedQuotingAndEscapes) {
    EXPECT_EQ(split_command_words("code 'oops").error(), "unterminated quote");
    EXPECT_EQ(split_command_words("code \"oops\\\"").error(), "unterminated quote");
    EXPECT_EQ(split_command_words("code \\").error(), "trailing backslash");
}

TEST(Spawn, ReportsExitCodesAndSignals) {
    EXPECT_EQ(sh("exit 0"), (ExitStatus{0, std::nullopt}));
    EXPECT_EQ(sh("exit 3"), (ExitStatus{3, std::nullopt}));
    EXPECT_EQ(sh("kill -TERM $$"), (ExitStatus{std::nullopt, SIGTERM}));
    EXPECT_EQ(sh("exit 3").describe(), "exited with status 3");
    EXPECT_EQ(sh("kill -TERM $$").describe(), "was terminated by signal 15");
}

TEST(Spawn, PassesArgumentsVerbatim) {
    const std::string tricky = "a b;$(touch pwned)'\"\n*";
    EXPECT_TRUE(sh("[ \"$1\" = \"$2\" ] && [ $# -eq 2 ]", {tricky, tricky}).success());
}

TEST(Spawn, ChildStartsWithDefaultSignalsAndNoneBlocked) {
    // The program ignores SIGPIPE and may block signals; neither may reach the child.
    auto old_pipe = ::signal(SIGPIPE, SIG_IGN);
    sigset_t block;
    sigset_t old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    ::sigprocmask(SIG_BLOCK, &block, &old_mask);

    // The child reads its own status, and nothing stands between the spawn and the exec that
    // reads it: a shell would show its own mask instead, which it blocks entirely for a moment
    // around every command it starts.
    auto child = spawn(Words{"grep", "-E", "^Sig(Ign|Blk):", "/proc/self/status"},
                       {.environment = inherited(), .waiter = kWaiter, .pipe_stdout = true});

    ::sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    ::signal(SIGPIPE, old_pipe);
    ASSERT_TRUE(child.has_value()) << child.error();
    UniqueFd out = child->take_stdout();
    const std::string text = read_to_end(out.get());
    EXPECT_TRUE(child->wait()->success());
    // The C library's two internal signals (32 and 33) are its own affair.
    ASSERT_EQ(text.size(), 50u) << text;
    EXPECT_EQ(text.substr(0, 25), "SigBlk:\t0000000000000000\n");
    EXPECT_EQ(text.substr(25, 8), "SigIgn:\t");
    EXPECT_EQ(std::stoull(text.substr(33, 16), nullptr, 16) & ~0x180000000ull, 0u) << text;
}

TEST(Spawn, ClosesInheritedDescriptorsFromThree) {
    int fd = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(fd, 3);
    std::string path = "/proc/$$/fd/" + std::to_string(fd);
    EXPECT_TRUE(sh("[ ! -e " + path + " ] && [ -e /proc/$$/fd/2 ]").success());
    ::close(fd);
}

TEST(Spawn, ConnectsChosenStreamsToDevNull) {
    SpawnOptions quiet{.environment = inherited(),
                       .waiter = kWaiter,
                       .null_stdin = true,
                       .null_stdout = true,
                       .null_stderr = true};
    EXPECT_TRUE(
        sh("for n in 0 1 2; do [ \"$(readlink /proc/$$/fd/$n)\" = /dev/null ] || exit 1; done", {},
           quiet)
            .success());
    // Without the options the child shares the program's streams.
    std::string ours = std::filesystem::read_symlink("/proc/self/fd/1").string();
    EXPECT_TRUE(sh("[ \"$(readlink /proc/$$/fd/1)\" = \"$1\" ]", {ours}).success());
}

TEST(Spawn, FailsForAMissingProgramOrAnEmptyVector) {
    Words missing = {"korvane-no-such-program-anywhere"};
    EXPECT_EQ(spawn(missing, {.environment = inherited(), .waiter = kWaiter}).error(), ENOENT);
    EXPECT_EQ(spawn(Words{}, {.environment = inherited(), .waiter = kWaiter}).error(), EINVAL);
}

TEST(Spawn, ForgottenChildIsReapedAndWaitIsRepeatable) {
    pid_t pid = -1;
    {
        Words argv = {"true"};
        auto child = spawn(argv, {.environment = inherited(), .waiter = kWaiter});
        ASSERT_TRUE(child.has_value());
        pid = child->pid();
        auto moved = std::move(*child);
        EXPECT_EQ(moved.wait()->code, 0);
        EXPECT_EQ(moved.wait()->code, 0);
    }
    {
        Words argv = {"sleep", "0.05"};
        auto child = spawn(argv, {.environment = inherited(), .waiter = kWaiter});
        ASSERT_TRUE(child.has_value());
        pid = child->pid();
    }
    // Reaped by the destructor: the pid is no child of ours any more.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// The processes of a group that have not ended (zombies waiting for their parent count as
// ended), found through /proc.
std::vector<pid_t> live_members(pid_t group) {
    std::vector<pid_t> live;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream file(entry.path() / "stat");
        std::string stat;
        // A process may end while the list is read.
        if (!std::getline(file, stat)) continue;
        // "pid (comm) state ppid pgrp ...": the command may hold spaces and parentheses.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        int pgrp = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &parent, &pgrp) != 3) {
            continue;
        }
        if (pgrp == group && state != 'Z' && state != 'X') live.push_back(std::stoi(name));
    }
    return live;
}

TEST(Spawn, PassesDescriptorsAtTheirNumbersAndClosesTheRest) {
    int to_child[2];
    int from_child[2];
    ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
    int stray = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(stray, 3);
    SpawnOptions options{.environment = inherited(), .waiter = kWaiter};
    // Chromium's pipe: it reads commands on 3 and writes answers on 4.
    options.pass_fds = {{to_child[0], 3}, {from_child[1], 4}};
    auto child =
        spawn(Words{"sh", "-c",
                    "read line <&3; echo \"got $line\" >&4; ls /proc/$$/fd | sort -n | tr '\\n' ' '"
                    " >&4"},
              options);
    ASSERT_TRUE(child.has_value()) << child.error();
    ::close(to_child[0]);
    ::close(from_child[1]);
    ASSERT_EQ(::write(to_child[1], "ping\n", 5), 5);
    ::close(to_child[1]);
    const std::string answer = read_to_end(from_child[0]);
    ::close(from_child[0]);
    EXPECT_TRUE(child->wait()->success());
    // The shell's own descriptor for `ls` comes and goes; 0 to 4 stay, nothing else.
    EXPECT_TRUE(answer.starts_with("got ping\n0 1 2 3 4 ")) << answer;
    EXPECT_EQ(answer.find(" " + std::to_string(stray) + " "), std::string::npos) << answer;
    ::close(stray);
}

TEST(Spawn, PassingRefusesLowOrRepeatedNumbers) {
    SpawnOptions low{.environment = inherited(), .waiter = kWaiter};
    low.pass_fds = {{STDOUT_FILENO, 2}};
    EXPECT_EQ(spawn(Words{"true"}, low).error(), EINVAL);
    SpawnOptions twice{.environment = inherited(), .waiter = kWaiter};
    twice.pass_fds = {{STDOUT_FILENO, 3}, {STDERR_FILENO, 3}};
    EXPECT_EQ(spawn(Words{"true"}, twice).error(), EINVAL);
    SpawnOptions both{
        .environment = inherited(), .waiter = kWaiter, .null_stdout = true, .pipe_stdout = true};
    EXPECT_EQ(spawn(Words{"true"}, both).error(), EINVAL);
}

TEST(Spawn, PipesTheStandardStreams) {
    SpawnOptions options{.environment = inherited(),
                         .waiter = kWaiter,
                         .pipe_stdin = true,
                         .pipe_stdout = true,
                         .pipe_stderr = true};
    auto child =
        spawn(Words{"sh", "-c", "read line; echo \"out $line\"; echo \"err $line\" >&2"}, options);
    ASSERT_TRUE(child.has_value()) << child.error();
    UniqueFd in = child->take_stdin();
    UniqueFd out = child->take_stdout();
    UniqueFd err = child->take_stderr();
    ASSERT_TRUE(in && out && err);
    EXPECT_FALSE(child->take_stdout()) << "each end is handed out once";
    ASSERT_EQ(::write(in.get(), "hello\n", 6), 6);
    in.reset();
    EXPECT_EQ(read_to_end(out.get()), "out hello\n");
    EXPECT_EQ(read_to_end(err.get()), "err hello\n");
    EXPECT_TRUE(child->wait()->success());
}

TEST(Spawn, TakesTheEnvironmentGiven) {
    Environment run = Environment::from_entries(environ);
    run.set("KORVANE_PASSWORD", "secret");
    run.set("KORVANE_TEST_KEPT_OUT", "x");
    std::vector<std::string> environment = run.for_child().entries();
    for (const auto& entry : environment) EXPECT_FALSE(entry.starts_with("KORVANE_")) << entry;
    EXPECT_TRUE(std::any_of(environment.begin(), environment.end(),
                            [](const std::string& e) { return e.starts_with("PATH="); }));
    environment.emplace_back("ONLY_HERE=1");
    ::setenv("KORVANE_PROCESS_ONLY", "the program's own", 1);
    SpawnOptions options{
        .environment = ChildEnvironment(environment), .waiter = kWaiter, .pipe_stdout = true};
    auto child = spawn(Words{"sh", "-c", "env | grep -E '^(KORVANE_|ONLY_HERE=)' | sort"}, options);
    ::unsetenv("KORVANE_PROCESS_ONLY");
    ASSERT_TRUE(child.has_value()) << child.error();
    UniqueFd out = child->take_stdout();
    EXPECT_EQ(read_to_end(out.get()), "ONLY_HERE=1\n");
    child->wait();
}

// The core limits go with the environment the run lends (and with a copy of it, as the browser
// path makes), into the child alone; an environment without them leaves the child what it
// inherits.
TEST(Spawn, TheChildGetsTheCoreLimitsItsEnvironmentCarries) {
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &own), 0);
    if (own.rlim_max == 0) GTEST_SKIP() << "no core limit below a hard limit of 0 to give";
    // Below the hard limit, so that it can only have come from the environment.
    const rlim_t lower = own.rlim_max == RLIM_INFINITY ? rlim_t{1} << 30 : own.rlim_max / 2;
    const auto limit_text = [](rlim_t value) {
        return value == RLIM_INFINITY ? std::string("unlimited") : std::to_string(value);
    };
    // Read while the child waits for its input to end: the limits it has once the spawn returned.
    const auto child_limits = [](const ChildEnvironment& environment) {
        auto child = spawn(Words{"cat"},
                           {.environment = environment, .waiter = kWaiter, .pipe_stdin = true});
        EXPECT_TRUE(child.has_value());
        if (!child) return std::string();
        std::ifstream limits("/proc/" + std::to_string(child->pid()) + "/limits");
        std::string line;
        while (std::getline(limits, line) && !line.starts_with("Max core file size")) {
        }
        child->take_stdin().reset();
        child->wait();
        std::istringstream words(line.substr(std::string("Max core file size").size()));
        std::string soft;
        std::string hard;
        words >> soft >> hard;
        return soft + " " + hard;
    };

    Environment run = Environment::from_entries(environ);
    EXPECT_EQ(child_limits(run.for_child()),
              limit_text(own.rlim_cur) + " " + limit_text(own.rlim_max));
    run.set_child_core_limits(rlimit{lower, lower});
    const Environment copied = run;
    for (const Environment* env : {static_cast<const Environment*>(&run), &copied}) {
        EXPECT_EQ(child_limits(env->for_child()), limit_text(lower) + " " + limit_text(lower));
    }
    rlimit after{};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &after), 0);
    EXPECT_EQ(after.rlim_cur, own.rlim_cur);
    EXPECT_EQ(after.rlim_max, own.rlim_max);
}

// A program name is looked up on the PATH the child is given, never on the program's own, with
// the rules of execvp(3).
TEST(Spawn, SearchesTheChildsPath) {
    testing::TempDir dir;
    for (const char* sub : {"a", "b", "c"}) std::filesystem::create_directory(dir / sub);
    const auto script = [&](const char* sub, const char* name, const char* body,
                            std::filesystem::perms perms) {
        const auto path = dir / sub / name;
        testing::write_file(path, std::string("#!/bin/sh\n") + body);
        std::filesystem::permissions(path, perms);
    };
    const auto all = std::filesystem::perms::owner_all;
    const auto read_only = std::filesystem::perms::owner_read;
    script("a", "tool", "echo a\n", read_only);  // there, but may not be run: passed over
    script("b", "tool", "echo b\n", all);
    script("c", "tool", "echo c\n", all);
    script("a", "locked", "echo a\n", read_only);
    std::filesystem::create_directory(dir / "b" / "folder");

    const std::string a = (dir / "a").string();
    const std::string b = (dir / "b").string();
    const std::string c = (dir / "c").string();
    struct Row {
        const char* what;
        std::string name;
        std::optional<std::string> path;
        std::expected<std::string, int> result;
    };
    const Row rows[] = {
        {"the first entry that can run it", "tool", a + ":" + b + ":" + c, "b\n"},
        {"an entry with a trailing slash", "tool", c + "/:" + b, "c\n"},
        {"missing and unreadable entries are passed over", "tool",
         (dir / "none").string() + "::" + (dir / "a" / "tool").string() + ":" + c, "c\n"},
        {"found nowhere", "korvane-no-such-tool", a + ":" + b, std::unexpected(ENOENT)},
        {"found only where it may not run", "locked", a + ":" + b, std::unexpected(EACCES)},
        {"a directory of the name is no program", "folder", b, std::unexpected(EACCES)},
        {"no PATH: the system's default", "true", std::nullopt, ""},
        {"not the program's PATH", "sh", c, std::unexpected(ENOENT)},
        {"a name with a slash is not searched", (dir / "c" / "tool").string(), a, "c\n"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> environment;
        if (row.path) environment.push_back("PATH=" + *row.path);
        auto child = spawn(
            Words{row.name},
            {.environment = ChildEnvironment(environment), .waiter = kWaiter, .pipe_stdout = true});
        if (!row.result) {
            EXPECT_EQ(child.has_value() ? 0 : child.error(), row.result.error()) << row.what;
            continue;
        }
        ASSERT_TRUE(child.has_value()) << row.what << ": " << child.error();
        UniqueFd out = child->take_stdout();
        EXPECT_EQ(read_to_end(out.get()), *row.result) << row.what;
        EXPECT_TRUE(child->wait()->success()) << row.what;
    }
}

TEST(Spawn, ANewProcessGroupIsLedByTheChild) {
    SpawnOptions options{.environment = inherited(),
                         .waiter = kWaiter,
                         .pipe_stdout = true,
                         .new_process_group = true};
    auto child = spawn(Words{"sh", "-c", "ps -o pgid= -p $$"}, options);
    ASSERT_TRUE(child.has_value()) << child.error();
    UniqueFd out = child->take_stdout();
    const std::string group = read_to_end(out.get());
    EXPECT_EQ(std::stoi(group), child->pid()) << group;
    EXPECT_NE(std::stoi(group), ::getpgrp());
    child->wait();
}

TEST(ProcessOwner, DropEndsAGroupThatIgnoresSigtermAndLeavesNothing) {
    pid_t pid = -1;
    std::chrono::steady_clock::duration took{};
    {
        SpawnOptions options{.environment = inherited(),
                             .waiter = kWaiter,
                             .pipe_stdout = true,
                             .new_process_group = true,
                             .on_drop = OnDrop::Terminate,
                             .terminate_grace = std::chrono::milliseconds(300)};
        // The shell and a process it started both ignore SIGTERM (an ignored signal is
        // inherited across exec).
        auto spawned =
            spawn(Words{"sh", "-c", "trap '' TERM; sleep 60 & echo started; wait"}, options);
        ASSERT_TRUE(spawned.has_value()) << spawned.error();
        std::optional<ChildProcess> child(std::move(*spawned));
        pid = child->pid();
        UniqueFd out = child->take_stdout();
        char buffer[8];
        ASSERT_EQ(::read(out.get(), buffer, sizeof buffer), 8) << "the group is complete";
        EXPECT_EQ(live_members(pid).size(), 2u);
        EXPECT_FALSE(child->try_wait()->has_value()) << "still running";
        EXPECT_GE(child->exit_fd(), 0);
        const auto start = std::chrono::steady_clock::now();
        child.reset();
        took = std::chrono::steady_clock::now() - start;
    }
    EXPECT_GE(took, std::chrono::milliseconds(300)) << "SIGTERM was given its time";
    EXPECT_LT(took, std::chrono::seconds(5));
    // Reaped: the pid is no child of ours any more.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    // The grandchild was no child of ours; it is killed but reaped by whoever inherited it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!live_members(pid).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(live_members(pid), std::vector<pid_t>{});
}

TEST(ProcessOwner, TerminateIsQuickForAChildThatObeysAndReportsTheSignal) {
    auto child = spawn(
        Words{"sleep", "60"},
        SpawnOptions{.environment = inherited(), .waiter = kWaiter, .on_drop = OnDrop::Terminate});
    ASSERT_TRUE(child.has_value()) << child.error();
    const auto start = std::chrono::steady_clock::now();
    auto status = child->terminate(std::chrono::seconds(5));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->signal, SIGTERM);
    EXPECT_EQ(child->wait()->signal, SIGTERM) << "the status is kept";
}

// From here on pidfd_open(2) fails in this process with ENOSYS, as on Linux before 5.3 or in a
// sandbox that refuses it. False where no filter can be installed.
bool refuse_pidfd_open() {
#if defined(__x86_64__)
    constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{.len = static_cast<unsigned short>(std::size(filter)),
                             .filter = filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

bool readable_within(int fd, int timeout_ms) {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    return ::poll(&p, 1, timeout_ms) == 1;
}

// The times this thread has gone to sleep so far.
long sleeps_so_far() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// What goes wrong with the end of a child as a wait sees it, in this process; empty when
// nothing does.
std::string exit_wait_fault() {
    auto reader = spawn(Words{"sh", "-c", "read line; exit 0"},
                        {.environment = inherited(), .waiter = kWaiter, .pipe_stdin = true});
    if (!reader) return fmt::format("spawn failed: {}", reader.error());
    const int exit_fd = reader->exit_fd();
    if (exit_fd < 0) return "a running child has no exit descriptor";
    if (readable_within(exit_fd, 100)) return "the exit descriptor is readable while it runs";
    reader->take_stdin().reset();
    if (!readable_within(exit_fd, 10'000)) return "the exit descriptor is not readable at its end";
    auto status = reader->try_wait();
    if (!status || !*status || !(*status)->success()) return "the ended child was not collected";
    if (reader->exit_fd() != -1) return "the exit descriptor outlives the reaping";

    // SIGTERM is ignored: the whole grace is waited, in one sleep rather than a tick's many.
    auto stubborn = spawn(Words{"sh", "-c", "trap '' TERM; echo ready; exec sleep 60"},
                          {.environment = inherited(), .waiter = kWaiter, .pipe_stdout = true});
    if (!stubborn) return fmt::format("spawn failed: {}", stubborn.error());
    const UniqueFd out = stubborn->take_stdout();
    char ready[6];
    if (::read(out.get(), ready, sizeof ready) != 6) return "the stubborn child did not start";
    const long sleeps_before = sleeps_so_far();
    const auto start = kClock.now();
    auto ended = stubborn->terminate(std::chrono::milliseconds(300));
    const auto took = kClock.now() - start;
    const long sleeps = sleeps_so_far() - sleeps_before;
    if (!ended || ended->signal != SIGKILL) return "the stubborn child was not killed";
    if (took < std::chrono::milliseconds(300)) return "SIGTERM was not given its time";
    if (sleeps > 10) return fmt::format("the grace was waited in {} sleeps", sleeps);

    // Let go while it runs, and waited for at its drop: neither leaves anything behind.
    for (const OnDrop drop : {OnDrop::Release, OnDrop::Wait}) {
        auto child = spawn(Words{"sleep", "0.1"},
                           {.environment = inherited(), .waiter = kWaiter, .on_drop = drop});
        if (!child) return fmt::format("spawn failed: {}", child.error());
    }
    return {};
}

// With a pidfd and without one (the system's end of a child is seen through a pipe instead), a
// child's end is one descriptor to wait for, and the grace after SIGTERM one sleep.
TEST(ProcessOwnerDeathTest, TheEndOfAChildIsADescriptorWithOrWithoutAPidfd) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool pidfd : {true, false}) {
        const auto run = [pidfd] {
            if (!pidfd && !refuse_pidfd_open()) {
                std::fputs("pidfd_open could not be refused", stderr);
                std::_Exit(2);
            }
            if (!pidfd && ::syscall(SYS_pidfd_open, ::getpid(), 0) != -1) std::_Exit(3);
            const std::string fault = exit_wait_fault();
            std::fputs(fault.c_str(), stderr);
            std::_Exit(fault.empty() ? 0 : 1);
        };
        EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "") << (pidfd ? "pidfd" : "no pidfd");
    }
}

TEST(SpawnDeathTest, DescriptorMovesNeverOverlap) {
#ifdef NDEBUG
    GTEST_SKIP() << "asserts are off in this build";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    posix_spawn_file_actions_t actions;
    ASSERT_EQ(::posix_spawn_file_actions_init(&actions), 0);
    // The first move overwrites the second one's source before it is read; the second pair
    // loses the first descriptor.
    const detail::FdMove onto_a_source[] = {{10, 3}, {3, 4}};
    const detail::FdMove one_target_twice[] = {{10, 3}, {11, 3}};
    EXPECT_DEATH(detail::add_fd_moves(actions, onto_a_source), "descriptor moves must not overlap");
    EXPECT_DEATH(detail::add_fd_moves(actions, one_target_twice),
                 "descriptor moves must not overlap");
    const detail::FdMove apart[] = {{10, 3}, {11, 4}};
    EXPECT_EQ(detail::add_fd_moves(actions, apart), 0);
    ::posix_spawn_file_actions_destroy(&actions);
}

}  // namespace
}  // namespace korvane::util
