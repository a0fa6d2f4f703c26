#include "auth/method_menu.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "output/status.hpp"
#include "util/os_error.hpp"
#include "util/terminal.hpp"

namespace korvane::auth {
namespace {

constexpr std::string_view kQuestion = "How do you sign in?";
constexpr int kEntries = static_cast<int>(kMethodMenu.size());

enum class Key { Up, Down, Enter, Interrupt, Other, EndOfInput, Failed };

Key read_key(int& error) {
    // Escape sequences arrive as one burst; a lone Escape is just ignored.
    enum class Escape { None, Start, Sequence } escape = Escape::None;
    for (;;) {
        char c;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            return Key::Failed;
        }
        if (n == 0) return Key::EndOfInput;
        if (escape == Escape::Start) {
            if (c == '[' || c == 'O') {
                escape = Escape::Sequence;
                continue;
            }
            escape = Escape::None;
            if (c == 0x1B) {
                escape = Escape::Start;
                continue;
            }
            return Key::Other;
        }
        if (escape == Escape::Sequence) {
            if (c < 0x40 || c > 0x7E) continue;
            if (c == 'A') return Key::Up;
            if (c == 'B') return Key::Down;
            return Key::Other;
        }
        if (c == 0x1B) {
            escape = Escape::Start;
            continue;
        }
        if (c == '\r' || c == '\n') return Key::Enter;
        if (c == 0x03) return Key::Interrupt;
        return Key::Other;
    }
}

std::string menu_lines(int cursor) {
    std::string text;
    for (int i = 0; i < kEntries; ++i) {
        text += i == cursor ? "> " : "  ";
        text += kMethodMenu[static_cast<std::size_t>(i)].first;
        text += "\x1b[K\n";
    }
    return text;
}

// Moves back to the question line and clears everything below it.
std::string erase_menu() { return fmt::format("\x1b[{}A\r\x1b[J", kEntries + 1); }

}  // namespace

Result<AuthMethod> choose_sign_in_method() {
    auto mode = util::TerminalMode::single_key(STDIN_FILENO);
    if (!mode) {
        return fail(CliError::unexpected(
            fmt::format("failed to choose authentication: {}", util::os_error_text(errno))));
    }
    int cursor = 0;
    output::write_stderr(fmt::format("\x1b[?25l{}:\n{}", kQuestion, menu_lines(cursor)));
    for (;;) {
        int error = 0;
        const Key key = read_key(error);
        switch (key) {
            case Key::Up:
                cursor = (cursor + kEntries - 1) % kEntries;
                break;
            case Key::Down:
                cursor = (cursor + 1) % kEntries;
                break;
            case Key::Enter: {
                const auto& [label, method] = kMethodMenu[static_cast<std::size_t>(cursor)];
                output::write_stderr(
                    fmt::format("{}{}: {}\n\x1b[?25h", erase_menu(), kQuestion, label));
                return method;
            }
            case Key::Interrupt:
                output::write_stderr(erase_menu() + "\x1b[?25h");
                mode->restore();
                ::signal(SIGINT, SIG_DFL);
                ::raise(SIGINT);
                [[fallthrough]];
            case Key::EndOfInput:
            case Key::Failed: {
                output::write_stderr(erase_menu() + "\x1b[?25h");
                const std::string cause =
                    key == Key::Failed ? util::os_error_text(error) : "end of input";
                return fail(CliError::unexpected(
                    fmt::format("failed to choose authentication: {}", cause)));
            }
            case Key::Other:
                continue;
        }
        output::write_stderr(fmt::format("\x1b[{}A\r{}", kEntries, menu_lines(cursor)));
    }
}

}  // namespace korvane::auth
