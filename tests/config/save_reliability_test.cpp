#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include "config/config_file.hpp"
#include "config_env.hpp"

namespace korvane::config {
namespace {

RawConfig sized_config(const std::string& marker, int profiles) {
    RawConfig config;
    config.active_profile = marker;
    for (int i = 0; i < profiles; ++i) {
        auto& p = config.profiles[fmt::format("profile-{:04}", i)];
        p.instance = marker + "-" + std::to_string(i) + std::string(64, 'x');
        p.username = "user";
        p.credential_store = "file";
        p.credential = StoredCredential{StoredCredential::Basic{marker}};
    }
    return config;
}

using SaveUnderKill = test::ConfigDirTest;

// A save killed at any moment must leave either the old or the new file in full, and whatever
// it left behind must not stop the next save.
TEST_F(SaveUnderKill, FileIsAlwaysOneCompleteVersion) {
    const RawConfig first = sized_config("first", 300);
    const RawConfig second = sized_config("second", 150);
    const std::string first_text = encode_config_toml(first).value();
    const std::string second_text = encode_config_toml(second).value();
    ASSERT_TRUE(save_config(env, first));

    // Kills should land anywhere inside a save, so the pause before each is drawn from about
    // two save durations.
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(save_config(env, i % 2 == 0 ? second : first));
    const auto save_us = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count() /
                         4;

    std::mt19937 rng(7);
    int saw_first = 0;
    int saw_second = 0;
    // Under a loaded machine the timing estimate is rough, so keep going (within a bound) until
    // kills have landed both before and after a rename.
    for (int round = 0; round < 400 && (round < 40 || saw_first == 0 || saw_second == 0); ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(ready[0]);
            for (unsigned i = 0;; ++i) {
                if (!save_config(env, i % 2 == 0 ? second : first)) std::_Exit(2);
                if (i == 0) ::close(ready[1]);
            }
        }
        ::close(ready[1]);
        char byte;
        // Returns at the end of the first save in the child.
        ASSERT_EQ(::read(ready[0], &byte, 1), 0);
        ::close(ready[0]);
        ::usleep(static_cast<useconds_t>(rng() % (2 * save_us + 1)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped on its own";

        const std::string text = read_config();
        if (text == first_text) {
            ++saw_first;
        } else if (text == second_text) {
            ++saw_second;
        } else {
            FAIL() << "round " << round << ": the file holds neither version (" << text.size()
                   << " bytes)";
        }
    }
    // Both versions showed up, so the kills did fall at different points of the saves.
    EXPECT_GT(saw_first, 0);
    EXPECT_GT(saw_second, 0);

    RawConfig last;
    last.default_profile.instance = "after";
    ASSERT_TRUE(save_config(env, last));
    EXPECT_EQ(load_config(env).value(), last);
}

}  // namespace
}  // namespace korvane::config
