#include "browser/process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "util/os_error.hpp"
#include "util/random.hpp"

extern char** environ;

namespace korvane::browser {
namespace {

// How long a browser may take to end after SIGTERM before its group is killed outright.
constexpr std::chrono::milliseconds kTerminateGrace{2000};

util::ExitStatus status_of(int raw) {
    util::ExitStatus status;
    if (WIFEXITED(raw)) {
        status.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        status.signal = WTERMSIG(raw);
    }
    return status;
}

// The environment without KORVANE_* variables: they may hold credentials, and a browser has
// no use for them. The browser's scratch files (Chromium's singleton socket directory, which it
// leaves behind when it is ended) go into the throwaway profile, so they go with it.
std::vector<std::string> browser_environment(const std::filesystem::path& scratch) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "KORVANE_", 8) == 0) continue;
        if (!scratch.empty() && std::strncmp(*entry, "TMPDIR=", 7) == 0) continue;
        env.emplace_back(*entry);
    }
    if (!scratch.empty()) env.push_back("TMPDIR=" + scratch.string());
    return env;
}

// A pipe end moved to a descriptor of 10 or more (close-on-exec), so that installing it as the
// child's 3 or 4 never meets a descriptor that already has that number.
std::expected<util::UniqueFd, int> above_child_numbers(util::UniqueFd fd) {
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 10);
    if (moved < 0) return std::unexpected(errno);
    return util::UniqueFd(moved);
}

struct ChildFd {
    int fd;
    int target;
};

std::expected<pid_t, int> start(const std::string& executable, const std::vector<std::string>& args,
                                const std::vector<ChildFd>& passed,
                                const std::filesystem::path& scratch) {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    if (int e = ::posix_spawnattr_init(&attr)) return std::unexpected(e);
    if (int e = ::posix_spawn_file_actions_init(&actions)) {
        ::posix_spawnattr_destroy(&attr);
        return std::unexpected(e);
    }
    auto prepare = [&]() -> int {
        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        sigemptyset(&none);
        if (int e = ::posix_spawnattr_setsigdefault(&attr, &all)) return e;
        if (int e = ::posix_spawnattr_setsigmask(&attr, &none)) return e;
        if (int e = ::posix_spawnattr_setpgroup(&attr, 0)) return e;
        if (int e = ::posix_spawnattr_setflags(
                &attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP))
            return e;
        if (int e = ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0))
            return e;
        if (int e = ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0))
            return e;
        if (int e = ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0))
            return e;
        int first_closed = 3;
        for (const ChildFd& fd : passed) {
            if (int e = ::posix_spawn_file_actions_adddup2(&actions, fd.fd, fd.target)) return e;
            first_closed = std::max(first_closed, fd.target + 1);
        }
        return ::posix_spawn_file_actions_addclosefrom_np(&actions, first_closed);
    };
    int error = prepare();
    pid_t pid = -1;
    if (error == 0) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(executable.c_str()));
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const auto env_texts = browser_environment(scratch);
        std::vector<char*> env;
        for (const auto& text : env_texts) env.push_back(const_cast<char*>(text.c_str()));
        env.push_back(nullptr);
        error = ::posix_spawn(&pid, executable.c_str(), &actions, &attr, argv.data(), env.data());
    }
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    if (error != 0) return std::unexpected(error);
    return pid;
}

// Makes this process the subreaper of its descendants, unless it already is; true when it
// changed that (and must change it back).
bool become_subreaper() {
    int current = 0;
    if (::prctl(PR_GET_CHILD_SUBREAPER, &current, 0, 0, 0) != 0 || current != 0) return false;
    return ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
}

CliError start_failed(const std::string& executable, int error) {
    return CliError::unexpected(
        fmt::format("failed to start browser {}: {}", executable, util::os_error_text(error)));
}

}  // namespace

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

BrowserProcess::Child& BrowserProcess::Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        terminate();
        pid_ = std::exchange(other.pid_, -1);
        status_ = other.status_;
        subreaper_set_ = std::exchange(other.subreaper_set_, false);
    }
    return *this;
}

std::expected<std::optional<util::ExitStatus>, int> BrowserProcess::Child::poll() {
    if (status_ || pid_ <= 0) return status_;
    int raw = 0;
    const pid_t got = ::waitpid(pid_, &raw, WNOHANG);
    if (got < 0) return std::unexpected(errno);
    if (got == 0) return std::optional<util::ExitStatus>{};
    status_ = status_of(raw);
    return status_;
}

void BrowserProcess::Child::terminate() {
    if (pid_ <= 0) return;
    const pid_t group = pid_;
    if (!status_) {
        ::kill(-group, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + kTerminateGrace;
        while (true) {
            auto polled = poll();
            if (!polled || *polled) break;
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Whatever of the group is left (helpers that ignored SIGTERM) goes now.
    ::kill(-group, SIGKILL);
    int raw = 0;
    if (!status_) {
        while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
    }
    // The browser's helpers were handed to this process when their parents ended (it is their
    // subreaper while a browser runs): reap them too, so that none outlives the sign-in.
    while (::waitpid(-group, &raw, 0) > 0 || errno == EINTR) {
    }
    if (subreaper_set_) ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
    pid_ = -1;
}

BrowserProcess::~BrowserProcess() {
    child_.terminate();
    pipe_.reset();
    profile_.reset();
}

pid_t BrowserProcess::pid() const { return child_.pid(); }

Result<BrowserProcess> spawn_browser(const std::string& executable,
                                     const std::vector<std::string>& args, ProfileDir profile) {
    BrowserProcess browser;
    browser.profile_ = std::move(profile);
    const bool subreaper = become_subreaper();
    auto pid = start(executable, args, {}, browser.profile_->path());
    if (!pid) {
        if (subreaper) ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
        return fail(start_failed(executable, pid.error()));
    }
    browser.child_ = BrowserProcess::Child(*pid, subreaper);
    return browser;
}

Result<BrowserProcess> spawn_browser_with_pipe(const std::string& executable,
                                               const std::vector<std::string>& args,
                                               ProfileDir profile, Waiter& waiter) {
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

    auto child_in = above_child_numbers(std::move(commands_read));
    if (!child_in) return fail(pipe_failed(child_in.error()));
    auto child_out = above_child_numbers(std::move(replies_write));
    if (!child_out) return fail(pipe_failed(child_out.error()));

    BrowserProcess browser;
    browser.profile_ = std::move(profile);
    const bool subreaper = become_subreaper();
    auto pid = start(executable, args, {{child_in->get(), 3}, {child_out->get(), 4}},
                     browser.profile_->path());
    if (!pid) {
        if (subreaper) ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
        return fail(start_failed(executable, pid.error()));
    }
    browser.child_ = BrowserProcess::Child(*pid, subreaper);
    // The child's ends close here, so that the parent sees end of file once the browser is gone.
    child_in->reset();
    child_out->reset();
    for (int fd : {commands_write.get(), replies_read.get()}) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
            return fail(CliError::unexpected(fmt::format(
                "failed to open the browser sign-in pipe: {}", util::os_error_text(errno))));
        }
    }
    browser.pipe_.emplace(std::move(commands_write), std::move(replies_read), waiter);
    return browser;
}

Result<void> ensure_browser_running(BrowserProcess& browser) {
    auto polled = browser.child_.poll();
    if (!polled) {
        return fail(CliError::unexpected(fmt::format("failed to inspect browser process: {}",
                                                     util::os_error_text(polled.error()))));
    }
    if (*polled) {
        return fail(CliError::unexpected(fmt::format(
            "browser closed before Korvane sign-in completed ({})", (*polled)->describe())));
    }
    return {};
}

}  // namespace korvane::browser
