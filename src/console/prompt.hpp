#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/streams.hpp"
#include "util/cli_error.hpp"
#include "util/signals.hpp"
#include "util/wait.hpp"

namespace korvane::console {

/// What a prompt uses of its run: the streams it asks on (stderr) and reads the answer from
/// (standard input, through `Streams::input_fd`), the one wait, and the signal facility, whose
/// stop signals end a prompt as the Ctrl-C key does.
struct Console {
    Streams& io;
    const util::Waiter& waiter;
    util::Signals& signals;
};

/// Writes a prompt's text on stderr without ever sleeping in the write, so that a stop signal of
/// `scope` ends it even on a terminal that has stopped reading. The stop, when one came before
/// the last byte (the rest is dropped).
std::optional<util::Stop> write_prompt(const Console& console, std::string_view text,
                                       util::SignalScope& scope);

/// Writes what a prompt shows on its way out after a stop, or around a suspension (from inside
/// the scope's own check, where no stop can be waited for): what stderr does not take within
/// `util::kTerminalGrace` is dropped.
void write_prompt_briefly(const Console& console, std::string_view text);

/// The value the caller already has, trimmed, when it is not blank; otherwise a line typed at
/// "{label}: " on stderr (an empty line asks again).
/// InvalidInput "{label} is required in non-interactive mode" when stdin is not a terminal,
/// "{label} cannot be empty" for an answer of only white space; Unexpected
/// "failed to read {label}: {error}" when the terminal cannot be read. SIGINT, SIGTERM, SIGHUP or
/// SIGQUIT while the line is typed gives `CliError::stopped` with that signal.
Result<std::string> prompt_required(const Console& console, const std::optional<std::string>& given,
                                    std::string_view label);

/// The confirmation gate of destructive operations: `yes` passes silently; otherwise an
/// interactive user answers "{prompt} [y/N] " with one key (y/Y yes; n/N, Enter no), and the line
/// is left showing "yes" or "no". A refusal, or stdin that is not a terminal, fails with
/// InvalidInput `cancel_message`; a prompt failure with Unexpected "failed to confirm: {error}".
/// Ctrl-C (the key, or SIGINT, SIGTERM, SIGHUP or SIGQUIT from elsewhere) restores the terminal
/// and returns `CliError::stopped` with the signal, which the program's entry turns back into
/// that signal once everything above has cleaned up.
Result<void> confirm_or_cancel(const Console& console, bool yes, std::string_view prompt,
                               std::string_view cancel_message);

/// What one key read from the terminal on stdin gave.
struct KeyRead {
    enum class Kind : std::uint8_t { Byte, EndOfInput, Failed, Signal };
    Kind kind;
    /// The byte, for `Byte`.
    char byte = 0;
    /// The errno of `Failed`, the signal of `Signal`.
    int value = 0;

    /// "end of input", or the system's text of a failure.
    [[nodiscard]] std::string failure_text() const;
};

/// Waits through the console's waiter for one byte from stdin (a terminal in single-key mode)
/// or a stop signal of `scope`, whichever comes first. Ctrl-C's byte counts as SIGINT. Without
/// a standard input the read fails (EBADF).
KeyRead read_key_byte(const Console& console, util::SignalScope& scope);

/// A yes/no question on a terminal (the caller checks that stdin is one): "{prompt} [Y/n] " when
/// the default is yes, else "{prompt} [y/N] ". One key answers (y/Y, n/N; Enter the default) and
/// the line is left showing "yes" or "no". Errors: Unexpected "{failure_context}: {cause}";
/// Ctrl-C (the key, or SIGINT, SIGTERM, SIGHUP or SIGQUIT from elsewhere) restores the terminal
/// and returns `CliError::stopped` with the signal.
Result<bool> ask_yes_no(const Console& console, std::string_view prompt, bool default_yes,
                        std::string_view failure_context);

}  // namespace korvane::console
