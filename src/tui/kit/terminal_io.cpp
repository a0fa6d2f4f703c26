/*
 * Queues bytes for a terminal descriptor, writes as much as it takes, and reads its size. `write`
 * appends to `queue_`, and `write_pending` sends what lies past `sent_`. Once everything is sent,
 * both are reset; a failed write drops the whole queue through `abandon`.
 */
#include "tui/kit/terminal_io.hpp"

#include <sys/ioctl.h>

#include <cerrno>
#include <charconv>

#include "util/fd_io.hpp"
#include "util/os_error.hpp"

namespace korvane::tui::kit {

namespace {

std::optional<std::uint16_t> dimension(std::optional<std::string_view> text) {
    if (!text || text->empty()) return std::nullopt;
    unsigned value = 0;
    const char* end = text->data() + text->size();
    auto [stop, ec] = std::from_chars(text->data(), end, value);
    // The whole text must be a number in range: `80x` stops before the end, and `0` and `70000`
    // fall outside, so each counts as no value.
    if (ec != std::errc() || stop != end || value == 0 || value > 0xFFFF) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

CliError terminal_error(int error) {
    return CliError::unexpected("terminal error: " + util::os_error_text(error));
}

Size unsized_terminal(std::optional<std::string_view> columns,
                      std::optional<std::string_view> lines) {
    // Each dimension falls back by itself: columns of `120` with no lines give 120×24.
    return Size{dimension(columns).value_or(80), dimension(lines).value_or(24)};
}

Result<Size> FdTerminalIo::size() {
    winsize ws{};
    if (::ioctl(fd_, TIOCGWINSZ, &ws) != 0) return fail(terminal_error(errno));
    return Size{ws.ws_col != 0 ? ws.ws_col : unsized_.width,
                ws.ws_row != 0 ? ws.ws_row : unsized_.height};
}

Result<void> FdTerminalIo::write(std::string_view bytes) {
    // Nothing pending means an empty queue: what was sent is dropped as soon as all of it is.
    queue_.append(bytes);
    return write_pending();
}

Result<void> FdTerminalIo::write_pending() {
    if (!pending()) return {};
    auto written = util::write_what_fits(fd_, std::string_view(queue_).substr(sent_));
    if (!written) {
        abandon();
        return fail(terminal_error(written.error()));
    }
    // A partial write moves only the mark: with 100 bytes queued and 60 taken, the next call goes
    // on from byte 60.
    sent_ += *written;
    if (!pending()) {
        queue_.clear();
        sent_ = 0;
    }
    return {};
}

bool FdTerminalIo::abandon() {
    // Worked out before the reset below wipes both values. With nothing sent yet, the queue can be
    // dropped without leaving a sequence half written.
    const bool cut = pending() && sent_ > 0;
    queue_.clear();
    sent_ = 0;
    return cut;
}

}  // namespace korvane::tui::kit
