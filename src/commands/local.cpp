#include "commands/handlers.hpp"

namespace korvane::commands {

Result<void> run_auth_status(Session&) { return fail(not_available("auth status")); }
Result<void> run_auth_status_offline(const config::ResolvedProfile&,
                                     const output::OutputSettings&) {
    return fail(not_available("auth status"));
}
Result<void> run_auth_logout(const cli::AuthCommand::Logout&, const std::optional<std::string>&,
                             const output::OutputSettings&) {
    return fail(not_available("auth logout"));
}
Result<void> run_profile(const cli::ProfileCommand&, const output::OutputSettings&) {
    return fail(not_available("profile"));
}
Result<void> run_config_show(const config::ResolvedProfile&, const output::OutputSettings&) {
    return fail(not_available("config show"));
}
Result<void> run_config_init(const output::OutputSettings&) {
    return fail(not_available("config init"));
}
Result<void> run_config_path(const output::OutputSettings&) {
    return fail(not_available("config path"));
}

}  // namespace korvane::commands
