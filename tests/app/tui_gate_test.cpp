/*
 * Pins the two questions asked of a CliError before the gate opens: whether it means that sign-in
 * setup is missing, and which sentence to show then. One table drives both functions, so each
 * error's classification and wording stay side by side. The answer depends on the kind of error as
 * well as on its text.
 */
#include "app/tui_gate.hpp"

#include <gtest/gtest.h>

// Which errors lead the terminal UI to its sign-in gate, and what the gate then says.

namespace korvane::app {
namespace {

TEST(MissingSetup, ClassificationAndMessage) {
    // Known setup texts are replaced by a friendlier sentence, while others pass through as they
    // are: the client_id text stays unchanged, and an auth error keeps its "authentication failed:
    // " prefix.
    struct Case {
        CliError error;
        bool missing;
        std::string message;
    };
    const std::vector<Case> cases = {
        {CliError::invalid_input("No Korvane instance configured. Run `korvane init`."), true,
         "No Korvane instance is connected to this profile yet."},
        {CliError::not_found("config profile 'work'. Available: default"), true,
         "This profile has not been connected yet."},
        {CliError::invalid_input("No username configured. Run `korvane init`."), true,
         "This profile does not have a usable credential yet."},
        {CliError::invalid_input("No password configured. Run `korvane init`."), true,
         "This profile does not have a usable credential yet."},
        {CliError::invalid_input("No browser session configured. Run `korvane init`."), true,
         "This profile does not have a usable credential yet."},
        {CliError::invalid_input("No access token configured. Run `korvane init`."), true,
         "This profile does not have a usable credential yet."},
        {CliError::invalid_input("OAuth profile is missing client_id. Run `korvane init`."), true,
         "OAuth profile is missing client_id. Run `korvane init`."},
        {CliError::auth("refresh token expired"), true,
         "authentication failed: refresh token expired"},
        // The same words in another kind of error are not a missing setup.
        {CliError::unexpected("No password configured"), false, "No password configured"},
        {CliError::invalid_input("invalid table name 'x-y'"), false, "invalid table name 'x-y'"},
        {CliError::api("No password configured", 500), false,
         "Korvane API error (500): No password configured"},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(is_missing_setup_error(k.error), k.missing) << k.error.display();
        // The message has a meaning only once the error counts as missing setup, so it is
        // requested for those rows alone.
        if (k.missing) {
            EXPECT_EQ(missing_setup_message(k.error), k.message);
        }
    }
}

}  // namespace
}  // namespace korvane::app
