#include "output/prompt.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "util/os_error.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"

namespace korvane::output {
namespace {

void write_stderr(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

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

Result<std::string> prompt_required(const std::optional<std::string>& given,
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
        write_stderr(fmt::format("{}: ", label));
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

std::expected<bool, std::string> ask_yes_no(std::string_view prompt, bool default_yes) {
    auto mode = util::TerminalMode::single_key(STDIN_FILENO);
    if (!mode) return std::unexpected(util::os_error_text(errno));
    write_stderr(fmt::format("{} {} ", prompt, default_yes ? "[Y/n]" : "[y/N]"));
    bool answer = default_yes;
    for (;;) {
        char c;
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int error = n < 0 ? errno : 0;
            mode->restore();
            write_stderr("\n");
            return std::unexpected(error ? util::os_error_text(error) : "end of input");
        }
        if (c == 'y' || c == 'Y') {
            answer = true;
            break;
        }
        if (c == 'n' || c == 'N') {
            answer = false;
            break;
        }
        if (c == '\r' || c == '\n') break;
        if (c == 0x03) {
            // Signal keys are off while a key is awaited: restore the terminal first, then let
            // Ctrl-C end the process the way it always does.
            mode->restore();
            write_stderr("\n");
            ::signal(SIGINT, SIG_DFL);
            ::raise(SIGINT);
        }
    }
    mode->restore();
    write_stderr(answer ? "yes\n" : "no\n");
    return answer;
}

Result<void> confirm_or_cancel(bool yes, std::string_view prompt, std::string_view cancel_message) {
    if (yes) return {};
    if (!util::is_terminal(STDIN_FILENO)) {
        return fail(CliError::invalid_input(std::string(cancel_message)));
    }
    auto answer = ask_yes_no(prompt, false);
    if (!answer) {
        return fail(CliError::unexpected(fmt::format("failed to confirm: {}", answer.error())));
    }
    if (!*answer) return fail(CliError::invalid_input(std::string(cancel_message)));
    return {};
}

}  // namespace korvane::output
