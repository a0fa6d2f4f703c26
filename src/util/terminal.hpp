#pragma once

#include <termios.h>

#include <cstddef>
#include <optional>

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
/// the saved mode when destroyed, whichever way the scope is left.
class TerminalMode {
  public:
    /// Fails (returns none) when `fd` is not a terminal or its mode cannot be changed.
    static std::optional<TerminalMode> single_key(int fd);

    TerminalMode(TerminalMode&& other) noexcept;
    TerminalMode& operator=(TerminalMode&&) = delete;
    TerminalMode(const TerminalMode&) = delete;
    TerminalMode& operator=(const TerminalMode&) = delete;
    ~TerminalMode();

    /// Restores the saved mode now; later calls and the destructor do nothing.
    void restore();

  private:
    TerminalMode(int fd, const termios& saved) : fd_(fd), saved_(saved) {}

    int fd_;
    termios saved_;
    bool active_ = true;
};

}  // namespace korvane::util
