#pragma once

#include "cli/model.hpp"
#include "config/resolved_profile.hpp"
#include "output/settings.hpp"

namespace korvane::api {
class ApiClient;
}

namespace korvane::commands {

/// What a command body on the shared path is lent for the whole command.
struct Session {
    const cli::Cli& cli;
    const output::OutputSettings& out;
    config::ResolvedProfile& profile;
    api::ApiClient& client;
};

}  // namespace korvane::commands
