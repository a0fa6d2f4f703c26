#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browser/chromium_pipe.hpp"
#include "browser/sign_in_wait.hpp"
#include "util/cli_error.hpp"
#include "util/environment.hpp"
#include "util/process.hpp"
#include "util/unique_fd.hpp"

// The browser child of a sign-in and everything that must not outlive it.

namespace korvane::browser {

/// The directory for temporary files that `env` names: the first of TMPDIR, TMP, TEMP and
/// TEMPDIR that is set, when that is a directory; otherwise /tmp.
std::filesystem::path temp_directory(const util::Environment& env);

/// A throwaway browser profile directory (mode 0700), removed with its contents when the value
/// is dropped.
class ProfileDir {
  public:
    /// Creates "{parent}/{prefix}{6 random letters and digits}". The error is the system error.
    static std::expected<ProfileDir, std::string> create(const std::filesystem::path& parent,
                                                         std::string_view prefix);
    ProfileDir(ProfileDir&& other) noexcept;
    ProfileDir& operator=(ProfileDir&& other) noexcept;
    ProfileDir(const ProfileDir&) = delete;
    ProfileDir& operator=(const ProfileDir&) = delete;
    ~ProfileDir();

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  private:
    explicit ProfileDir(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

/// The guard around a started browser: on drop the browser's process group is ended (SIGTERM,
/// a bounded wait, then SIGKILL) and the browser reaped, then the pipe ends are closed, then the
/// profile directory is removed. Errors of these steps are ignored.
class BrowserProcess {
  public:
    BrowserProcess(BrowserProcess&& other) noexcept;
    BrowserProcess& operator=(BrowserProcess&&) = delete;
    BrowserProcess(const BrowserProcess&) = delete;
    BrowserProcess& operator=(const BrowserProcess&) = delete;
    ~BrowserProcess();

    [[nodiscard]] pid_t pid() const;
    /// The sign-in pipe of a browser started with `spawn_browser_with_pipe`.
    [[nodiscard]] PipeChannel* pipe() { return pipe_ ? &*pipe_ : nullptr; }

  private:
    friend Result<BrowserProcess> spawn_browser(const util::Environment&, const std::string&,
                                                const std::vector<std::string>&, ProfileDir,
                                                const SignInWaits&);
    friend Result<BrowserProcess> spawn_browser_with_pipe(const util::Environment&,
                                                          const std::string&,
                                                          const std::vector<std::string>&,
                                                          ProfileDir, const SignInWaits&);
    friend Result<void> ensure_browser_running(BrowserProcess&);
    BrowserProcess() = default;
    // The child first (ended and reaped with its whole group), then the pipe, then the profile.
    void end();

    std::optional<ProfileDir> profile_;
    std::optional<PipeChannel> pipe_;
    std::optional<util::ChildProcess> child_;
    // This process became the subreaper for the browser's helpers, and gives that up after.
    bool subreaper_set_ = false;
};

/// Starts the browser in a process group of its own, with standard input, output and error on
/// the null device, no inherited descriptor from 3 up, and `env` without `KORVANE_*` and with
/// `TMPDIR` set to the profile as its environment. The guard owns `profile` from here on: it is
/// removed on every way out, a failed start included. While the browser runs this process is the
/// subreaper of its helpers, so that the guard reaps them all. The browser's end after SIGTERM is
/// waited for through the waiter of `waits`, which must outlive the guard.
/// Error: Unexpected "failed to start browser {path}: {system error}".
Result<BrowserProcess> spawn_browser(const util::Environment& env, const std::string& executable,
                                     const std::vector<std::string>& args, ProfileDir profile,
                                     const SignInWaits& waits);

/// The same with the sign-in pipe: the child reads commands on descriptor 3 and writes replies
/// on descriptor 4; the pipe waits through `waits`. Errors: Unexpected "failed to create the
/// browser sign-in pipe: {}", "failed to start browser {}: {}".
Result<BrowserProcess> spawn_browser_with_pipe(const util::Environment& env,
                                               const std::string& executable,
                                               const std::vector<std::string>& args,
                                               ProfileDir profile, const SignInWaits& waits);

/// Checks without blocking that the browser still runs.
/// Errors: Unexpected "browser closed before Korvane sign-in completed ({exit status})",
/// "failed to inspect browser process: {}".
Result<void> ensure_browser_running(BrowserProcess& browser);

}  // namespace korvane::browser
