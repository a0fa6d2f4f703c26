#include "commands/handlers.hpp"

namespace korvane::commands {

Result<void> run_completions(const cli::Completions&) { return fail(not_available("completions")); }

}  // namespace korvane::commands
