#pragma once

#include <optional>
#include <string>

#include "console/settings.hpp"
#include "run/context.hpp"
#include "util/cli_error.hpp"

// What the runner does when the terminal UI cannot start for want of a sign-in, or the platform
// rejected the session inside it: run the sign-in gate with the normal sign-in flow behind it.

namespace korvane::app {

/// What the gate is run with.
struct SignInGateRequest {
    std::string profile;
    /// The instance a new sign-in starts from (none: the sign-in asks or reads the profile).
    std::optional<std::string> sign_in_instance;
    std::optional<std::string> username;
    /// The instance the gate names.
    std::optional<std::string> display_instance;
    std::string message;
    console::OutputSettings out;
    bool verbose = false;
};

/// Shows the gate; on the user's request runs the sign-in flow in the ordinary terminal. True
/// when a sign-in completed and the workspace should start again, false when the user left or
/// the sign-in did not complete.
/// Errors: those of the gate and of the sign-in, unchanged.
Result<bool> tui_sign_in_gate(const run::Context& run, const SignInGateRequest& request);

}  // namespace korvane::app
