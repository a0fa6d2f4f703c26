#include "console/prompt.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "util/fd_io.hpp"
#include "util/os_error.hpp"
#include "util/signals.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"

namespace korvane::console {
namespace {

// A line read from stdin, or why there is none: end of input (error 0) or a failed read.
struct LineRead {
    std::optional<std::string> line;
    int error = 0;
};

// One line from stdin without the line feed. A terminal in line mode is readable only once a
// whole line is there, so the wait is for the line and the bytes are then read one by one.
Result<LineRead> read_line(const Console& console, util::SignalScope& scope) {
    const int fd = console.io.input_fd();
    if (fd < 0) return LineRead{std::nullopt, EBADF};
    std::string line;
    for (;;) {
        auto woken = console.waiter.wait({.fds = {util::readable(fd)}, .stops = {&scope}});
        if (!woken) return fail(CliError::stopped(woken.error()));
        char c;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return LineRead{std::nullopt, errno};
        }
        if (n == 0) {
            if (line.empty()) return LineRead{};
            return LineRead{std::move(line)};
        }
        if (c == '\n') return LineRead{std::move(line)};
        line.push_back(c);
    }
}

}  // namespace

std::optional<util::Stop> write_prompt(const Console& console, std::string_view text,
                                       util::SignalScope& scope) {
    util::StopSource* const stops[] = {&scope};
    return console.io.write_stderr_waiting(text, console.waiter, stops, std::nullopt);
}

void write_prompt_briefly(const Console& console, std::string_view text) {
    const auto grace = util::time_after(console.waiter.clock().now(), util::kTerminalGrace);
    (void)console.io.write_stderr_waiting(text, console.waiter, {}, grace);
}

Result<std::string> prompt_required(const Console& console, const std::optional<std::string>& given,
                                    std::string_view label) {
    if (given) {
        auto trimmed = util::trim(*given);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    if (!console.io.stdin_is_terminal()) {
        return fail(
            CliError::invalid_input(fmt::format("{} is required in non-interactive mode", label)));
    }
    // The terminal's Ctrl-C, or a signal from elsewhere, ends the question as a stop.
    auto scope = TRY(console.signals.watch_stops());
    for (;;) {
        if (auto stop = write_prompt(console, fmt::format("{}: ", label), scope)) {
            return fail(CliError::stopped(*stop));
        }
        auto read = TRY(read_line(console, scope));
        if (!read.line) {
            std::string cause = read.error ? util::os_error_text(read.error) : "end of input";
            return fail(CliError::unexpected(fmt::format("failed to read {}: {}", label, cause)));
        }
        std::string& line = *read.line;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        auto trimmed = util::trim(line);
        if (trimmed.empty()) {
            return fail(CliError::invalid_input(fmt::format("{} cannot be empty", label)));
        }
        return std::string(trimmed);
    }
}

KeyRead read_key_byte(const Console& console, util::SignalScope& scope) {
    const int fd = console.io.input_fd();
    if (fd < 0) return {KeyRead::Kind::Failed, 0, EBADF};
    for (;;) {
        auto woken = console.waiter.wait({.fds = {util::readable(fd)}, .stops = {&scope}});
        if (!woken) return {KeyRead::Kind::Signal, 0, woken.error().signal()};
        char c;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return {KeyRead::Kind::Failed, 0, errno};
        if (n == 0) return {KeyRead::Kind::EndOfInput, 0, 0};
        // The terminal's signal keys are off while keys are read one by one: Ctrl-C arrives as
        // its byte and counts as SIGINT.
        if (c == 0x03) return {KeyRead::Kind::Signal, 0, SIGINT};
        return {KeyRead::Kind::Byte, c, 0};
    }
}

std::string KeyRead::failure_text() const {
    return kind == Kind::Failed ? util::os_error_text(value) : "end of input";
}

Result<bool> ask_yes_no(const Console& console, std::string_view prompt, bool default_yes,
                        std::string_view failure_context) {
    Streams& io = console.io;
    auto mode = util::TerminalMode::single_key(io.input_fd());
    if (!mode) {
        return fail(CliError::unexpected(
            fmt::format("{}: {}", failure_context, util::os_error_text(errno))));
    }
    // A signal sent from elsewhere must still find the terminal restored, and a stop must leave
    // echo on in the shell.
    auto scope = TRY(console.signals.watch_terminal_stops(*mode));
    const std::string question = fmt::format("{} {} ", prompt, default_yes ? "[Y/n]" : "[y/N]");
    // Back from a stop the question is asked anew below what the shell wrote.
    mode->when_stopped([&console] { write_prompt_briefly(console, "\n"); },
                       [&console, &question] { write_prompt_briefly(console, question); });
    // The program's entry ends the process by the signal once everything above has cleaned up
    // too.
    const auto stopped = [&](util::Stop stop) -> Result<bool> {
        mode->restore();
        write_prompt_briefly(console, "\n");
        return fail(CliError::stopped(stop));
    };
    if (auto stop = write_prompt(console, question, scope)) return stopped(*stop);
    for (;;) {
        const KeyRead key = read_key_byte(console, scope);
        if (key.kind == KeyRead::Kind::Signal) return stopped(util::Stop::by_signal(key.value));
        if (key.kind != KeyRead::Kind::Byte) {
            mode->restore();
            write_prompt_briefly(console, "\n");
            return fail(
                CliError::unexpected(fmt::format("{}: {}", failure_context, key.failure_text())));
        }
        bool answer = default_yes;
        if (key.byte == 'y' || key.byte == 'Y') {
            answer = true;
        } else if (key.byte == 'n' || key.byte == 'N') {
            answer = false;
        } else if (key.byte != '\r' && key.byte != '\n') {
            continue;
        }
        mode->restore();
        if (auto stop = write_prompt(console, answer ? "yes\n" : "no\n", scope)) {
            return fail(CliError::stopped(*stop));
        }
        return answer;
    }
}

Result<void> confirm_or_cancel(const Console& console, bool yes, std::string_view prompt,
                               std::string_view cancel_message) {
    if (yes) return {};
    if (!console.io.stdin_is_terminal()) {
        return fail(CliError::invalid_input(std::string(cancel_message)));
    }
    if (!TRY(ask_yes_no(console, prompt, false, "failed to confirm"))) {
        return fail(CliError::invalid_input(std::string(cancel_message)));
    }
    return {};
}

}  // namespace korvane::console
