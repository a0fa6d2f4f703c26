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
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &raw) != 0) return std::nullopt;
    return TerminalMode(fd, saved);
}

TerminalMode::TerminalMode(TerminalMode&& other) noexcept
    : fd_(other.fd_), saved_(other.saved_), active_(other.active_) {
    other.active_ = false;
}

TerminalMode::~TerminalMode() { restore(); }

void TerminalMode::restore() {
    if (!active_) return;
    active_ = false;
    ::tcsetattr(fd_, TCSANOW, &saved_);
}

}  // namespace korvane::util
