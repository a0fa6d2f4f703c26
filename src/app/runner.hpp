#pragma once

#include "cli/model.hpp"
#include "run/context.hpp"
#include "util/cli_error.hpp"

namespace korvane::app {

/// Carries out exactly one parsed command: the local handler or the shared path (profile, OAuth
/// refresh, client, body, session-cookie write-back). Everything the command prints goes through
/// the run's streams.
Result<void> run_command(const cli::Cli& cli, const run::Context& run);

}  // namespace korvane::app
