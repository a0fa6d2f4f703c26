#include "app/tui_gate.hpp"

#include <array>
#include <string_view>

#include "auth/sign_in.hpp"
#include "tui/gate.hpp"

namespace korvane::app {

namespace {

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

constexpr std::array<std::string_view, 4> kNoCredential = {
    "No username configured", "No password configured", "No browser session configured",
    "No access token configured"};

}  // namespace

bool is_missing_setup_error(const CliError& error) {
    if (error.kind() == CliError::Kind::Auth) return true;
    if (error.kind() != CliError::Kind::InvalidInput && error.kind() != CliError::Kind::NotFound) {
        return false;
    }
    const std::string text = error.display();
    if (contains(text, "No Korvane instance configured") || contains(text, "config profile '") ||
        contains(text, "OAuth profile is missing client_id")) {
        return true;
    }
    for (std::string_view part : kNoCredential) {
        if (contains(text, part)) return true;
    }
    return false;
}

std::string missing_setup_message(const CliError& error) {
    const std::string text = error.display();
    if (contains(text, "No Korvane instance configured")) {
        return "No Korvane instance is connected to this profile yet.";
    }
    if (contains(text, "config profile '")) return "This profile has not been connected yet.";
    for (std::string_view part : kNoCredential) {
        if (contains(text, part)) return "This profile does not have a usable credential yet.";
    }
    return text;
}

Result<bool> tui_sign_in_gate(output::Streams& io, const SignInGateRequest& request) {
    const tui::GateScreen screen{request.profile, request.message, request.display_instance,
                                 request.out.colour};
    if (!TRY(tui::run_sign_in_gate(screen))) return false;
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
        .out = output::OutputSettings{.machine = false,
                                      .quiet = false,
                                      .colour = request.out.colour,
                                      .format = output::OutputFormat::Human},
        .verbose = request.verbose,
    };
    return auth::sign_in(io, sign_in);
}

}  // namespace korvane::app
