#include "app/tui_gate.hpp"

#include "auth/sign_in.hpp"
#include "tui/gate.hpp"

namespace korvane::app {

Result<bool> tui_sign_in_gate(const run::Context& run, const SignInGateRequest& request) {
    const tui::GateScreen screen{request.profile, request.message, request.display_instance,
                                 request.out.colour};
    if (!TRY(tui::run_sign_in_gate(run, screen))) return false;
    // The terminal is the ordinary one again: the sign-in asks and reports there, in the human
    // form whatever the run's output settings were.
    const auth::SignInRequest sign_in{
        .profile = request.profile,
        .instance = request.sign_in_instance,
        .username = request.username,
        .client_id = std::nullopt,
        .scope = std::nullopt,
        .redirect_uri = std::nullopt,
        .method = std::nullopt,
        .secret_stdin = false,
        .insecure_storage = false,
        .no_browser = false,
        .read_only = false,
        .out = console::OutputSettings{.machine = false,
                                       .quiet = false,
                                       .colour = request.out.colour,
                                       .format = console::OutputFormat::Human},
        .verbose = request.verbose,
    };
    return auth::sign_in(run, sign_in);
}

}  // namespace korvane::app
