#pragma once

#include <optional>
#include <string>

#include "config/resolved_profile.hpp"
#include "util/cli_error.hpp"
#include "util/signals.hpp"

// When the terminal UI sends the user to its sign-in gate instead of failing: a profile that is
// not set up yet, or whose sign-in no longer works.

namespace korvane::app {

/// True for every Auth error, and for an InvalidInput or NotFound error whose display text
/// names a missing instance, username, password, browser session or access token, an unknown
/// profile ("config profile '") or a missing OAuth client id.
bool is_missing_setup_error(const CliError& error);

/// The gate's message for such an error: "No Korvane instance is connected to this profile
/// yet.", "This profile has not been connected yet.", "This profile does not have a usable
/// credential yet.", or the error's display text (an Auth error, the missing client id).
std::string missing_setup_message(const CliError& error);

/// The OAuth refresh of the terminal UI's start path: like the shared path's, but without a
/// status line. None when the TUI may start; the gate's message when the refresh failed with a
/// missing-setup error. Any other error (a stop among them) is returned.
Result<std::optional<std::string>> refresh_before_tui(config::ResolvedProfile& profile,
                                                      util::Signals& signals);

}  // namespace korvane::app
