/*
 * Asks the user for input, with prompts on stderr and answers read from stdin, either as a whole
 * line or as a single key. A line question leaves the terminal's mode alone and gathers bytes up
 * to the line feed. A key question first switches the terminal to single-key mode, then waits on
 * stdin and a signal descriptor together, so that a signal comes back as an ordinary return value.
 * That lets the question restore the terminal before its error travels up to the caller. The
 * confirmation gate is a key question whose refusal is turned into an error.
 */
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
        // Reading one byte at a time takes nothing past the line feed, so what follows stays in
        // stdin for the next read, here or in `read_key_byte`.
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return std::nullopt;
        }
        if (n == 0) {
            // Zero tells the caller that input ended rather than failed. An unfinished last line
            // still counts: "abc" and then the end gives "abc", and only an end with nothing
            // before it gives none.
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
        // A blank value counts as not given: "  " goes on to the terminal check and the prompt.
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
        // The carriage return goes before the test for an empty line, so "\r\n" asks again just as
        // "\n" does.
        if (!line->empty() && line->back() == '\r') line->pop_back();
        if (line->empty()) continue;
        auto trimmed = util::trim(*line);
        if (trimmed.empty()) {
            return fail(CliError::invalid_input(fmt::format("{} cannot be empty", label)));
        }
        return std::string(trimmed);
    }
}

KeyRead read_key_byte(util::SignalScope& signals) {
    for (;;) {
        pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {signals.fd(), POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return {KeyRead::Kind::Failed, 0, errno};
        }
        // Signals are looked at before keys: when both are ready the signal is returned and the
        // key stays unread.
        if (watched[1].revents != 0) {
            if (auto arrived = signals.drain(); !arrived.empty()) {
                return {KeyRead::Kind::Signal, 0, arrived.front()};
            }
        }
        // With no event on stdin a read could block and leave later signals unnoticed, so wait
        // again. A hang-up or error is also an event, and the read below then tells which it is.
        if (watched[0].revents == 0) continue;
        char c;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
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

Result<bool> ask_yes_no(Streams& io, std::string_view prompt, bool default_yes,
                        std::string_view failure_context) {
    auto mode = util::TerminalMode::single_key(STDIN_FILENO);
    if (!mode) {
        return fail(CliError::unexpected(
            fmt::format("{}: {}", failure_context, util::os_error_text(errno))));
    }
    // A signal sent from elsewhere must still find the terminal restored.
    auto signals = TRY(util::SignalWatch::install({SIGINT, SIGTERM, SIGHUP}));
    io.write_stderr(fmt::format("{} {} ", prompt, default_yes ? "[Y/n]" : "[y/N]"));
    for (;;) {
        const KeyRead key = read_key_byte(signals);
        if (key.kind != KeyRead::Kind::Byte) {
            mode->restore();
            io.write_stderr("\n");
            // The program's entry ends the process by the signal once everything above has
            // cleaned up too.
            if (key.kind == KeyRead::Kind::Signal) return fail(CliError::stopped(util::Stop::by_signal(key.value)));
            return fail(
                CliError::unexpected(fmt::format("{}: {}", failure_context, key.failure_text())));
        }
        // Enter keeps this default; a key such as 'x' matches no branch and is skipped without a
        // new prompt.
        bool answer = default_yes;
        if (key.byte == 'y' || key.byte == 'Y') {
            answer = true;
        } else if (key.byte == 'n' || key.byte == 'N') {
            answer = false;
        } else if (key.byte != '\r' && key.byte != '\n') {
            continue;
        }
        mode->restore();
        io.write_stderr(answer ? "yes\n" : "no\n");
        return answer;
    }
}

Result<void> confirm_or_cancel(Streams& io, bool yes, std::string_view prompt,
                               std::string_view cancel_message) {
    if (yes) return {};
    if (!util::is_terminal(STDIN_FILENO)) {
        return fail(CliError::invalid_input(std::string(cancel_message)));
    }
    // Enter means no here. `TRY` hands on a failed prompt or a signal as its own error, so only a
    // real "no" gives the cancel message.
    if (!TRY(ask_yes_no(io, prompt, false, "failed to confirm"))) {
        return fail(CliError::invalid_input(std::string(cancel_message)));
    }
    return {};
}

}  // namespace korvane::output
