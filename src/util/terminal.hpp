#pragma once

#include <termios.h>

#include <cstddef>
#include <functional>
#include <optional>

#include "util/signals.hpp"

namespace korvane::util {

/// True when the descriptor is a terminal. The program's entry asks once for each standard
/// descriptor; everything else takes the answer from the run's streams.
bool is_terminal(int fd);

/// The window size of a terminal.
struct TerminalSize {
    std::size_t columns = 0;
    std::size_t rows = 0;
};

/// The window size of the terminal `fd` is, asked now; none when it is no terminal or reports
/// no size (zero rows or columns).
std::optional<TerminalSize> terminal_size(int fd);

/// Puts a terminal into single-key mode (no line buffering, no echo, no signal keys) and restores
/// the saved mode when destroyed, whichever way the scope is left. As the holder of a scope of
/// `Signals::watch_terminal_stops` it gives the saved mode back while the process is stopped.
class TerminalMode final : public TerminalHolder {
  public:
    /// Fails (returns none) when `fd` is not a terminal or its mode cannot be changed.
    static std::optional<TerminalMode> single_key(int fd);

    TerminalMode(TerminalMode&& other) noexcept;
    TerminalMode& operator=(TerminalMode&&) = delete;
    TerminalMode(const TerminalMode&) = delete;
    TerminalMode& operator=(const TerminalMode&) = delete;
    ~TerminalMode() override;

    /// Restores the saved mode now; later calls and the destructor do nothing.
    void restore();

    /// What its user shows around a stop: `released` runs once the saved mode is back, `retaken`
    /// once single-key mode is again (to show the question anew, below what the shell wrote).
    void when_stopped(std::function<void()> released, std::function<void()> retaken);

    /// The saved mode, until `retake`; nothing after `restore`.
    void release() override;
    /// Single-key mode again; nothing after `restore`.
    void retake() override;

  private:
    TerminalMode(int fd, const termios& saved, const termios& keys)
        : fd_(fd), saved_(saved), keys_(keys) {}

    int fd_;
    termios saved_;
    termios keys_;
    bool active_ = true;
    bool released_ = false;
    std::function<void()> on_release_;
    std::function<void()> on_retake_;
};

}  // namespace korvane::util
