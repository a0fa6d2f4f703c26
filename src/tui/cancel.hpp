#pragma once

#include "util/cli_error.hpp"

// What a stop means to the workspace. During a load the keyboard (`kit::KeyInput`) stops the
// request for Esc or Ctrl+C with the cancel key's stop; the signal scope stops it for a signal.

namespace korvane::tui::cancel {

/// Whether `error` is the stop of the user's cancel key: the one stop the workspace shows as
/// "Cancelled." and carries on. Every other stop (a signal) ends the workspace.
bool is_cancelled(const CliError& error);

/// Whether `error` is a stop that ends the workspace: any stop but the cancel key's. A load or an
/// action hands it up unchanged and asks nothing more.
bool ends_workspace(const CliError& error);

}  // namespace korvane::tui::cancel
