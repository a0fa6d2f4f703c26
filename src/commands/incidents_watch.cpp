#include "commands/handlers.hpp"

namespace korvane::commands {

Result<void> incidents_open(const cli::IncidentsCommand::Open&, Session&) {
    return fail(not_available("incidents open"));
}
Result<void> incidents_watch(const cli::IncidentsCommand::Watch&, Session&) {
    return fail(not_available("incidents watch"));
}

}  // namespace korvane::commands
