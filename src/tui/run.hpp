#pragma once

#include "api/client.hpp"
#include "config/resolved_profile.hpp"
#include "run/context.hpp"
#include "tui/options.hpp"
#include "util/cli_error.hpp"

// `korvane tui`: the full-screen workspace and its event loop.

namespace korvane::tui {

/// Runs the workspace on the run's terminal (its standard input and output) until the user
/// leaves it. True when the user asked to sign in again after the platform rejected the session,
/// false when the user quit. It sleeps until a key, a signal, the key decoder's deadline or its
/// 200 ms redraw turn; a load sleeps on the terminal and the transfer together.
/// Errors: those of `validate_options` and `kit::require_terminals` (nothing written to the
/// terminal); Unexpected "terminal error: {error}" for any terminal failure (the terminal is
/// restored first); `CliError::stopped` with the signal for a SIGINT, SIGTERM, SIGHUP or SIGQUIT
/// sent from outside, after the terminal has been restored.
Result<bool> run_workspace(const run::Context& run, const config::ResolvedProfile& profile,
                           const api::ApiClient& client, TuiOptions options);

}  // namespace korvane::tui
