#include "auth/secret_prompt.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "config/stored_credential.hpp"
#include "console/prompt.hpp"
#include "util/os_error.hpp"
#include "util/signals.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"
#include "util/wipe.hpp"

namespace korvane::auth {
namespace {

constexpr char kCtrlD = 0x04;
constexpr char kCtrlU = 0x15;
constexpr char kEscape = 0x1B;

// Drops the last UTF-8 character (a lead byte and its continuation bytes).
void erase_last_char(std::string& text) {
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text.back());
        text.pop_back();
        if ((byte & 0xC0) != 0x80) return;
    }
}

enum class LineEnd { Enter, Stopped };

// One hidden line. Keys that only edit or move (backspace, Ctrl-U, escape sequences such as the
// arrow keys) never become part of the secret. `stop` is what ended the line otherwise.
LineEnd read_hidden_line(const console::Console& console, util::SignalScope& scope,
                         std::string& line, console::KeyRead& stop) {
    enum class Escape { None, Start, Sequence } escape = Escape::None;
    for (;;) {
        const console::KeyRead key = console::read_key_byte(console, scope);
        if (key.kind != console::KeyRead::Kind::Byte) {
            stop = key;
            return LineEnd::Stopped;
        }
        const char c = key.byte;
        if (escape == Escape::Start) {
            escape = (c == '[' || c == 'O') ? Escape::Sequence : Escape::None;
            continue;
        }
        if (escape == Escape::Sequence) {
            if (c >= 0x40 && c <= 0x7E) escape = Escape::None;
            continue;
        }
        switch (c) {
            case '\r':
            case '\n':
                return LineEnd::Enter;
            case kCtrlD:
                if (line.empty()) {
                    stop = {console::KeyRead::Kind::EndOfInput, 0, 0};
                    return LineEnd::Stopped;
                }
                continue;
            case kCtrlU:
                util::wipe(line);
                continue;
            case 0x7F:
            case 0x08:
                erase_last_char(line);
                continue;
            case kEscape:
                escape = Escape::Start;
                continue;
            default:
                break;
        }
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') continue;
        util::append_secret(line, std::string_view(&c, 1));
    }
}

Result<std::string> hidden_prompt(const console::Console& console, std::string_view label,
                                  bool empty_allowed) {
    console::Streams& io = console.io;
    // Echo goes off before the label is shown, so nothing typed in answer to it is ever echoed.
    auto mode = util::TerminalMode::single_key(io.input_fd());
    if (!mode) {
        return fail(CliError::unexpected(
            fmt::format("failed to read {}: {}", label, util::os_error_text(errno))));
    }
    // A signal sent from elsewhere must still find the terminal restored, and a stop must leave
    // echo on in the shell.
    auto scope = TRY(console.signals.watch_terminal_stops(*mode));
    std::string line;
    line.reserve(256);
    // Back from a stop the question is asked anew: what was typed before it cannot be seen, and
    // the shell has written below it.
    mode->when_stopped([&console] { console::write_prompt_briefly(console, "\n"); },
                       [&] {
                           util::wipe(line);
                           console::write_prompt_briefly(console, fmt::format("{}: ", label));
                       });
    // The program's entry ends the process by the signal once everything above has cleaned up
    // too.
    const auto stopped = [&](util::Stop stop) -> Result<std::string> {
        util::wipe(line);
        mode->restore();
        console::write_prompt_briefly(console, "\n");
        return fail(CliError::stopped(stop));
    };
    for (;;) {
        if (auto stop = console::write_prompt(console, fmt::format("{}: ", label), scope)) {
            return stopped(*stop);
        }
        console::KeyRead stop{console::KeyRead::Kind::EndOfInput, 0, 0};
        if (read_hidden_line(console, scope, line, stop) == LineEnd::Enter) {
            if (line.empty() && !empty_allowed) {
                if (auto cut = console::write_prompt(console, "\n", scope)) return stopped(*cut);
                continue;
            }
            mode->restore();
            if (auto cut = console::write_prompt(console, "[hidden]\n", scope)) {
                util::wipe(line);
                return fail(CliError::stopped(*cut));
            }
            return line;
        }
        if (stop.kind == console::KeyRead::Kind::Signal) {
            return stopped(util::Stop::by_signal(stop.value));
        }
        util::wipe(line);
        mode->restore();
        console::write_prompt_briefly(console, "\n");
        return fail(
            CliError::unexpected(fmt::format("failed to read {}: {}", label, stop.failure_text())));
    }
}

void strip_trailing_line_breaks(std::string& text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
}

CliError secret_too_long() {
    return CliError::unexpected(fmt::format("failed to read secret: input is larger than {} KiB",
                                            config::kMaxCredentialTextBytes >> 10));
}

Result<std::string> read_secret_stream(int fd) {
    // Room for the line ending that is stripped afterwards; a byte more proves the input too long.
    constexpr std::size_t kReadLimit = config::kMaxCredentialTextBytes + 2;
    std::string text;
    text.reserve(256);
    std::array<char, 4096> chunk{};
    for (;;) {
        if (text.size() > kReadLimit) {
            util::wipe(text);
            ::explicit_bzero(chunk.data(), chunk.size());
            return fail(secret_too_long());
        }
        const std::size_t room = std::min(chunk.size(), kReadLimit + 1 - text.size());
        const ssize_t n = ::read(fd, chunk.data(), room);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            util::wipe(text);
            ::explicit_bzero(chunk.data(), chunk.size());
            return fail(CliError::unexpected(
                fmt::format("failed to read secret: {}", util::os_error_text(error))));
        }
        if (n == 0) break;
        util::append_secret(text, std::string_view(chunk.data(), static_cast<std::size_t>(n)));
    }
    ::explicit_bzero(chunk.data(), chunk.size());
    if (!util::is_valid_utf8(text)) {
        util::wipe(text);
        return fail(
            CliError::unexpected("failed to read secret: stream did not contain valid UTF-8"));
    }
    strip_trailing_line_breaks(text);
    if (text.size() > config::kMaxCredentialTextBytes) {
        util::wipe(text);
        return fail(secret_too_long());
    }
    return text;
}

}  // namespace

Result<std::string> prompt_secret(const console::Console& console, bool from_stdin,
                                  std::string_view label, bool empty_allowed) {
    Result<std::string> secret;
    if (from_stdin) {
        secret = read_secret_stream(console.io.input_fd());
    } else if (!console.io.stdin_is_terminal()) {
        return fail(CliError::invalid_input(
            fmt::format("{} requires --secret-stdin in non-interactive mode", label)));
    } else {
        secret = hidden_prompt(console, label, empty_allowed);
    }
    if (!secret) return secret;
    if (!empty_allowed && secret->empty()) {
        return fail(CliError::invalid_input(fmt::format("{} cannot be empty", label)));
    }
    return secret;
}

}  // namespace korvane::auth
