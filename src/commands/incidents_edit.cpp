#include "commands/handlers.hpp"

namespace korvane::commands {

Result<void> incidents_edit(const cli::IncidentsCommand::Edit&, Session&) {
    return fail(not_available("incidents edit"));
}

}  // namespace korvane::commands
