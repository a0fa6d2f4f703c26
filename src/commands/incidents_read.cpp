#include "commands/handlers.hpp"

namespace korvane::commands {

Result<void> incidents_list(const cli::IncidentsCommand::List&, Session&) {
    return fail(not_available("incidents list"));
}
Result<void> incidents_mine(const cli::IncidentsCommand::Mine&, Session&) {
    return fail(not_available("incidents mine"));
}
Result<void> incidents_show(const cli::IncidentsCommand::Show&, Session&) {
    return fail(not_available("incidents show"));
}

}  // namespace korvane::commands
