#pragma once

#include <functional>
#include <string_view>

#include "browser/session.hpp"
#include "browser/stages.hpp"
#include "console/streams.hpp"
#include "run/context.hpp"
#include "util/cli_error.hpp"
#include "util/clock.hpp"

// The browser step of a sign-in: the stage reporting of `--verbose` or of the spinner, the
// browser choice, and the browser path that takes the session over.

namespace korvane::auth {

/// Chooses the browser from the run's environment and signs in through it against the
/// normalised instance URL, with the stages reported once each on the run's stderr. The signals
/// that stop a run (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT) are watched while the browser runs: the
/// first ends the step with `CliError::stopped` once the browser and its profile are gone, and
/// a second acts at once, during that clean-up.
/// Errors: those of `browser::choose_browser_launch` and of the browser path (the local browser,
/// or the Windows bridge from WSL); Unexpected "failed to watch for signals: {}".
Result<browser::BrowserSession> browser_step(const run::Context& run, std::string_view base_url,
                                             bool verbose, util::SteadyTime started);

}  // namespace korvane::auth
