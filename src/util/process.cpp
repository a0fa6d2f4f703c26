#include "util/process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "util/cli_error.hpp"

namespace korvane::util {
namespace {

// The spawn attributes and file actions, released on every path.
class SpawnSetup {
  public:
    SpawnSetup() {
        attr_error_ = ::posix_spawnattr_init(&attr_);
        actions_error_ = ::posix_spawn_file_actions_init(&actions_);
    }
    ~SpawnSetup() {
        if (attr_error_ == 0) ::posix_spawnattr_destroy(&attr_);
        if (actions_error_ == 0) ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // 0, or the error number of the first step that failed. The sources of `moves` already lie
    // above every target.
    int prepare(const SpawnOptions& options, std::span<const detail::FdMove> moves) {
        if (attr_error_ != 0) return attr_error_;
        if (actions_error_ != 0) return actions_error_;
        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        sigemptyset(&none);
        if (int e = ::posix_spawnattr_setsigdefault(&attr_, &all)) return e;
        if (int e = ::posix_spawnattr_setsigmask(&attr_, &none)) return e;
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (options.new_process_group) {
            if (int e = ::posix_spawnattr_setpgroup(&attr_, 0)) return e;
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        if (int e = ::posix_spawnattr_setflags(&attr_, flags)) return e;
        const std::pair<bool, int> streams[] = {{options.null_stdin, STDIN_FILENO},
                                                {options.null_stdout, STDOUT_FILENO},
                                                {options.null_stderr, STDERR_FILENO}};
        for (auto [null, fd] : streams) {
            if (!null) continue;
            int mode = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
            if (int e = ::posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", mode, 0))
                return e;
        }
        if (int e = detail::add_fd_moves(actions_, moves)) return e;
        int highest = STDERR_FILENO;
        for (const detail::FdMove& move : moves) highest = std::max(highest, move.target);
        // Descriptors the program holds open (a terminal, sockets of the HTTP client, the signal
        // pipe) are none of the child's business: everything from 3 up goes but the targets.
        for (int fd = 3; fd <= highest; ++fd) {
            const bool target = std::any_of(moves.begin(), moves.end(),
                                            [fd](const auto& move) { return move.target == fd; });
            if (target) continue;
            if (int e = ::posix_spawn_file_actions_addclose(&actions_, fd)) return e;
        }
        if (int e = ::posix_spawn_file_actions_addclosefrom_np(&actions_, highest + 1)) return e;
        return 0;
    }

    posix_spawnattr_t* attr() { return &attr_; }
    posix_spawn_file_actions_t* actions() { return &actions_; }

  private:
    posix_spawnattr_t attr_{};
    posix_spawn_file_actions_t actions_{};
    int attr_error_ = 0;
    int actions_error_ = 0;
};

ExitStatus status_from(int raw) {
    ExitStatus status;
    if (WIFEXITED(raw)) {
        status.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        status.signal = WTERMSIG(raw);
    }
    return status;
}

int open_exit_fd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Every source lies above every target, and no target is given twice.
[[maybe_unused]] bool moves_apart(std::span<const detail::FdMove> moves) {
    for (const detail::FdMove& a : moves) {
        for (const detail::FdMove& b : moves) {
            if (b.source <= a.target || (&a != &b && a.target == b.target)) return false;
        }
    }
    return true;
}

// Where the system gives no pidfd, a descriptor that the child's end makes readable all the
// same, so that every wait for a child stays one wait on a descriptor: the read end of a pipe
// whose write end a thread of its own closes once waitid(2) has seen the child end (without
// reaping it). The thread takes no signal, so that every signal still reaches the thread that
// waits on the self-pipe. The error is an errno; nothing is left open then.
std::expected<std::thread, int> watch_exit(pid_t pid, UniqueFd& read_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
    UniqueFd ours(fds[0]);
    UniqueFd theirs(fds[1]);
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::expected<std::thread, int> watcher = std::unexpected(EAGAIN);
    try {
        watcher = std::thread([pid, fd = theirs.get()] {
            siginfo_t info{};
            while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
                   errno == EINTR) {
            }
            ::close(fd);
        });
        (void)theirs.release();
        read_end = std::move(ours);
    } catch (const std::system_error& error) {
        watcher = std::unexpected(error.code().value());
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return watcher;
}

// The paths `name` may stand for, in the order execvp(3) tries them: the name itself when it
// holds a '/', else each entry of `path` joined with it (an empty entry is the current
// directory).
std::vector<std::string> program_candidates(const std::string& name, std::string_view path) {
    if (name.find('/') != std::string::npos) return {name};
    std::vector<std::string> candidates;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = path.find(':', start);
        const std::string_view entry = path.substr(
            start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        if (entry.empty()) {
            candidates.push_back(name);
        } else if (entry.ends_with('/')) {
            candidates.push_back(fmt::format("{}{}", entry, name));
        } else {
            candidates.push_back(fmt::format("{}/{}", entry, name));
        }
        if (colon == std::string_view::npos) return candidates;
        start = colon + 1;
    }
}

// An error of exec(2) after which execvp(3) goes on to the next PATH entry.
bool try_next_entry(int error) {
    return error == ENOENT || error == ENOTDIR || error == EACCES || error == ESTALE ||
           error == ENODEV || error == ETIMEDOUT;
}

}  // namespace

namespace detail {

int add_fd_moves(posix_spawn_file_actions_t& actions, std::span<const FdMove> moves) {
    // The actions run one after another in the child: a move onto a descriptor that another
    // move still reads hands the child the wrong file, and nothing would report it.
    assert(moves_apart(moves) && "descriptor moves must not overlap");
    for (const FdMove& move : moves) {
        if (int e = ::posix_spawn_file_actions_adddup2(&actions, move.source, move.target)) {
            return e;
        }
    }
    return 0;
}

}  // namespace detail

std::string ExitStatus::describe() const {
    if (code) return fmt::format("exited with status {}", *code);
    if (signal) return fmt::format("was terminated by signal {}", *signal);
    return "ended";
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      waiter_(other.waiter_),
      status_(std::move(other.status_)),
      group_leader_(other.group_leader_),
      on_drop_(other.on_drop_),
      grace_(other.grace_),
      exit_fd_(std::move(other.exit_fd_)),
      watcher_(std::move(other.watcher_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        drop();
        pid_ = std::exchange(other.pid_, -1);
        waiter_ = other.waiter_;
        status_ = std::move(other.status_);
        group_leader_ = other.group_leader_;
        on_drop_ = other.on_drop_;
        grace_ = other.grace_;
        exit_fd_ = std::move(other.exit_fd_);
        watcher_ = std::move(other.watcher_);
        stdin_ = std::move(other.stdin_);
        stdout_ = std::move(other.stdout_);
        stderr_ = std::move(other.stderr_);
    }
    return *this;
}

ChildProcess::~ChildProcess() { drop(); }

void ChildProcess::drop() {
    // The pipes close first: a child that waits for its input to end can then end by itself.
    stdin_.reset();
    stdout_.reset();
    stderr_.reset();
    if (pid_ > 0 && !status_) {
        switch (on_drop_) {
            case OnDrop::Wait:
                (void)wait();
                break;
            case OnDrop::Terminate:
                (void)terminate(grace_);
                break;
            case OnDrop::Release:
                break;
        }
    }
    // A watcher still running watches a child let go (or one whose status could not be read):
    // it ends by itself with the child, and owns nothing of this object.
    if (watcher_.joinable()) watcher_.detach();
}

void ChildProcess::settle_watcher() {
    if (watcher_.joinable()) watcher_.join();
}

std::expected<bool, int> ChildProcess::has_ended() const {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != EINTR) return std::unexpected(errno);
    }
    return info.si_pid == pid_;
}

std::expected<ExitStatus, int> ChildProcess::wait() {
    if (status_) return *status_;
    if (pid_ <= 0) return std::unexpected(ECHILD);
    settle_watcher();
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0) {
        if (errno != EINTR) return std::unexpected(errno);
    }
    status_ = status_from(raw);
    exit_fd_.reset();
    return *status_;
}

std::expected<std::optional<ExitStatus>, int> ChildProcess::try_wait() {
    if (status_) return status_;
    if (pid_ <= 0) return std::unexpected(ECHILD);
    if (watcher_.joinable()) {
        // Its watcher sees the end at the same moment and is let finish first.
        auto ended = has_ended();
        if (!ended) return std::unexpected(ended.error());
        if (!*ended) return std::optional<ExitStatus>();
        settle_watcher();
    }
    int raw = 0;
    pid_t reaped = -1;
    while ((reaped = ::waitpid(pid_, &raw, WNOHANG)) < 0) {
        if (errno != EINTR) return std::unexpected(errno);
    }
    if (reaped == 0) return std::optional<ExitStatus>();
    status_ = status_from(raw);
    exit_fd_.reset();
    return status_;
}

bool ChildProcess::await_exit(std::chrono::milliseconds timeout) const {
    // Nothing stops this wait: it is itself the bounded clean-up after a stop.
    const SteadyTime deadline = time_after(waiter_->clock().now(), timeout);
    for (;;) {
        // Looked at without reaping: while the child is a zombie its pid (and its group's id)
        // cannot be given to another process.
        if (has_ended().value_or(false)) return true;
        if (waiter_->clock().now() >= deadline) return false;
        (void)waiter_->wait({.fds = {readable(exit_fd_.get())}, .deadline = deadline});
    }
}

std::expected<ExitStatus, int> ChildProcess::terminate(std::chrono::milliseconds grace) {
    if (status_) return *status_;
    if (pid_ <= 0) return std::unexpected(ECHILD);
    const pid_t target = group_leader_ ? -pid_ : pid_;
    ::kill(target, SIGTERM);
    const bool ended = await_exit(grace);
    // What is left of a group goes too, even when its leader ended in time; the leader is not
    // reaped yet, so the group's id still names this group.
    if (!ended || group_leader_) ::kill(target, SIGKILL);
    return wait();
}

std::expected<ChildProcess, int> spawn(std::span<const std::string> argv,
                                       const SpawnOptions& options) {
    if (argv.empty() || argv.front().empty()) return std::unexpected(EINVAL);
    if ((options.null_stdin && options.pipe_stdin) ||
        (options.null_stdout && options.pipe_stdout) ||
        (options.null_stderr && options.pipe_stderr)) {
        return std::unexpected(EINVAL);
    }
    int highest = STDERR_FILENO;
    for (std::size_t i = 0; i < options.pass_fds.size(); ++i) {
        const PassedFd& passed = options.pass_fds[i];
        if (passed.child_fd < 3 || passed.fd < 0) return std::unexpected(EINVAL);
        for (std::size_t j = 0; j < i; ++j) {
            if (options.pass_fds[j].child_fd == passed.child_fd) return std::unexpected(EINVAL);
        }
        highest = std::max(highest, passed.child_fd);
    }

    // The program's ends are kept; the child's ends are moved to the stream numbers.
    UniqueFd ours[3];
    UniqueFd theirs[3];
    const bool piped[3] = {options.pipe_stdin, options.pipe_stdout, options.pipe_stderr};
    for (int stream = 0; stream < 3; ++stream) {
        if (!piped[stream]) continue;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
        const bool child_reads = stream == STDIN_FILENO;
        theirs[stream].reset(child_reads ? fds[0] : fds[1]);
        ours[stream].reset(child_reads ? fds[1] : fds[0]);
    }

    // Every source is first copied above every target, so that no move can overwrite a
    // descriptor another move still needs. The copies are close-on-exec and go with the spawn.
    std::vector<UniqueFd> copies;
    std::vector<detail::FdMove> moves;
    auto add_move = [&](int source, int target) -> int {
        const int copy = ::fcntl(source, F_DUPFD_CLOEXEC, highest + 1);
        if (copy < 0) return errno;
        copies.emplace_back(copy);
        moves.push_back({copy, target});
        return 0;
    };
    for (int stream = 0; stream < 3; ++stream) {
        if (!theirs[stream]) continue;
        if (int e = add_move(theirs[stream].get(), stream)) return std::unexpected(e);
    }
    for (const PassedFd& passed : options.pass_fds) {
        if (int e = add_move(passed.fd, passed.child_fd)) return std::unexpected(e);
    }

    SpawnSetup setup;
    if (int e = setup.prepare(options, moves)) return std::unexpected(e);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    env.reserve(options.environment.entries().size() + 1);
    for (const std::string& entry : options.environment.entries()) {
        env.push_back(const_cast<char*>(entry.c_str()));
    }
    env.push_back(nullptr);

    // The search of execvp(3), on the child's PATH: the program's own environment is no guide
    // to what the child is meant to run.
    const bool searched = argv.front().find('/') == std::string::npos;
    const auto candidates =
        program_candidates(argv.front(), options.environment.get("PATH").value_or("/bin:/usr/bin"));
    pid_t pid = -1;
    int e = ENOENT;
    bool denied = false;
    for (const std::string& candidate : candidates) {
        struct stat st {};
        // A path that is not there needs no process started to find that out.
        if (searched && ::stat(candidate.c_str(), &st) != 0 &&
            (errno == ENOENT || errno == ENOTDIR)) {
            continue;
        }
        e = ::posix_spawn(&pid, candidate.c_str(), setup.actions(), setup.attr(), args.data(),
                          env.data());
        if (e == 0 || !searched || !try_next_entry(e)) break;
        denied = denied || e == EACCES;
    }
    if (e != 0) {
        if (searched && try_next_entry(e)) e = denied ? EACCES : ENOENT;
        return std::unexpected(e);
    }
    // A spawn cannot set a limit in the child alone, and the program's own limits stay as they
    // are while it starts: the child is given its limits right after its start. Until then it has
    // the program's soft limit of 0 under a hard limit it may raise; a child whose limits may not
    // be changed (a program that runs as another user) keeps that.
    if (const auto& limits = options.environment.core_limits()) {
        (void)::prlimit(pid, RLIMIT_CORE, &*limits, nullptr);
    }
    ChildProcess child(pid, options.waiter);
    child.group_leader_ = options.new_process_group;
    child.on_drop_ = options.on_drop;
    child.grace_ = options.terminate_grace;
    child.exit_fd_.reset(open_exit_fd(pid));
    if (!child.exit_fd_) {
        auto watcher = watch_exit(pid, child.exit_fd_);
        if (!watcher) {
            // A child whose end no wait could see is ended before it has done anything.
            ::kill(options.new_process_group ? -pid : pid, SIGKILL);
            (void)child.wait();
            return std::unexpected(watcher.error());
        }
        child.watcher_ = std::move(*watcher);
    }
    child.stdin_ = std::move(ours[STDIN_FILENO]);
    child.stdout_ = std::move(ours[STDOUT_FILENO]);
    child.stderr_ = std::move(ours[STDERR_FILENO]);
    return child;
}

std::expected<ExitStatus, int> run_process(std::span<const std::string> argv,
                                           const SpawnOptions& options) {
    auto child = TRY(spawn(argv, options));
    return child.wait();
}

std::expected<std::vector<std::string>, std::string> split_command_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            if (in_word) words.push_back(std::exchange(word, {}));
            in_word = false;
            continue;
        }
        in_word = true;
        if (c == '\'') {
            std::size_t end = text.find('\'', i + 1);
            if (end == std::string_view::npos) return std::unexpected("unterminated quote");
            word.append(text.substr(i + 1, end - i - 1));
            i = end;
        } else if (c == '"') {
            std::size_t j = i + 1;
            for (;; ++j) {
                if (j >= text.size()) return std::unexpected("unterminated quote");
                char d = text[j];
                if (d == '"') break;
                if (d == '\\' && j + 1 < text.size()) {
                    char next = text[j + 1];
                    if (next == '"' || next == '\\' || next == '$' || next == '`') {
                        word.push_back(next);
                        ++j;
                        continue;
                    }
                }
                word.push_back(d);
            }
            i = j;
        } else if (c == '\\') {
            if (i + 1 >= text.size()) return std::unexpected("trailing backslash");
            word.push_back(text[++i]);
        } else {
            word.push_back(c);
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

}  // namespace korvane::util
