/*
 * Reads a terminal's size and switches its mode through termios. A TerminalMode keeps two complete
 * settings, the saved one and the single-key one, and goes back and forth between them. Two flags
 * decide what is written: one says there is still a mode to undo, the other that the saved mode is
 * already back for a stop.
 */
#include "util/terminal.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

namespace korvane::util {

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

std::optional<TerminalSize> terminal_size(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
        return std::nullopt;
    }
    return TerminalSize{size.ws_col, size.ws_row};
}

std::optional<TerminalMode> TerminalMode::single_key(int fd) {
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) return std::nullopt;
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
    // A read waits for one byte and returns at once with it; no timer runs.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &raw) != 0) return std::nullopt;
    return TerminalMode(fd, saved, raw);
}

TerminalMode::TerminalMode(TerminalMode&& other) noexcept
    : fd_(other.fd_),
      saved_(other.saved_),
      keys_(other.keys_),
      active_(other.active_),
      released_(other.released_),
      on_release_(std::move(other.on_release_)),
      on_retake_(std::move(other.on_retake_)) {
    // Otherwise the source's destructor would restore the terminal while the new object still
    // holds it.
    other.active_ = false;
}

TerminalMode::~TerminalMode() { restore(); }

void TerminalMode::restore() {
    if (!active_) return;
    active_ = false;
    // After a release the saved mode is already in force.
    if (!released_) ::tcsetattr(fd_, TCSANOW, &saved_);
}

void TerminalMode::when_stopped(std::function<void()> released, std::function<void()> retaken) {
    on_release_ = std::move(released);
    on_retake_ = std::move(retaken);
}

void TerminalMode::release() {
    if (!active_ || released_) return;
    released_ = true;
    ::tcsetattr(fd_, TCSANOW, &saved_);
    if (on_release_) on_release_();
}

void TerminalMode::retake() {
    if (!active_) return;
    released_ = false;
    ::tcsetattr(fd_, TCSANOW, &keys_);
    if (on_retake_) on_retake_();
}

}  // namespace korvane::util
