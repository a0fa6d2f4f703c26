#include "output/prompt.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "util/os_error.hpp"
#include "util/signals.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"

namespace korvane::output {
namespace {

// One line from stdin without the line feed; none at end of input.
std::optional<std::string> read_line(int& error) {
    std::string line;
    for (;;) {
        char c;
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return std::nullopt;
        }
        if (n == 0) {
            error = 0;
            if (line.empty()) return std::nullopt;
            return line;
        }
        if (c == '\n') return line;
        line.push_back(c);
    }
}

}  // namespace

Result<std::string> prompt_required(Streams& io, const std::optional<std::string>& given,
                                    std::string_view label) {
    if (given) {
        auto trimmed = util::trim(*given);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    if (!util::is_terminal(STDIN_FILENO)) {
        return fail(
            CliError::invalid_input(fmt::format("{} is required in non-interactive mode", label)));
    }
    for (;;) {
        io.write_stderr(fmt::format("{}: ", label));
        int error = 0;
        auto line = read_line(error);
        if (!line) {
            std::string cause = error ? util::os_error_text(error) : "end of input";
            return fail(CliError::unexpected(fmt::format("failed to read {}: {}", label, cause)));
        }
        if (!line->empty() && line->back() == '\r') line->pop_back();
        if (line->empty()) continue;
        auto trimmed = util::trim(*line);
        if (trimmed.empty()) {
            return fail(CliError::invalid_input(fmt::format("{} cannot be empty", label)));
        }
        return std::string(trimmed);
    }
}

Result<void> confirm_or_cancel(Streams& io, bool yes, std::string_view prompt,
                               std::string_view cancel_message) {
    if (yes) return {};
    if (!util::is_terminal(STDIN_FILENO)) {
        return fail(CliError::invalid_input(std::string(cancel_message)));
    }
    auto mode = util::TerminalMode::single_key(STDIN_FILENO);
    if (!mode) {
        return fail(
            CliError::unexpected(fmt::format("failed to confirm: {}", util::os_error_text(errno))));
    }
    // The terminal's own signal keys are off while a key is awaited; a signal sent from
    // elsewhere must still find the terminal restored.
    auto signals = util::SignalWatch::install({SIGINT, SIGTERM, SIGHUP});
    if (!signals) return fail(signals.error());
    io.write_stderr(fmt::format("{} [y/N] ", prompt));
    bool answer = false;
    for (;;) {
        pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {signals->fd(), POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0 && errno != EINTR) {
            const int error = errno;
            mode->restore();
            io.write_stderr("\n");
            return fail(CliError::unexpected(
                fmt::format("failed to confirm: {}", util::os_error_text(error))));
        }
        if (watched[1].revents != 0) {
            if (auto arrived = signals->drain(); !arrived.empty()) {
                mode->restore();
                io.write_stderr("\n");
                return fail(CliError::interrupted(arrived.front()));
            }
        }
        if (watched[0].revents == 0) continue;
        char c;
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int error = n < 0 ? errno : 0;
            mode->restore();
            io.write_stderr("\n");
            return fail(CliError::unexpected(fmt::format(
                "failed to confirm: {}", error ? util::os_error_text(error) : "end of input")));
        }
        if (c == 'y' || c == 'Y') {
            answer = true;
            break;
        }
        if (c == 'n' || c == 'N' || c == '\r' || c == '\n') break;
        if (c == 0x03) {
            // Ctrl-C: the terminal is restored here; the program's entry ends the process as
            // Ctrl-C does once everything above has cleaned up too.
            mode->restore();
            io.write_stderr("\n");
            return fail(CliError::interrupted(SIGINT));
        }
    }
    mode->restore();
    io.write_stderr(answer ? "yes\n" : "no\n");
    if (!answer) return fail(CliError::invalid_input(std::string(cancel_message)));
    return {};
}

}  // namespace korvane::output
