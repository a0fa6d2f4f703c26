/*
 * Covers how errors caused by an incomplete setup are recognised and worded, and how the refresh
 * that runs before the TUI reports the same kind of failure. Recognition depends on the kind of
 * the error as well as on its text. The refresh test changes a single profile step by step, so its
 * blocks build on each other and cannot be reordered.
 */
#include "app/missing_setup.hpp"

#include <gtest/gtest.h>

#include "support/cli_error_print.hpp"
#include "support/test_run.hpp"

namespace korvane::app {
namespace {

TEST(MissingSetup, ClassifiesAndWordsTheGatesMessage) {
    struct Case {
        CliError error;
        bool missing;
        std::string message;
    };
    const std::string no_credential = "This profile does not have a usable credential yet.";
    // Known texts are replaced by a friendlier sentence, and the different missing credentials
    // share one. The client_id error keeps its own wording. Both auth rows count as missing setup,
    // even the one with empty text, and keep their display prefix.
    const Case cases[] = {
        {CliError::invalid_input("No Korvane instance configured. Run `korvane init`."), true,
         "No Korvane instance is connected to this profile yet."},
        {CliError::not_found("config profile 'work'. Available: none defined"), true,
         "This profile has not been connected yet."},
        {CliError::invalid_input("No username configured. Run `korvane init`."), true,
         no_credential},
        {CliError::invalid_input("No password configured. Run `korvane init`."), true,
         no_credential},
        {CliError::invalid_input("No browser session configured. Run `korvane auth login`."), true,
         no_credential},
        {CliError::invalid_input("No access token configured. Run `korvane init`."), true,
         no_credential},
        {CliError::invalid_input("OAuth profile is missing client_id; log in again"), true,
         "OAuth profile is missing client_id; log in again"},
        {CliError::auth("OAuth refresh failed: Request failed"), true,
         "authentication failed: OAuth refresh failed: Request failed"},
        {CliError::auth(""), true, "authentication failed: "},
        // The same texts in another kind of error are not a missing setup.
        {CliError::unexpected("No password configured. Run `korvane init`."), false, ""},
        {CliError::api("No access token configured", 400), false, ""},
        {CliError::invalid_input("invalid profile name 'a b'; use letters, digits, '-' and '_'"),
         false, ""},
        {CliError::not_found("incident 'INC1'"), false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_missing_setup_error(c.error), c.missing) << c.error.display();
        // Rows that are no missing setup leave the message empty, and the function is not called
        // for them.
        if (c.missing) {
            EXPECT_EQ(missing_setup_message(c.error), c.message);
        }
    }
}

TEST(MissingSetup, TheTuisRefreshTurnsSetupFailuresIntoTheGatesMessage) {
    config::ResolvedProfile profile;
    profile.name = "work";
    profile.instance = "https://acme.korvane.com";
    profile.auth_method = AuthMethod::OAuth;
    profile.secret = "old";
    profile.credential_source = std::string(config::credential_source::kConfigFile);
    // An expiry of 1 lies far in the past, and no refresh token is set, so the first call cannot
    // renew the access token.
    profile.oauth = config::OAuthTokenState{1, std::nullopt, std::nullopt};
    korvane::testing::TestRun run;

    auto expired = refresh_before_tui(profile, run.signals);
    // The outer result only says that the call itself did not fail; the setup problem arrives as a
    // message in the optional inside.
    ASSERT_TRUE(expired);
    EXPECT_EQ(*expired,
              "authentication failed: OAuth token expired and no refresh token is available; run "
              "`korvane auth login`");

    // With a refresh token present the check gets one step further and stops at the missing
    // client_id.
    profile.oauth->refresh_token = "r";
    auto no_client = refresh_before_tui(profile, run.signals);
    ASSERT_TRUE(no_client);
    EXPECT_EQ(*no_client, "OAuth profile is missing client_id; log in again");

    // Without an expiry the token is not treated as expired, so no refresh is tried: the missing
    // client_id no longer matters and the secret stays the same.
    profile.oauth->expires_at.reset();
    auto fresh = refresh_before_tui(profile, run.signals);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(*fresh, std::nullopt);
    EXPECT_EQ(profile.secret, "old");
}

}  // namespace
}  // namespace korvane::app
