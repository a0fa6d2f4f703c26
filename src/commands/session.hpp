#pragma once

#include "cli/model.hpp"
#include "config/resolved_profile.hpp"
#include "output/settings.hpp"
#include "output/streams.hpp"

namespace korvane::api {
class ApiClient;
}

namespace korvane::commands {

/// What a command body on the shared path is lent for the whole command. Everything it prints
/// goes through `io`: data to its stdout writer, messages to its stderr.
struct Session {
    const cli::Cli& cli;
    const output::OutputSettings& out;
    output::Streams& io;
    config::ResolvedProfile& profile;
    api::ApiClient& client;
};

}  // namespace korvane::commands
