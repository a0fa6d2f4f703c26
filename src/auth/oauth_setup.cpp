/*
 * Formats the request to the administrator as one status message and asks the readiness question,
 * leaving terminal handling and quiet mode to the console helpers; neither function keeps state or
 * needs the other to run first.
 */
#include "auth/oauth_setup.hpp"

#include <fmt/format.h>

#include "console/prompt.hpp"
#include "console/status.hpp"

namespace korvane::auth {

void oauth_app_required_heading(console::Streams& io, const console::OutputSettings& out,
                                std::string_view redirect_uri) {
    // The redirect URI is shown exactly as passed, so it must be the text the sign-in will send.
    console::status(
        io, out,
        fmt::format("\n{}\n\nAsk your Korvane administrator:\n\n"
                    "  Please create an OAuth API endpoint for external clients under\n"
                    "  System OAuth → Application Registry for the Korvane CLI, and\n"
                    "  register this redirect URI:\n\n    {}\n\n"
                    "  Then send me the client ID.\n\n"
                    "Microsoft Entra remains the browser sign-in; the OAuth app itself is\n"
                    "configured in Korvane.",
                    console::highlight(out, "Korvane OAuth app required"), redirect_uri));
}

Result<bool> ask_oauth_readiness(const console::Console& console) {
    return console::ask_yes_no(console, kReadinessQuestion, true,
                               "failed to confirm OAuth readiness");
}

}  // namespace korvane::auth
