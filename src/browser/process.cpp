#include "browser/process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>

#include "util/os_error.hpp"
#include "util/random.hpp"

namespace korvane::browser {
namespace {

// How long a browser may take to end after SIGTERM before its group is killed outright.
constexpr std::chrono::milliseconds kTerminateGrace{2000};

// The run's environment without KORVANE_* variables: they may hold credentials, and a browser
// has no use for them. The browser's scratch files (Chromium's singleton socket directory,
// which it leaves behind when it is ended) go into the throwaway profile, so they go with it.
util::ChildEnvironment browser_environment(const util::Environment& env,
                                           const std::filesystem::path& scratch) {
    util::Environment browser = env;
    browser.set("TMPDIR", scratch.string());
    return browser.for_child();
}

// Makes this process the subreaper of its descendants, unless it already is; true when it
// changed that (and must change it back).
bool become_subreaper() {
    int current = 0;
    if (::prctl(PR_GET_CHILD_SUBREAPER, &current, 0, 0, 0) != 0 || current != 0) return false;
    return ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
}

void give_up_subreaper(bool was_set) {
    if (was_set) ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
}

CliError start_failed(const std::string& executable, int error) {
    return CliError::unexpected(
        fmt::format("failed to start browser {}: {}", executable, util::os_error_text(error)));
}

std::expected<util::ChildProcess, int> start(const util::Environment& env,
                                             const std::string& executable,
                                             const std::vector<std::string>& args,
                                             std::vector<util::PassedFd> passed,
                                             const std::filesystem::path& scratch,
                                             const util::Waiter& waiter) {
    std::vector<std::string> argv;
    // A name without a slash would be looked up on PATH again; it was found in the current
    // directory (an empty PATH entry), so it is run from there.
    argv.push_back(executable.find('/') == std::string::npos ? "./" + executable : executable);
    argv.insert(argv.end(), args.begin(), args.end());
    const util::SpawnOptions options{.environment = browser_environment(env, scratch),
                                     .waiter = waiter,
                                     .null_stdin = true,
                                     .null_stdout = true,
                                     .null_stderr = true,
                                     .pass_fds = std::move(passed),
                                     .new_process_group = true,
                                     .on_drop = util::OnDrop::Terminate,
                                     .terminate_grace = kTerminateGrace};
    return util::spawn(argv, options);
}

}  // namespace

std::filesystem::path temp_directory(const util::Environment& env) {
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        const auto value = env.get(name);
        if (!value) continue;
        std::error_code ec;
        if (std::filesystem::is_directory(std::filesystem::path(*value), ec)) return *value;
        break;
    }
    return "/tmp";
}

std::expected<ProfileDir, std::string> ProfileDir::create(const std::filesystem::path& parent,
                                                          std::string_view prefix) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto path = parent / fmt::format("{}{}", prefix, util::random_alphanumeric(6));
        if (::mkdir(path.c_str(), 0700) == 0) {
            // The mode must not depend on the umask being the usual one.
            ::chmod(path.c_str(), 0700);
            return ProfileDir(std::move(path));
        }
        if (errno != EEXIST) return std::unexpected(util::os_error_text(errno));
    }
    return std::unexpected(util::os_error_text(EEXIST));
}

ProfileDir::ProfileDir(ProfileDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

ProfileDir& ProfileDir::operator=(ProfileDir&& other) noexcept {
    if (this != &other) {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

ProfileDir::~ProfileDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

BrowserProcess::BrowserProcess(BrowserProcess&& other) noexcept
    : profile_(std::move(other.profile_)),
      pipe_(std::move(other.pipe_)),
      child_(std::move(other.child_)),
      subreaper_set_(std::exchange(other.subreaper_set_, false)) {
    other.child_.reset();
}

BrowserProcess::~BrowserProcess() { end(); }

void BrowserProcess::end() {
    if (child_) {
        const pid_t group = child_->pid();
        (void)child_->terminate(kTerminateGrace);
        // The browser's helpers were handed to this process when their parents ended (it is
        // their subreaper while a browser runs): they are reaped too, so none outlives the
        // sign-in. They were killed with the rest of the group.
        int raw = 0;
        while (::waitpid(-group, &raw, 0) > 0 || errno == EINTR) {
        }
        child_.reset();
    }
    give_up_subreaper(std::exchange(subreaper_set_, false));
    pipe_.reset();
    profile_.reset();
}

pid_t BrowserProcess::pid() const { return child_ ? child_->pid() : -1; }

Result<BrowserProcess> spawn_browser(const util::Environment& env, const std::string& executable,
                                     const std::vector<std::string>& args, ProfileDir profile,
                                     const SignInWaits& waits) {
    BrowserProcess browser;
    browser.profile_ = std::move(profile);
    browser.subreaper_set_ = become_subreaper();
    auto child = start(env, executable, args, {}, browser.profile_->path(), waits.waiter());
    if (!child) return fail(start_failed(executable, child.error()));
    browser.child_ = std::move(*child);
    return browser;
}

Result<BrowserProcess> spawn_browser_with_pipe(const util::Environment& env,
                                               const std::string& executable,
                                               const std::vector<std::string>& args,
                                               ProfileDir profile, const SignInWaits& waits) {
    auto pipe_failed = [](int error) {
        return CliError::unexpected(fmt::format("failed to create the browser sign-in pipe: {}",
                                                util::os_error_text(error)));
    };
    int commands[2];
    int replies[2];
    if (::pipe2(commands, O_CLOEXEC) != 0) return fail(pipe_failed(errno));
    util::UniqueFd commands_read(commands[0]);
    util::UniqueFd commands_write(commands[1]);
    if (::pipe2(replies, O_CLOEXEC) != 0) return fail(pipe_failed(errno));
    util::UniqueFd replies_read(replies[0]);
    util::UniqueFd replies_write(replies[1]);

    BrowserProcess browser;
    browser.profile_ = std::move(profile);
    browser.subreaper_set_ = become_subreaper();
    auto child = start(env, executable, args, {{commands_read.get(), 3}, {replies_write.get(), 4}},
                       browser.profile_->path(), waits.waiter());
    if (!child) return fail(start_failed(executable, child.error()));
    browser.child_ = std::move(*child);
    // The child's ends close here, so that the parent sees end of file once the browser is gone.
    commands_read.reset();
    replies_write.reset();
    for (int fd : {commands_write.get(), replies_read.get()}) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
            return fail(CliError::unexpected(fmt::format(
                "failed to open the browser sign-in pipe: {}", util::os_error_text(errno))));
        }
    }
    browser.pipe_.emplace(std::move(commands_write), std::move(replies_read), waits);
    return browser;
}

Result<void> ensure_browser_running(BrowserProcess& browser) {
    auto status = browser.child_->try_wait();
    if (!status) {
        return fail(CliError::unexpected(fmt::format("failed to inspect browser process: {}",
                                                     util::os_error_text(status.error()))));
    }
    if (*status) {
        return fail(CliError::unexpected(fmt::format(
            "browser closed before Korvane sign-in completed ({})", (*status)->describe())));
    }
    return {};
}

}  // namespace korvane::browser
