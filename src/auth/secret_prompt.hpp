#pragma once

#include <string>
#include <string_view>

#include "console/prompt.hpp"
#include "util/cli_error.hpp"

// Reading a password, token or client secret: from stdin with `--secret-stdin`, else from a
// hidden prompt on the terminal. The caller owns the text and wipes it (util::wipe) when done.

namespace korvane::auth {

/// With `from_stdin`: all of stdin to its end (at most `config::kMaxCredentialTextBytes` once
/// the line ending is gone), as UTF-8, without its trailing carriage returns and line feeds
/// (nothing else is trimmed). Otherwise a hidden prompt "{label}: " on stderr that never echoes;
/// an empty answer asks again unless `empty_allowed`; afterwards the line shows "{label}:
/// [hidden]". Errors: Unexpected "failed to read secret: {}" (stdin unreadable, "input is larger
/// than 64 KiB", "stream did not contain valid UTF-8"); InvalidInput
/// "{label} requires --secret-stdin in non-interactive mode" (stdin not a terminal);
/// Unexpected "failed to read {label}: {}" (the terminal failed or closed); InvalidInput
/// "{label} cannot be empty" (empty input where it is not allowed).
/// Ctrl-C (the key, or SIGINT, SIGTERM, SIGHUP or SIGQUIT from elsewhere) restores the terminal
/// and returns `CliError::stopped` with the signal.
Result<std::string> prompt_secret(const console::Console& console, bool from_stdin,
                                  std::string_view label, bool empty_allowed);

}  // namespace korvane::auth
