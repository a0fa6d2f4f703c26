#include "commands/handlers.hpp"

namespace korvane::commands {

Result<void> run_schema_document(const cli::Schema&, const output::OutputSettings&) {
    return fail(not_available("schema"));
}

}  // namespace korvane::commands
