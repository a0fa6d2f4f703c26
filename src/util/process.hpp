#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "util/environment.hpp"
#include "util/unique_fd.hpp"
#include "util/wait.hpp"

// Child processes (the user's editor, the desktop URL opener, a browser, PowerShell) started
// from an argument vector, never through a shell, so that no path or URL is ever read as shell
// syntax.

namespace korvane::util {

/// A descriptor of the program handed to the child at a given number.
struct PassedFd {
    /// The program's descriptor; it stays open (and unchanged) in the program.
    int fd = -1;
    /// The number it has in the child: 3 or more, each number at most once.
    int child_fd = -1;
};

/// What dropping a child that is still running does.
enum class OnDrop : std::uint8_t {
    /// Wait for it to end, however long that takes (the user's editor).
    Wait,
    /// End it: SIGTERM (to its whole group when it leads one), `terminate_grace` to go, then
    /// SIGKILL, then reap it (a browser, PowerShell).
    Terminate,
    /// Let it go, neither waited for nor ended (a URL opener, which may be running the user's
    /// browser): once the program has ended, the system reaps it.
    Release,
};

/// How to start a child. Every descriptor from 3 up is closed in the child but those passed.
struct SpawnOptions {
    /// The child's whole environment, the PATH a program name is searched on, and the core
    /// limits it gets back. It has no default, so that no caller can start a child without
    /// saying what it gets.
    ChildEnvironment environment;
    /// The run's waiter: the bounded wait for the child's end after SIGTERM (`terminate`, and a
    /// drop with `OnDrop::Terminate`) goes through it and counts on its clock. It must outlive
    /// the child's owner. A reference, so that no caller can start a child without lending one.
    const Waiter& waiter;
    /// Standard streams connected to /dev/null instead of being inherited.
    bool null_stdin = false;
    bool null_stdout = false;
    bool null_stderr = false;
    /// Standard streams connected to a pipe whose other end the program takes with
    /// `ChildProcess::take_stdin` and so on. A stream cannot be both null and piped.
    bool pipe_stdin = false;
    bool pipe_stdout = false;
    bool pipe_stderr = false;
    /// Descriptors the child gets at given numbers (Chromium's pipe is the child's 3 and 4).
    std::vector<PassedFd> pass_fds = {};
    /// The child leads a new process group of its own (its pid is the group's id): the
    /// terminal's Ctrl-C does not reach it, and ending the group ends all it started. Such a
    /// child must not read the terminal.
    bool new_process_group = false;
    OnDrop on_drop = OnDrop::Wait;
    /// With `OnDrop::Terminate`: how long SIGTERM has before SIGKILL.
    std::chrono::milliseconds terminate_grace{3000};
};

/// How a child ended.
struct ExitStatus {
    /// The exit code when the child exited, none when a signal ended it.
    std::optional<int> code;
    /// The signal that ended the child, none when it exited.
    std::optional<int> signal;

    [[nodiscard]] bool success() const { return code == 0; }
    /// "exited with status N" or "was terminated by signal N".
    [[nodiscard]] std::string describe() const;

    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

/// A started child. Move-only; a child still running when its owner drops it is waited for,
/// terminated or let go as `SpawnOptions::on_drop` says; one waited for or terminated is reaped,
/// so no zombie outlives its owner.
class ChildProcess {
  public:
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    [[nodiscard]] pid_t pid() const { return pid_; }

    /// Waits for the child to end (retrying after signal interruptions). A second call returns
    /// the status of the first. The error is the errno of waitpid.
    std::expected<ExitStatus, int> wait();

    /// The status when the child has ended (it is reaped then), none while it runs; never
    /// blocks. The error is the errno of waitpid.
    std::expected<std::optional<ExitStatus>, int> try_wait();

    /// Ends the child now: SIGTERM to it (to its whole group when it leads one), up to `grace`
    /// for it to end (waited through the spawn's waiter, on its clock), then SIGKILL (to what is
    /// left of the group, or to the child), then reaps it. Returns how it ended; a child that had
    /// already ended is only reaped.
    std::expected<ExitStatus, int> terminate(std::chrono::milliseconds grace);

    /// A descriptor that becomes readable when the child ends, for a wait that watches the child
    /// beside other things: its pidfd, or where the system gives none (Linux before 5.3, or a
    /// sandbox that refuses pidfd_open) a pipe that a thread blocked in waitid(2) closes once the
    /// child has ended. There until the child is reaped, -1 after. Reading it is not needed: call
    /// `try_wait` or `wait` to collect the status.
    [[nodiscard]] int exit_fd() const { return exit_fd_.get(); }

    /// The program's ends of the piped standard streams (the write end for stdin, the read ends
    /// for stdout and stderr), each handed out once; an empty descriptor for a stream that was
    /// not piped. Close-on-exec.
    UniqueFd take_stdin() { return std::move(stdin_); }
    UniqueFd take_stdout() { return std::move(stdout_); }
    UniqueFd take_stderr() { return std::move(stderr_); }

  private:
    friend std::expected<ChildProcess, int> spawn(std::span<const std::string>,
                                                  const SpawnOptions&);
    ChildProcess(pid_t pid, const Waiter& waiter) : pid_(pid), waiter_(&waiter) {}
    void drop();
    // Whether the child has ended, looked at without reaping it. The error is the errno of
    // waitid.
    [[nodiscard]] std::expected<bool, int> has_ended() const;
    // Waits up to `timeout` for the child to end without reaping it; true when it has.
    bool await_exit(std::chrono::milliseconds timeout) const;
    // Lets the exit watcher (where there is one) finish before the child is reaped: it waits on
    // the child's pid, which must not name another process meanwhile.
    void settle_watcher();

    pid_t pid_ = -1;
    const Waiter* waiter_ = nullptr;
    std::optional<ExitStatus> status_;
    bool group_leader_ = false;
    OnDrop on_drop_ = OnDrop::Wait;
    std::chrono::milliseconds grace_{3000};
    UniqueFd exit_fd_;
    // Without a pidfd: the thread that closes the write end of `exit_fd_`'s pipe at the child's
    // end.
    std::thread watcher_;
    UniqueFd stdin_;
    UniqueFd stdout_;
    UniqueFd stderr_;
};

/// Starts `argv[0]` with the arguments `argv`. A name without '/' is searched as execvp(3)
/// searches it, but on the PATH of the child's environment (none there: /bin:/usr/bin): the
/// first entry where it can be run; one that exists but may not be run is passed over. In the
/// child every signal has its default action and none is blocked (the program itself ignores
/// SIGPIPE, which children must not inherit), the streams are as the options say, the passed
/// descriptors are at their numbers, and every other descriptor from 3 up is closed, all of it
/// before its program starts; the core limits the environment carries
/// (`ChildEnvironment::core_limits`) are given to the child right after its start, and the
/// program's own process is never changed for it. The error is the errno of the failed step
/// (ENOENT for a program that cannot be found, EACCES for one found only where it may not be
/// run; EINVAL for an empty vector, a stream both null and piped, or a passed descriptor below 3
/// or at a number given twice; where the system gives no pidfd, the error of the pipe or thread
/// that stands in for it, after the child has been killed and reaped).
std::expected<ChildProcess, int> spawn(std::span<const std::string> argv,
                                       const SpawnOptions& options);

/// `spawn`, then `ChildProcess::wait`.
std::expected<ExitStatus, int> run_process(std::span<const std::string> argv,
                                           const SpawnOptions& options);

/// Splits a command setting such as `code --wait` or `'/opt/My Editor/bin/edit' -f` into words
/// the way a user expects from a shell, without running one: words are separated by white
/// space; single quotes keep everything up to the next single quote; double quotes keep
/// everything up to the next unescaped double quote, a backslash escaping `"`, `\`, `$` and `` `
/// `` there; outside quotes a backslash keeps the next character. Nothing is expanded.
/// The error names the fault: "unterminated quote" or "trailing backslash".
std::expected<std::vector<std::string>, std::string> split_command_words(std::string_view text);

namespace detail {

/// A descriptor put at a number of the child's before its program starts (dup2(2), which clears
/// close-on-exec on the target).
struct FdMove {
    int source = -1;
    int target = -1;
};

/// Adds `moves` to a spawn's file actions, in order; 0 or the error number. The moves must never
/// overlap: every source lies above every target (a source that is also a target would be
/// overwritten before it is read), and no target is given twice (the first descriptor would be
/// lost). `spawn` copies every source above every target first; a plan that does not is a
/// programming error, asserted here.
int add_fd_moves(posix_spawn_file_actions_t& actions, std::span<const FdMove> moves);

}  // namespace detail

}  // namespace korvane::util
