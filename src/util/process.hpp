#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Child processes (the user's editor, the desktop URL opener) started from an argument vector,
// never through a shell, so that no path or URL is ever read as shell syntax.

namespace korvane::util {

/// Which standard streams of the child are connected to /dev/null instead of being inherited.
struct SpawnOptions {
    bool null_stdin = false;
    bool null_stdout = false;
    bool null_stderr = false;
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

/// A started child. Move-only; a child that was never waited for is reaped by the destructor
/// (blocking until it ends), so no zombie outlives its owner.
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

  private:
    friend std::expected<ChildProcess, int> spawn(std::span<const std::string>,
                                                  const SpawnOptions&);
    explicit ChildProcess(pid_t pid) : pid_(pid) {}

    pid_t pid_ = -1;
    std::optional<ExitStatus> status_;
};

/// Starts `argv[0]` (searched on PATH when it holds no '/') with the arguments `argv`. In the
/// child every signal has its default action and none is blocked (the program itself ignores
/// SIGPIPE, which children must not inherit), and every descriptor from 3 up is closed.
/// The error is the errno of the failed step (ENOENT for a program that cannot be found,
/// EINVAL for an empty vector).
std::expected<ChildProcess, int> spawn(std::span<const std::string> argv,
                                       const SpawnOptions& options = {});

/// `spawn`, then `ChildProcess::wait`.
std::expected<ExitStatus, int> run_process(std::span<const std::string> argv,
                                           const SpawnOptions& options = {});

/// Splits a command setting such as `code --wait` or `'/opt/My Editor/bin/edit' -f` into words
/// the way a user expects from a shell, without running one: words are separated by white
/// space; single quotes keep everything up to the next single quote; double quotes keep
/// everything up to the next unescaped double quote, a backslash escaping `"`, `\`, `$` and `` `
/// `` there; outside quotes a backslash keeps the next character. Nothing is expanded.
/// The error names the fault: "unterminated quote" or "trailing backslash".
std::expected<std::vector<std::string>, std::string> split_command_words(std::string_view text);

}  // namespace korvane::util
