#pragma once

#include "cli/model.hpp"
#include "output/streams.hpp"
#include "util/cli_error.hpp"

namespace korvane::app {

/// Carries out exactly one parsed command: output settings first, then the local handler or the
/// shared path (profile, OAuth refresh, client, body, session-cookie write-back).
/// Everything the command prints goes through `io`.
Result<void> run(const cli::Cli& cli, output::Streams& io);

}  // namespace korvane::app
