#pragma once

#include <string>
#include <string_view>

#include "console/prompt.hpp"
#include "console/settings.hpp"
#include "console/streams.hpp"
#include "util/cli_error.hpp"

// What an OAuth sign-in without a client id shows: what to ask the administrator for, and
// whether the user already has the client id.

namespace korvane::auth {

inline constexpr std::string_view kReadinessQuestion = "Do you have the client ID ready?";

/// The "Korvane OAuth app required" instructions naming `redirect_uri`, as one status line on
/// stderr (`--quiet` suppresses it).
void oauth_app_required_heading(console::Streams& io, const console::OutputSettings& out,
                                std::string_view redirect_uri);

/// Asks the readiness question (default yes) on the terminal. Error: Unexpected "failed to
/// confirm OAuth readiness: {}"; Ctrl-C gives `CliError::stopped`.
Result<bool> ask_oauth_readiness(const console::Console& console);

}  // namespace korvane::auth
