#pragma once

#include <optional>
#include <string>

#include "run/context.hpp"
#include "tui/kit/frame.hpp"
#include "util/cli_error.hpp"

// The full-screen sign-in gate: shown instead of the workspace when the profile cannot sign in
// or the platform rejected the session; it explains why and offers to sign in or to leave.

namespace korvane::tui {

/// What one frame of the gate shows.
struct GateScreen {
    std::string profile;
    std::string message;
    std::optional<std::string> instance;
    bool color = false;
};

/// Paints one frame of the gate. The profile, the instance and the message are drawn with
/// control characters as spaces.
void draw_sign_in_gate(kit::Frame& frame, const GateScreen& screen);

/// Shows the gate on the run's terminal until the user answers: true to sign in (Enter, or a with
/// any modifiers), false to leave (q with any modifiers, Esc, Ctrl+C). The terminal is given back
/// on every way out.
/// Errors: InvalidInput "the TUI requires an interactive terminal on stdin and stdout";
/// Unexpected "terminal error: {error}"; `CliError::stopped` with the signal for a SIGINT,
/// SIGTERM, SIGHUP or SIGQUIT sent from outside.
Result<bool> run_sign_in_gate(const run::Context& run, const GateScreen& screen);

}  // namespace korvane::tui
