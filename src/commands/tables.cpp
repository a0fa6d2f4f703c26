#include "commands/handlers.hpp"

namespace korvane::commands {

Result<void> run_tables(const cli::TablesCommand&, Session&) {
    return fail(not_available("tables"));
}
Result<void> run_choices(const cli::Choices&, Session&) { return fail(not_available("choices")); }
Result<void> run_resolve(const cli::Resolve&, Session&) { return fail(not_available("resolve")); }
Result<void> run_table_schema(const cli::Schema&, Session&) {
    return fail(not_available("schema"));
}

}  // namespace korvane::commands
