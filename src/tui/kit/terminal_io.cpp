#include "tui/kit/terminal_io.hpp"

#include <sys/ioctl.h>

#include <cerrno>

#include "util/fd_io.hpp"
#include "util/os_error.hpp"

namespace korvane::tui::kit {

CliError terminal_error(int error) {
    return CliError::unexpected("terminal error: " + util::os_error_text(error));
}

Result<Size> FdTerminalIo::size() {
    winsize ws{};
    if (::ioctl(fd_, TIOCGWINSZ, &ws) != 0) return fail(terminal_error(errno));
    return Size{ws.ws_col, ws.ws_row};
}

Result<void> FdTerminalIo::write(std::string_view bytes) {
    if (auto written = util::write_all(fd_, bytes); !written) {
        return fail(terminal_error(written.error()));
    }
    return {};
}

}  // namespace korvane::tui::kit
