/*
 * Tells failures that a sign-in can cure from all others and words the curable ones for the user.
 * The error's kind is tested first, then fragments of its display text, so rewording those errors
 * where they are raised changes the outcome here. The token refresh uses both steps to turn a
 * curable failure into an ordinary value.
 */
#include "app/missing_setup.hpp"

#include <array>
#include <string_view>

#include "auth/oauth.hpp"

namespace korvane::app {

namespace {

bool contains_any(const std::string& text, std::span<const std::string_view> needles) {
    for (auto needle : needles) {
        if (text.find(needle) != std::string::npos) return true;
    }
    return false;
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
    // Kept apart from kNoCredential because these cases do not share its sentence: the first two
    // get their own, and the client id text is shown as it is.
    static constexpr std::array<std::string_view, 3> kOther = {
        "No Korvane instance configured", "config profile '", "OAuth profile is missing client_id"};
    const std::string text = error.display();
    return contains_any(text, kNoCredential) || contains_any(text, kOther);
}

std::string missing_setup_message(const CliError& error) {
    const std::string text = error.display();
    if (text.find("No Korvane instance configured") != std::string::npos) {
        return "No Korvane instance is connected to this profile yet.";
    }
    if (text.find("config profile '") != std::string::npos) {
        return "This profile has not been connected yet.";
    }
    if (contains_any(text, kNoCredential))
        return "This profile does not have a usable credential yet.";
    return text;
}

Result<std::optional<std::string>> refresh_before_tui(config::ResolvedProfile& profile,
                                                      util::Signals& signals) {
    auto refreshed = auth::refresh_oauth_token_if_needed(profile, signals);
    // Success means no message, whether or not a token was renewed.
    if (refreshed) return std::nullopt;
    if (is_missing_setup_error(refreshed.error())) return missing_setup_message(refreshed.error());
    return fail(std::move(refreshed.error()));
}

}  // namespace korvane::app
