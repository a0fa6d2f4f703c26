#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "util/cli_error.hpp"

namespace korvane::output {

/// The value the caller already has, trimmed, when it is not blank; otherwise a line typed at
/// "{label}: " on stderr (an empty line asks again).
/// InvalidInput "{label} is required in non-interactive mode" when stdin is not a terminal,
/// "{label} cannot be empty" for an answer of only white space; Unexpected
/// "failed to read {label}: {error}" when the terminal cannot be read.
Result<std::string> prompt_required(const std::optional<std::string>& given,
                                    std::string_view label);

/// The confirmation gate of destructive operations: `yes` passes silently; otherwise an
/// interactive user answers "{prompt} [y/N] " with one key (y/Y yes; n/N, Enter no), and the line
/// is left showing "yes" or "no". A refusal, or stdin that is not a terminal, fails with
/// InvalidInput `cancel_message`; a prompt failure with Unexpected "failed to confirm: {error}".
/// Ctrl-C restores the terminal and then ends the process as Ctrl-C does.
Result<void> confirm_or_cancel(bool yes, std::string_view prompt, std::string_view cancel_message);

/// A yes/no question on a terminal (the caller checks that stdin is one): "{prompt} [Y/n] " when
/// the default is yes, else "{prompt} [y/N] ". One key answers (y/Y, n/N; Enter the default) and
/// the line is left showing "yes" or "no". The error is the cause as text (the system's error, or
/// "end of input"). Ctrl-C restores the terminal and then ends the process as Ctrl-C does.
std::expected<bool, std::string> ask_yes_no(std::string_view prompt, bool default_yes);

}  // namespace korvane::output
