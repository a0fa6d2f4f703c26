#pragma once

// Helpers for the configuration tests: a private configuration directory with a run's
// environment that names it, and running some of a test's work in a child process (optionally
// as another user). `ScopedEnv` changes the process's own environment, for what reads it itself
// (a library, a child process).

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/clock.hpp"
#include "util/environment.hpp"

namespace korvane::config::test {

/// Sets or unsets environment variables for one scope and restores the old values afterwards.
class ScopedEnv {
  public:
    ScopedEnv() = default;
    ~ScopedEnv() {
        for (auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }

  private:
    void remember(const std::string& name) {
        if (saved_.contains(name)) return;
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }

    std::map<std::string, std::optional<std::string>> saved_;
};

/// A fresh configuration directory and a run's environment that names it (KORVANE_CONFIG_DIR)
/// and holds nothing else; the test adds what it needs and hands `env` (and the run's `clock`)
/// to the code.
class ConfigDirTest : public ::testing::Test {
  protected:
    ConfigDirTest() { env.set("KORVANE_CONFIG_DIR", dir.path().string()); }

    [[nodiscard]] std::filesystem::path config_file() const { return dir / "config.toml"; }
    void write_config(const std::string& text) const { testing::write_file(config_file(), text); }
    [[nodiscard]] std::string read_config() const { return testing::read_file(config_file()); }

    /// Names in the directory that start with ".tmp".
    [[nodiscard]] std::vector<std::string> temp_files() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            const auto name = entry.path().filename().string();
            if (name.starts_with(".tmp")) found.push_back(name);
        }
        return found;
    }

    testing::TempDir dir;
    util::Environment env;
    util::SystemClock clock;
};

/// Runs `body` in a forked child (as `uid`/`gid` when given and the test runs as root). The
/// child reports through gtest's own output; the parent fails the test when the child had a
/// failure or did not exit normally. The test process must not have started other threads.
inline void run_in_child(const std::function<void()>& body, std::optional<uid_t> uid = {}) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (uid && ::geteuid() == 0) {
            const gid_t gid = *uid;
            if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
                ::setresuid(*uid, *uid, *uid) != 0) {
                std::fprintf(stderr, "cannot drop to uid %u\n", *uid);
                std::_Exit(3);
            }
        }
        body();
        std::fflush(nullptr);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child process reported failures (see above)";
}

/// An unprivileged user id with no entry in the user database.
inline constexpr uid_t kUnprivilegedUid = 4242;

}  // namespace korvane::config::test
