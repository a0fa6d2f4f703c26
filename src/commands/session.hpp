#pragma once

#include "cli/model.hpp"
#include "config/resolved_profile.hpp"
#include "run/context.hpp"

namespace korvane::api {
class ApiClient;
}

namespace korvane::commands {

/// What a command body on the shared path is lent for the whole command: the run, the command
/// line, the resolved profile and the platform client. Everything it prints goes through
/// `run.io`: data to its stdout writer, messages to its stderr.
struct Session {
    const cli::Cli& cli;
    const run::Context& run;
    config::ResolvedProfile& profile;
    api::ApiClient& client;
};

}  // namespace korvane::commands
