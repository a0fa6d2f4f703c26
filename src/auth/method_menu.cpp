/*
 * Draws the menu with terminal escape sequences, reads the keyboard a byte at a time with the
 * terminal in single-key mode, and redraws the entries in place until Enter or a stop. Every
 * complete drawing ends with the terminal's cursor on the line below the last entry, and the
 * upward moves in redrawing and erasing count from there. The terminal's cursor is hidden while
 * the menu is up, so each way out after the first drawing shows it again.
 */
#include "auth/method_menu.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <string>

#include "console/prompt.hpp"
#include "util/os_error.hpp"
#include "util/signals.hpp"
#include "util/terminal.hpp"

namespace korvane::auth {
namespace {

constexpr std::string_view kQuestion = "How do you sign in?";
constexpr int kEntries = static_cast<int>(kMethodMenu.size());

enum class Key { Up, Down, Enter, Other, Stopped };

// Escape sequences arrive as one burst; a lone Escape is just ignored.
Key read_key(const console::Console& console, util::SignalScope& scope, console::KeyRead& stop) {
    // An arrow arrives as Escape, then '[' or 'O', then a final letter. Parameter bytes between
    // them are skipped, so both ESC [ A and ESC [ 1 ; 5 A come out as Up.
    enum class Escape { None, Start, Sequence } escape = Escape::None;
    for (;;) {
        const console::KeyRead key = console::read_key_byte(console, scope);
        if (key.kind != console::KeyRead::Kind::Byte) {
            stop = key;
            return Key::Stopped;
        }
        const char c = key.byte;
        if (escape == Escape::Start) {
            if (c == '[' || c == 'O') {
                escape = Escape::Sequence;
                continue;
            }
            // A repeated Escape counts as a new start, so ESC ESC [ A is still Up.
            if (c == 0x1B) continue;
            return Key::Other;
        }
        if (escape == Escape::Sequence) {
            // Only 0x40 to 0x7E ends a sequence; reading on until then keeps its remaining bytes
            // from being taken for separate keys.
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
        return Key::Other;
    }
}

std::string menu_lines(int cursor) {
    std::string text;
    for (int i = 0; i < kEntries; ++i) {
        text += i == cursor ? "> " : "  ";
        text += kMethodMenu[static_cast<std::size_t>(i)].first;
        // The line's remainder is cleared because a redraw writes over whatever was there.
        text += "\x1b[K\n";
    }
    return text;
}

// Back to the question's line, with everything from there down cleared.
std::string erase_menu() { return fmt::format("\x1b[{}A\r\x1b[J", kEntries + 1); }

}  // namespace

Result<AuthMethod> choose_sign_in_method(const console::Console& console) {
    console::Streams& io = console.io;
    auto mode = util::TerminalMode::single_key(io.input_fd());
    if (!mode) {
        return fail(CliError::unexpected(
            fmt::format("failed to choose authentication: {}", util::os_error_text(errno))));
    }
    // A signal sent from elsewhere must still find the terminal restored, and a stop must leave
    // the cursor shown in the shell.
    auto scope = TRY(console.signals.watch_terminal_stops(*mode));
    // Captured by reference below, so a menu shown again after a stop keeps the current selection.
    int cursor = 0;
    // Back from a stop the menu is shown anew below what the shell wrote.
    mode->when_stopped([&console] { console::write_prompt_briefly(console, "\x1b[?25h"); },
                       [&console, &cursor] {
                           console::write_prompt_briefly(
                               console,
                               fmt::format("\x1b[?25l{}\n{}", kQuestion, menu_lines(cursor)));
                       });
    // Whatever ends the menu early leaves the cursor shown and the terminal in its mode.
    const auto leave = [&](const console::KeyRead& stop) -> Result<AuthMethod> {
        console::write_prompt_briefly(console, erase_menu() + "\x1b[?25h");
        mode->restore();
        if (stop.kind == console::KeyRead::Kind::Signal) {
            return fail(CliError::stopped(util::Stop::by_signal(stop.value)));
        }
        return fail(CliError::unexpected(
            fmt::format("failed to choose authentication: {}", stop.failure_text())));
    };
    // Puts a stop that cut a write into the form of a key read, so that `leave` handles both
    // alike.
    const auto stopped_by = [](const util::Stop& stop) {
        return console::KeyRead{console::KeyRead::Kind::Signal, 0, stop.signal()};
    };
    if (auto stop = console::write_prompt(
            console, fmt::format("\x1b[?25l{}\n{}", kQuestion, menu_lines(cursor)), scope)) {
        return leave(stopped_by(*stop));
    }
    for (;;) {
        console::KeyRead stop{console::KeyRead::Kind::EndOfInput, 0, 0};
        switch (read_key(console, scope, stop)) {
            case Key::Up:
                // Adding kEntries - 1 keeps the operand of % from going negative: with four
                // entries, 0 becomes 3 % 4 = 3, the last one.
                cursor = (cursor + kEntries - 1) % kEntries;
                break;
            case Key::Down:
                cursor = (cursor + 1) % kEntries;
                break;
            case Key::Enter: {
                const auto& [label, method] = kMethodMenu[static_cast<std::size_t>(cursor)];
                if (auto cut = console::write_prompt(
                        console, fmt::format("{}{} {}\n\x1b[?25h", erase_menu(), kQuestion, label),
                        scope)) {
                    // Some of the answer may be out already: the menu is not erased twice.
                    console::write_prompt_briefly(console, "\x1b[?25h");
                    mode->restore();
                    return fail(CliError::stopped(*cut));
                }
                return method;
            }
            case Key::Other:
                // Continues the outer loop, skipping the redraw since the selection has not
                // changed.
                continue;
            case Key::Stopped:
                return leave(stop);
        }
        // Goes up by the entries alone, one less than `erase_menu`, so the question stays and the
        // new lines cover the old without a blank moment.
        if (auto cut = console::write_prompt(
                console, fmt::format("\x1b[{}A\r{}", kEntries, menu_lines(cursor)), scope)) {
            return leave(stopped_by(*cut));
        }
    }
}

}  // namespace korvane::auth
