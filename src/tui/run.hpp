#pragma once

#include "api/client.hpp"
#include "config/resolved_profile.hpp"
#include "run/context.hpp"
#include "tui/kit/rect.hpp"
#include "tui/kit/session.hpp"
#include "tui/options.hpp"
#include "util/cli_error.hpp"
#include "util/environment.hpp"

// `korvane tui`: the full-screen workspace and its event loop.

namespace korvane::tui {

/// Runs the workspace on the run's terminal (its standard input and output) until the user
/// leaves it. True when the user asked to sign in again after the platform rejected the session,
/// false when the user quit. It sleeps until a key, a signal, the key decoder's deadline or its
/// 200 ms redraw turn; a load sleeps on the terminal and the transfer together.
/// Errors: those of `validate_options` and `require_terminals` (nothing written to the
/// terminal); Unexpected "terminal error: {error}" for any terminal failure (the terminal is
/// restored first); `CliError::stopped` with the signal for a SIGINT, SIGTERM, SIGHUP or SIGQUIT
/// sent from outside, after the terminal has been restored.
Result<bool> run_workspace(const run::Context& run, const config::ResolvedProfile& profile,
                           const api::ApiClient& client, TuiOptions options);

/// The terminal set-up of the workspace and the sign-in gate: raw mode, the alternate screen,
/// the hidden cursor and the key reporting that tells Shift+Enter from Enter.
kit::SessionOptions session_options();

/// Gives the terminal back: cooked mode, the main screen, the cursor shown. Its own failure is
/// of no use to anyone on the way out and is dropped.
void restore_terminal(kit::TerminalSession& session);

/// The size the workspace and the gate draw at while the terminal reports none: the run's
/// COLUMNS × LINES where set, else 80 × 24 (see `kit::unsized_terminal`).
kit::Size unsized_terminal(const util::Environment& env);

}  // namespace korvane::tui
