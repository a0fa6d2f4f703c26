#include "util/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace korvane::util {
namespace {

using Words = std::vector<std::string>;

ExitStatus sh(const std::string& script, const Words& extra = {}, SpawnOptions options = {}) {
    Words argv = {"sh", "-c", script, "sh"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto status = run_process(argv, options);
    EXPECT_TRUE(status.has_value()) << (status ? 0 : status.error());
    return status.value_or(ExitStatus{});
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

    testing::TempDir dir;
    auto file = (dir / "status").string();
    sh("grep -E '^Sig(Ign|Blk):' /proc/$$/status > \"$1\"", {file});

    ::sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    ::signal(SIGPIPE, old_pipe);
    // The C library's two internal signals (32 and 33) are its own affair.
    std::string text = testing::read_file(file);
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
    SpawnOptions quiet{.null_stdin = true, .null_stdout = true, .null_stderr = true};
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
    EXPECT_EQ(spawn(missing).error(), ENOENT);
    EXPECT_EQ(spawn(Words{}).error(), EINVAL);
}

TEST(Spawn, ForgottenChildIsReapedAndWaitIsRepeatable) {
    pid_t pid = -1;
    {
        Words argv = {"true"};
        auto child = spawn(argv);
        ASSERT_TRUE(child.has_value());
        pid = child->pid();
        auto moved = std::move(*child);
        EXPECT_EQ(moved.wait()->code, 0);
        EXPECT_EQ(moved.wait()->code, 0);
    }
    {
        Words argv = {"sleep", "0.05"};
        auto child = spawn(argv);
        ASSERT_TRUE(child.has_value());
        pid = child->pid();
    }
    // Reaped by the destructor: the pid is no child of ours any more.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace korvane::util
