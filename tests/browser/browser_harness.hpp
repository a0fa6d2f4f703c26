#pragma once

// Helpers for the browser tests: the processes of a browser's group, a run whose environment
// has a private temporary directory and home, and the check that a sign-in left nothing behind.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "support/temp_dir.hpp"
#include "support/test_run.hpp"
#include "util/environment.hpp"

namespace korvane::browser::test {

/// Fields 4 (parent) and 5 (process group) of /proc/{pid}/stat.
inline std::optional<std::pair<pid_t, pid_t>> parent_and_group(pid_t pid) {
    std::ifstream stat(fmt::format("/proc/{}/stat", pid));
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t parent = 0;
    pid_t group = 0;
    rest >> state >> parent >> group;
    return std::pair{parent, group};
}

/// Every process (zombies included) whose parent or group passes `keep`.
template <typename Keep>
std::set<pid_t> processes_where(Keep keep) {
    std::set<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        if (auto ids = parent_and_group(pid); ids && keep(pid, ids->first, ids->second)) {
            found.insert(pid);
        }
    }
    return found;
}

/// The process group of this process's child that leads one (the browser), or 0.
inline pid_t browser_group() {
    const pid_t self = ::getpid();
    for (pid_t child :
         processes_where([&](pid_t, pid_t parent, pid_t) { return parent == self; })) {
        if (parent_and_group(child)->second == child) return child;
    }
    return 0;
}

/// A run for one test whose environment is the test process's own with TMPDIR and HOME in fresh
/// directories, and a check of what is left there.
class BrowserSandbox {
  public:
    BrowserSandbox() {
        run_.env = util::Environment::from_entries(environ);
        run_.env.set("TMPDIR", tmp_.path().string());
        run_.env.set("HOME", home_.path().string());
    }

    [[nodiscard]] const std::filesystem::path& tmp() const { return tmp_.path(); }
    [[nodiscard]] const std::filesystem::path& home() const { return home_.path(); }
    util::Environment& env() { return run_.env; }
    korvane::testing::TestRun& run() { return run_; }

    /// No process of the browser's group is left (not even a zombie), and nothing is left in
    /// the temporary directory or `also` (a profile's parent).
    void expect_nothing_left(pid_t group, const std::optional<std::filesystem::path>& also = {}) {
        ASSERT_GT(group, 0) << "the browser was never seen";
        for (pid_t pid : processes_where([&](pid_t, pid_t, pid_t g) { return g == group; })) {
            std::ifstream stat(fmt::format("/proc/{}/stat", pid));
            std::string line;
            std::getline(stat, line);
            ADD_FAILURE() << "left running: " << line;
        }
        for (const auto& dir : {std::optional(tmp_.path()), also}) {
            if (!dir) continue;
            for (const auto& entry : std::filesystem::directory_iterator(*dir)) {
                ADD_FAILURE() << "left behind: " << entry.path();
            }
        }
    }

  private:
    korvane::testing::TempDir tmp_;
    korvane::testing::TempDir home_;
    korvane::testing::TestRun run_;
};

}  // namespace korvane::browser::test
