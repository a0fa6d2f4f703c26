#include "util/opener.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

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
    [[nodiscard]] Environment env() const {
        return Environment{{"PATH", bin_.path().string()},
                           {"KORVANE_TOKEN", "t0ken-for-nobody"},
                           {"KORVANE_PASSWORD", "secret"},
                           {"OPENER_PROBE", "kept"}};
    }
    [[nodiscard]] std::string file(const std::string& name) const { return (bin_ / name).string(); }

    testing::TempDir bin_;
};

// Waits for a started opener to end and hands back what it reports then.
std::optional<std::string> failure_at_end(StartedOpener& opener) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (opener.exit_fd() < 0) return std::nullopt;
        pollfd fd{.fd = opener.exit_fd(), .events = POLLIN, .revents = 0};
        if (::poll(&fd, 1, 100) == 1) return opener.failure();
    }
    ADD_FAILURE() << "the opener did not end";
    return std::nullopt;
}

TEST_F(Opener, GetsTheUrlAloneNoProgramVariableAndNoStreamOfOurs) {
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
        "echo opener-out\necho opener-err >&2");
    const std::string url = "https://acme.example.com/incident.do?sys_id=a&b=$(c) d";

    const auto check = [&](const std::string& who) {
        EXPECT_EQ(lines(testing::read_file(record + ".argv")), (std::vector<std::string>{"1", url}))
            << who;
        std::vector<std::string> names;
        for (const auto& line : lines(testing::read_file(record + ".env"))) {
            names.push_back(line.substr(0, line.find('=')));
        }
        for (const auto& name : names) EXPECT_FALSE(name.starts_with("KORVANE_")) << who << name;
        EXPECT_NE(std::find(names.begin(), names.end(), "OPENER_PROBE"), names.end()) << who;
        EXPECT_EQ(lines(testing::read_file(record + ".fds")),
                  (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null"}))
            << who;
        fs::remove(record + ".argv");
    };

    auto opened = open_url(env(), url);
    ASSERT_TRUE(opened) << opened.error();
    check("waited");

    auto started = StartedOpener::start(env(), url);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(failure_at_end(*started), std::nullopt);
    check("started");
}

TEST_F(Opener, FailuresAreTheSameTextWhetherWaitedForOrNot) {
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
        fs::remove(bin_ / "xdg-open");
        if (c.script) install(*c.script);

        auto opened = open_url(env(), "https://acme.example.com");
        ASSERT_FALSE(opened) << c.failure;
        EXPECT_EQ(opened.error(), c.failure);

        auto started = StartedOpener::start(env(), "https://acme.example.com");
        const std::optional<std::string> reported =
            started ? failure_at_end(*started) : std::optional(started.error());
        EXPECT_EQ(reported, c.failure);
        if (started) {
            // Reported once: the end was collected.
            EXPECT_EQ(started->exit_fd(), -1);
            EXPECT_EQ(started->failure(), std::nullopt);
        }
    }
}

TEST_F(Opener, AStartedOpenerIsNotWaitedForAndEndsWithItsOwner) {
    // As one that runs the browser in the foreground does.
    install("echo $$ > '" + file("pid") + "'; exec /usr/bin/sleep 60");
    pid_t pid = -1;
    {
        const auto before = std::chrono::steady_clock::now();
        auto started = StartedOpener::start(env(), "https://acme.example.com");
        ASSERT_TRUE(started) << started.error();
        EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!fs::exists(file("pid")) || testing::read_file(file("pid")).empty()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::sleep_for(10ms);
        }
        pid = std::stoi(testing::read_file(file("pid")));
        EXPECT_EQ(started->failure(), std::nullopt);
        EXPECT_GE(started->exit_fd(), 0);
        EXPECT_EQ(::kill(pid, 0), 0);
    }
    EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
}  // namespace korvane::util
