/*
 * Checks how browser sign-in progress is read and worded: a text line is parsed into a
 * BrowserStage, the stage yields a description, and that goes either to a callback that sees it
 * once or into a timed line for verbose output. The table-driven tests treat their rows
 * independently, but the once-only test depends on its call order, because one StageReporter is
 * carried through it. The last test covers the error for a sign-in that ran out of time.
 */
#include "browser/stages.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/cli_error_print.hpp"

namespace korvane::browser {
namespace {

using Kind = BrowserStage::Kind;

// Whitespace around the line is trimmed, including a carriage return, U+00A0 and U+2028; after
// that the prefix and name must match exactly, case included. A status may carry a plus sign and
// leading zeros, so "+404" and "00404" both give 404, but it must lie in 100 to 599. 70000, which
// does not fit in 16 bits, is refused just like 99 and 600.
TEST(BrowserStage, BridgeLines) {
    struct Row {
        std::string_view line;
        // Empty when the line is not a stage; a bare Kind in a row converts to a stage that has no
        // HTTP status.
        std::optional<BrowserStage> stage;
    };
    const Row rows[] = {
        {"KORVANE_STAGE:starting-private-browser", Kind::StartingPrivateBrowser},
        {"KORVANE_STAGE:private-browser-opened", Kind::PrivateBrowserOpened},
        {"KORVANE_STAGE:waiting-browser-channel", Kind::WaitingBrowserChannel},
        {"KORVANE_STAGE:browser-channel-ready", Kind::BrowserChannelReady},
        {"KORVANE_STAGE:waiting-korvane-page", Kind::WaitingInstancePage},
        {"KORVANE_STAGE:korvane-page-detected", Kind::InstancePageDetected},
        {"KORVANE_STAGE:reading-session-cookies", Kind::ReadingSessionCookies},
        {"KORVANE_STAGE:session-cookies-detected", Kind::SessionCookiesDetected},
        {"KORVANE_STAGE:reading-user-token", Kind::ReadingUserToken},
        {"KORVANE_STAGE:user-token-detected", Kind::UserTokenDetected},
        {"KORVANE_STAGE:validating-session", Kind::ValidatingSession},
        {"KORVANE_STAGE:session-validated", Kind::SessionValidated},
        {"  KORVANE_STAGE:validation-http-404\r", BrowserStage::validation_http(404)},
        {"KORVANE_STAGE:validation-http-+404", BrowserStage::validation_http(404)},
        {"KORVANE_STAGE:validation-http-00404", BrowserStage::validation_http(404)},
        {"KORVANE_STAGE:validation-http-100", BrowserStage::validation_http(100)},
        {"KORVANE_STAGE:validation-http-599", BrowserStage::validation_http(599)},
        {"\u00a0KORVANE_STAGE:session-validated\u2028", Kind::SessionValidated},
        {"KORVANE_STAGE:validation-http-99", std::nullopt},
        {"KORVANE_STAGE:validation-http-600", std::nullopt},
        {"KORVANE_STAGE:validation-http-", std::nullopt},
        {"KORVANE_STAGE:validation-http--1", std::nullopt},
        {"KORVANE_STAGE:validation-http-+", std::nullopt},
        {"KORVANE_STAGE:validation-http-4o4", std::nullopt},
        {"KORVANE_STAGE:validation-http-70000", std::nullopt},
        {"KORVANE_STAGE:validation-http- 404", std::nullopt},
        {"korvane_stage:session-validated", std::nullopt},
        {"KORVANE_STAGE: session-validated", std::nullopt},
        {"KORVANE_STAGE:Session-Validated", std::nullopt},
        {"KORVANE_STAGE:session-validated-now", std::nullopt},
        {"KORVANE_STAGE:", std::nullopt},
        {"KORVANE_RESULT:{}", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(BrowserStage::parse_bridge_line(row.line), row.stage) << row.line;
    }
}

TEST(BrowserStage, Descriptions) {
    EXPECT_EQ(BrowserStage(Kind::StartingThrowawayProfile).description(),
              "starting a throwaway browser profile");
    EXPECT_EQ(BrowserStage(Kind::SessionValidated).description(),
              "Korvane browser session validated");
    EXPECT_EQ(BrowserStage::validation_http(302).description(),
              "Table API validation returned HTTP 302; continuing to wait");
}

// Seven reports give three shown lines. The final cookie report comes after other stages and still
// stays silent, so comparing with the previous stage alone would not pass. The HTTP status counts
// as part of the stage: 401 is shown once, and 403 is still new.
TEST(StageReporter, ShowsEachStageOnceAndEachStatusOnce) {
    std::vector<std::string> shown;
    // The callback holds a reference to shown, so the vector is declared first and outlives the
    // reporter.
    StageReporter reporter{[&](const BrowserStage& s) { shown.push_back(s.description()); }, {}};
    for (int i = 0; i < 3; ++i) report_stage_once(reporter, Kind::SessionCookiesDetected);
    report_stage_once(reporter, BrowserStage::validation_http(401));
    report_stage_once(reporter, BrowserStage::validation_http(401));
    report_stage_once(reporter, BrowserStage::validation_http(403));
    report_stage_once(reporter, Kind::SessionCookiesDetected);
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "Korvane session cookies detected",
                         "Table API validation returned HTTP 401; continuing to wait",
                         "Table API validation returned HTTP 403; continuing to wait",
                     }));
}

// Seconds are rounded to one decimal and right-aligned in six characters: 2.43 becomes "   2.4",
// 2.46 becomes "   2.5", and 299.96 carries over to " 300.0". A longer number widens the field and
// loses no digits, as 12345.6 shows with seven characters. The newline belongs to the line.
TEST(StageReporter, VerboseLines) {
    struct Row {
        double seconds;
        BrowserStage stage;
        std::string_view line;
    };
    const Row rows[] = {
        {0.0, Kind::StartingPrivateBrowser, "[+   0.0s] browser: starting a private browser\n"},
        {2.43, Kind::PrivateBrowserOpened, "[+   2.4s] browser: private browser opened\n"},
        {2.46, Kind::PrivateBrowserOpened, "[+   2.5s] browser: private browser opened\n"},
        {299.96, BrowserStage::validation_http(401),
         "[+ 300.0s] browser: Table API validation returned HTTP 401; continuing to wait\n"},
        {12345.6, Kind::SessionValidated,
         "[+12345.6s] browser: Korvane browser session validated\n"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(verbose_stage_line(row.seconds, row.stage), row.line);
    }
}

// The caller supplies just the name of the awaited step; the rest of the sentence, including the
// five minutes, comes from the function.
TEST(StageReporter, TimeOutNamesTheAwaitedStep) {
    const CliError error = sign_in_timeout_error("Korvane session cookies");
    EXPECT_EQ(error.kind(), CliError::Kind::Auth);
    EXPECT_EQ(error.display(),
              "authentication failed: browser sign-in timed out after five minutes while waiting "
              "for Korvane session cookies; no credential was stored");
}

}  // namespace
}  // namespace korvane::browser
