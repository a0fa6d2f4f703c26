#include "commands/handlers.hpp"

namespace korvane::commands {

Result<void> incidents_create(const cli::IncidentsCommand::Create&, Session&) {
    return fail(not_available("incidents create"));
}
Result<void> incidents_update(const cli::IncidentsCommand::Update&, Session&) {
    return fail(not_available("incidents update"));
}
Result<void> incidents_resolve(const cli::IncidentsCommand::Resolve&, Session&) {
    return fail(not_available("incidents resolve"));
}
Result<void> incidents_note(const cli::IncidentsCommand::Note&, Session&) {
    return fail(not_available("incidents note"));
}
Result<void> incidents_assign(const cli::IncidentsCommand::Assign&, Session&) {
    return fail(not_available("incidents assign"));
}

}  // namespace korvane::commands
