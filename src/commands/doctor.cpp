#include "commands/handlers.hpp"

namespace korvane::commands {

Result<void> run_doctor(Session&) { return fail(not_available("doctor")); }
Result<void> run_doctor_offline(const config::ResolvedProfile&, const output::OutputSettings&) {
    return fail(not_available("doctor"));
}

}  // namespace korvane::commands
