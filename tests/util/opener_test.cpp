/*
 * Tests starting xdg-open on a URL, one opener at a time through StartedOpener and several through
 * Openers, against shell scripts that stand in for the real program. A test installs a script
 * under a temporary PATH, starts it, and learns what it saw from files the script writes, mostly
 * pids and arguments. Those files are polled with a deadline, since the script runs concurrently
 * with the test. The pids are then checked with kill, waitid and /proc to tell running, ended and
 * reaped processes apart.
 */
#include "util/opener.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace korvane::util {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A final newline adds no empty entry: "a\nb\n" gives {"a", "b"}, and an empty text gives no
// lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A fake opener on a PATH of its own, so the system's opener is never found; its tools are named
// by their paths for the same reason.
class Opener : public ::testing::Test {
  protected:
    void install(const std::string& body) {
        const fs::path script = bin_ / "xdg-open";
        testing::write_file(script, "#!/bin/sh\n" + body + "\n");
        fs::permissions(script, fs::perms::owner_all);
    }
    // The two KORVANE_ entries must not reach the opener. OPENER_PROBE must, which shows that the
    // environment was filtered rather than emptied.
    [[nodiscard]] Environment env() const {
        return Environment{{"PATH", bin_.path().string()},
                           {"KORVANE_TOKEN", "t0ken-for-nobody"},
                           {"KORVANE_PASSWORD", "secret"},
                           {"OPENER_PROBE", "kept"}};
    }
    [[nodiscard]] std::string file(const std::string& name) const { return (bin_ / name).string(); }

    testing::TempDir bin_;
    // Declared before waiter_, which is built from it: members are initialised in the order of
    // their declaration.
    SystemClock clock_;
    Waiter waiter_{clock_};
};

// Waits for a started opener to end and hands back what it reports then.
std::optional<std::string> failure_at_end(StartedOpener& opener) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        // Without a descriptor there is nothing to wait for, and poll would just sit out its
        // timeout on a negative one.
        if (opener.exit_fd() < 0) return std::nullopt;
        pollfd fd{.fd = opener.exit_fd(), .events = POLLIN, .revents = 0};
        // A timeout or an interrupted poll goes round again, so the deadline is looked at about
        // every 100 ms.
        if (::poll(&fd, 1, 100) == 1) return opener.failure();
    }
    ADD_FAILURE() << "the opener did not end";
    return std::nullopt;
}

// The fields of /proc/{pid}/stat after the command's name: state, parent, group, session, ...
std::vector<std::string> stat_fields(pid_t pid) {
    const std::string text = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
    std::vector<std::string> fields;
    // The name may itself hold spaces and parentheses, so the search is for the last ')', and 2
    // skips it and the space after it. "12 (a b) S 1 12 12" gives "S" at 0, the parent "1" at 1
    // and the group "12" at 2.
    std::istringstream in(text.substr(text.rfind(')') + 2));
    for (std::string field; in >> field;) fields.push_back(field);
    return fields;
}

// Whether `pid` is a child of this process that has not been reaped, running or a zombie.
bool unreaped_child(pid_t pid) {
    siginfo_t info{};
    // WNOWAIT leaves a zombie to be collected later, so asking changes nothing. WNOHANG makes the
    // call return 0 for a child still running too; it fails with ECHILD once the child is reaped.
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

TEST_F(Opener, GetsTheUrlAloneNoProgramVariableNoStreamOfOursAndAGroupOfItsOwn) {
    const std::string record = file("seen");
    // The streams are read before any redirection: the shell redirects its own to run one.
    install(
        "fds=$(/usr/bin/readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
        "printf '%s\\n' \"$fds\" > '" +
        record +
        ".fds'\n"
        "printf '%s\\n' \"$#\" \"$@\" > '" +
        record +
        ".argv'\n"
        "/usr/bin/env > '" +
        record +
        ".env'\n"
        "echo $$ > '" +
        record +
        ".pid'\n"
        "echo opener-out\necho opener-err >&2\n/usr/bin/sleep 60");
    // A shell would split or expand the &, the $(c) and the space; the opener has to see them
    // unchanged in one argument.
    const std::string url = "https://acme.example.com/incident.do?sys_id=a&b=$(c) d";

    auto started = StartedOpener::start(env(), waiter_, url);
    ASSERT_TRUE(started) << started.error();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The script writes .pid last, so once it has content the other three records are complete.
    // The redirection creates the file before echo fills it, hence the check for an empty one.
    while (!fs::exists(record + ".pid") || testing::read_file(record + ".pid").empty()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(10ms);
    }
    const pid_t pid = std::stoi(testing::read_file(record + ".pid"));

    EXPECT_EQ(lines(testing::read_file(record + ".argv")), (std::vector<std::string>{"1", url}));
    std::vector<std::string> names;
    for (const auto& line : lines(testing::read_file(record + ".env"))) {
        names.push_back(line.substr(0, line.find('=')));
    }
    for (const auto& name : names) EXPECT_FALSE(name.starts_with("KORVANE_")) << name;
    EXPECT_NE(std::find(names.begin(), names.end(), "OPENER_PROBE"), names.end());
    EXPECT_EQ(lines(testing::read_file(record + ".fds")),
              (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null"}));
    // Its own group: neither the terminal's keys nor its reads belong to the program's group.
    EXPECT_EQ(stat_fields(pid).at(2), std::to_string(pid));
    EXPECT_NE(::getpgrp(), pid);
    // The script would otherwise sleep on for up to 60 seconds.
    started->cancel();
}

TEST_F(Opener, FailuresAreTheOpenersOwnTexts) {
    struct Case {
        std::optional<std::string> script;
        std::string failure;
    };
    const Case cases[] = {
        {"exit 3", "xdg-open exited with status 3"},
        {"kill -TERM $$", "xdg-open was terminated by signal 15"},
        {std::nullopt, "xdg-open: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        // Clears the previous case's script, so that the case without one finds nothing on the
        // PATH. Removing a file that is not there is no error.
        fs::remove(bin_ / "xdg-open");
        if (c.script) install(*c.script);

        auto started = StartedOpener::start(env(), waiter_, "https://acme.example.com");
        // A failure may come from the start itself or from the end of a started opener; both are
        // compared with the same expected text.
        const std::optional<std::string> reported =
            started ? failure_at_end(*started) : std::optional(started.error());
        EXPECT_EQ(reported, c.failure);
        if (started) {
            // Reported once: the end was collected.
            EXPECT_EQ(started->exit_fd(), -1);
            EXPECT_TRUE(started->ended());
            EXPECT_EQ(started->failure(), std::nullopt);
        }
    }
}

TEST_F(Opener, OneThatRunsOnOutlivesItsOwnerAndIsEndedOnlyWhenCancelled) {
    // As one that runs the browser in the foreground does, with a child of its own.
    install("echo $$ > '" + file("pid") + "'; /usr/bin/sleep 60 & echo $! > '" + file("child") +
            "'; wait");
    // Gives -1 when the script has not written the file within 10 seconds.
    const auto pid_of = [&](const std::string& name) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!fs::exists(file(name)) || testing::read_file(file(name)).empty()) {
            if (std::chrono::steady_clock::now() > deadline) return -1;
            std::this_thread::sleep_for(10ms);
        }
        return std::stoi(testing::read_file(file(name)));
    };
    pid_t pid = -1;
    {
        const auto before = std::chrono::steady_clock::now();
        auto started = StartedOpener::start(env(), waiter_, "https://acme.example.com");
        ASSERT_TRUE(started) << started.error();
        // The start must not wait for the script, which runs for 60 seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
        pid = pid_of("pid");
        // Has to stop the test before the kills below: a pid of -1 would address every process
        // this one may signal.
        ASSERT_GT(pid, 0);
        EXPECT_EQ(started->failure(), std::nullopt);
        EXPECT_GE(started->exit_fd(), 0);
    }
    EXPECT_EQ(::kill(pid, 0), 0) << "dropping an opener does not end it";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Otherwise pid_of would find the first run's pids at once and return them for the second run.
    fs::remove(file("pid"));
    fs::remove(file("child"));

    auto started = StartedOpener::start(env(), waiter_, "https://acme.example.com");
    ASSERT_TRUE(started) << started.error();
    pid = pid_of("pid");
    const pid_t child = pid_of("child");
    ASSERT_GT(child, 0);
    started->cancel();
    EXPECT_TRUE(started->ended());
    EXPECT_FALSE(unreaped_child(pid));
    // What it started goes with it: it was of the same group.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The child belongs to the script, not to this process, so it cannot be waited for here. Gone
    // or a zombie both count as ended, since whoever inherits it decides when it is reaped.
    while (::kill(child, 0) == 0 && stat_fields(child).at(0) != "Z" &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(::kill(child, 0) != 0 || stat_fields(child).at(0) == "Z");
}

TEST_F(Opener, TheKeeperCollectsEachOpenerAsItEndsAndLetsTheRestGo) {
    // Each opener writes its argument and its pid: the two may start in either order.
    install("echo \"$1 $$\" >> '" + file("pids") +
            "'; [ \"$1\" = quick ] || exec /usr/bin/sleep 60");
    // Waits for at least `count` lines such as "slow 4711"; an empty result after 10 seconds fails
    // the size check at the caller.
    const auto pids = [&](std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (fs::exists(file("pids"))) {
                auto found = lines(testing::read_file(file("pids")));
                if (found.size() >= count) return found;
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::vector<std::string>{};
    };
    pid_t slow = -1;
    {
        Openers openers(waiter_);
        // The argument is no URL here: the script reads it to choose between ending at once and
        // sleeping.
        ASSERT_TRUE(openers.start(env(), "slow"));
        ASSERT_TRUE(openers.start(env(), "quick"));
        const auto started = pids(2);
        ASSERT_EQ(started.size(), 2u);
        const auto pid_of = [&](std::string_view name) {
            for (const auto& line : started) {
                // For "slow 4711" and the name "slow", the character at 4 is the space and the pid
                // is read from 5 on.
                if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ' ')
                    return static_cast<pid_t>(std::stoi(line.substr(name.size() + 1)));
            }
            return pid_t{-1};
        };
        // Still the right pid after the script's exec, which replaces the shell by sleep within
        // the same process.
        slow = pid_of("slow");
        const pid_t quick = pid_of("quick");
        ASSERT_GT(slow, 0);
        ASSERT_GT(quick, 0);

        // Its descriptor tells of the quick one's end; a look collects it, and only it.
        pollfd ready{.fd = openers.fd(), .events = POLLIN, .revents = 0};
        ASSERT_EQ(::poll(&ready, 1, 10'000), 1);
        // The quick script ends with status 0, so collecting it leaves no failure to report.
        EXPECT_EQ(openers.check(), std::nullopt);
        EXPECT_FALSE(unreaped_child(quick));
        EXPECT_TRUE(unreaped_child(slow));
        ready.revents = 0;
        EXPECT_EQ(::poll(&ready, 1, 0), 0) << "nothing more has ended";

        fs::remove(bin_ / "xdg-open");
        EXPECT_EQ(openers.start(env(), "https://acme.example.com").error(),
                  "xdg-open: No such file or directory (os error 2)");
    }
    // Signal 0 delivers nothing and tests just whether the pid exists. The opener is still a child
    // of this process, so the test itself must kill and reap it afterwards.
    EXPECT_EQ(::kill(slow, 0), 0) << "the keeper's end does not end an opener";
    ::kill(slow, SIGKILL);
    ::waitpid(slow, nullptr, 0);
}

}  // namespace
}  // namespace korvane::util
