#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "output/streams.hpp"
#include "util/cli_error.hpp"
#include "util/signals.hpp"

namespace korvane::output {

/// The value the caller already has, trimmed, when it is not blank; otherwise a line typed at
/// "{label}: " on stderr (an empty line asks again).
/// InvalidInput "{label} is required in non-interactive mode" when stdin is not a terminal,
/// "{label} cannot be empty" for an answer of only white space; Unexpected
/// "failed to read {label}: {error}" when the terminal cannot be read.
Result<std::string> prompt_required(Streams& io, const std::optional<std::string>& given,
                                    std::string_view label);

/// The confirmation gate of destructive operations: `yes` passes silently; otherwise an
/// interactive user answers "{prompt} [y/N] " with one key (y/Y yes; n/N, Enter no), and the line
/// is left showing "yes" or "no". A refusal, or stdin that is not a terminal, fails with
/// InvalidInput `cancel_message`; a prompt failure with Unexpected "failed to confirm: {error}".
/// Ctrl-C (the key, or SIGINT, SIGTERM or SIGHUP from elsewhere) restores the terminal and
/// returns `CliError::interrupted` with the signal, which the program's entry turns back into
/// that signal once everything above has cleaned up.
Result<void> confirm_or_cancel(Streams& io, bool yes, std::string_view prompt,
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

/// Waits for one byte from stdin (a terminal in single-key mode) or one of `signals`, whichever
/// comes first. Ctrl-C's byte counts as SIGINT.
KeyRead read_key_byte(util::SignalScope& signals);

/// A yes/no question on a terminal (the caller checks that stdin is one): "{prompt} [Y/n] " when
/// the default is yes, else "{prompt} [y/N] ". One key answers (y/Y, n/N; Enter the default) and
/// the line is left showing "yes" or "no". Errors: Unexpected "{failure_context}: {cause}";
/// Ctrl-C (the key, or SIGINT, SIGTERM or SIGHUP from elsewhere) restores the terminal and
/// returns `CliError::interrupted` with the signal.
Result<bool> ask_yes_no(Streams& io, std::string_view prompt, bool default_yes,
                        std::string_view failure_context);

}  // namespace korvane::output
