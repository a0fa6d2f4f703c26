/*
 * Checks how a failed HTTP answer becomes the error the user sees. `error_from_response` picks the
 * kind of error from the status and the sign-in method, and its text from the body: the JSON error
 * message if there is one, otherwise the trimmed body, otherwise the bare status. The tests also
 * cover a 401 after a redirect that left the credential behind, bodies that were cut or not read,
 * and the phrases of `reason_phrase`. Comparisons are on whole errors or exact texts, so wording
 * is part of what is held fixed.
 */
#include "api/error_mapping.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "support/cli_error_print.hpp"

namespace korvane::api::client {
namespace {

// Message and detail are joined as "Record not found: not visible", the text that most rows below
// expect.
constexpr std::string_view kBody =
    R"({"error":{"message":"Record not found","detail":"not visible"},"status":"failure"})";

// One case: the sign-in method, status and body go in, and the whole error must equal `expected`.
// The name appears in the trace when a row fails.
struct Row {
    std::string name;
    AuthMethod method;
    std::uint16_t status;
    std::string body;
    CliError expected;
};

TEST(ErrorFromResponse, MapsStatusesBodiesAndBrowserSessions) {
    const std::string html(2000, 'h');
    // A detail is added only if it is a text that is not empty. If the message itself is no text,
    // or something follows the JSON, the trimmed body stands in whole. For the long page the
    // trimmed body has 2002 characters and is cut to 500: the "<" and 499 times "h". The browser
    // prefix goes on 401, 403 and 302, while a 404 stays as it is.
    const Row rows[] = {
        {"404 message and detail", AuthMethod::Basic, 404, std::string(kBody),
         CliError::not_found("Record not found: not visible")},
        {"detail empty", AuthMethod::Basic, 404, R"({"error":{"message":"M","detail":""}})",
         CliError::not_found("M")},
        {"detail null", AuthMethod::Basic, 404, R"({"error":{"message":"M","detail":null}})",
         CliError::not_found("M")},
        {"detail a number", AuthMethod::Basic, 404, R"({"error":{"message":"M","detail":5}})",
         CliError::not_found("M")},
        {"message kept as sent", AuthMethod::Basic, 400, R"({"error":{"message":"  spaced  "}})",
         CliError::api("  spaced  ", 400)},
        {"empty message", AuthMethod::Basic, 404, R"({"error":{"message":""}})",
         CliError::not_found("")},
        {"message a number", AuthMethod::Basic, 400, " {\"error\":{\"message\":5}} ",
         CliError::api(R"({"error":{"message":5}})", 400)},
        {"error a string", AuthMethod::Basic, 500, R"({"error":"boom"})",
         CliError::api(R"({"error":"boom"})", 500)},
        {"trailing text", AuthMethod::Basic, 500, R"({"error":{"message":"M"}} x)",
         CliError::api(R"({"error":{"message":"M"}} x)", 500)},
        {"401 basic", AuthMethod::Basic, 401, std::string(kBody),
         CliError::auth("Record not found: not visible")},
        {"403 bearer", AuthMethod::Bearer, 403, std::string(kBody),
         CliError::auth("Record not found: not visible")},
        {"409", AuthMethod::OAuth, 409, std::string(kBody),
         CliError::conflict("Record not found: not visible")},
        {"429 drops the body", AuthMethod::Basic, 429, std::string(kBody), CliError::rate_limit()},
        {"500 json", AuthMethod::Basic, 500, std::string(kBody),
         CliError::api("Record not found: not visible", 500)},
        {"500 html cut to 500", AuthMethod::Basic, 500, "\n  <" + html + ">  \n",
         CliError::api("<" + html.substr(0, 499), 500)},
        {"503 empty", AuthMethod::Basic, 503, "", CliError::api("HTTP 503", 503)},
        {"whitespace only", AuthMethod::Basic, 502, " \n\t\xE2\x80\x83",
         CliError::api("HTTP 502", 502)},
        {"invalid utf-8", AuthMethod::Basic, 500,
         "ab\xFF"
         "cd",
         CliError::api("ab\xEF\xBF\xBD"
                       "cd",
                       500)},
        {"302 basic", AuthMethod::Basic, 302, "", CliError::api("HTTP 302", 302)},
        {"401 browser", AuthMethod::Browser, 401, std::string(kBody),
         CliError::auth("browser session expired or was rejected: authentication failed: "
                        "Record not found: not visible")},
        {"403 browser", AuthMethod::Browser, 403, std::string(kBody),
         CliError::auth("browser session expired or was rejected: Record not found: not visible")},
        {"302 browser", AuthMethod::Browser, 302, "",
         CliError::auth(
             "browser session expired or was rejected: Korvane API error (302): HTTP 302")},
        {"404 browser unchanged", AuthMethod::Browser, 404, std::string(kBody),
         CliError::not_found("Record not found: not visible")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CliError error =
            error_from_response(row.method, Response{row.status, {}, row.body, "u"});
        EXPECT_EQ(error, row.expected) << error.display();
        // Whatever the platform wrote, its report shows it on the one line it stands on.
        EXPECT_TRUE(error.is_one_line());
    }
}

TEST(ErrorFromResponse, A401ToACredentialLeftBehindAtARedirectBlamesTheRedirect) {
    constexpr std::string_view kUnauthenticated =
        R"({"error":{"message":"User Not Authenticated","detail":"Required to provide Auth )"
        R"(information"},"status":"failure"})";
    Response refused{401, {}, std::string(kUnauthenticated), "https://h.example:8443/api"};
    // This field turns a plain 401 into the explanation below: it names the origin that was
    // reached without the credential. The instance's own words are kept in brackets at the end.
    refused.credentials_withheld_at = "https://h.example:8443";
    const CliError error = error_from_response(AuthMethod::Basic, refused);
    EXPECT_EQ(error.kind(), CliError::Kind::Auth);
    EXPECT_EQ(error.exit_code(), 3);
    EXPECT_EQ(error.display(),
              "authentication failed: the instance redirected the request to "
              "https://h.example:8443, and the credential was not sent there; the profile's "
              "instance may need to be https://h.example:8443 (User Not Authenticated: Required "
              "to provide Auth information)");
    EXPECT_TRUE(error.is_one_line());

    // Only a refusal of the credential is explained so; any other answer keeps its own text.
    Response missing = refused;
    missing.status = 404;
    EXPECT_EQ(error_from_response(AuthMethod::Basic, missing),
              CliError::not_found("User Not Authenticated: Required to provide Auth information"));
    Response forbidden = refused;
    forbidden.status = 403;
    EXPECT_EQ(error_from_response(AuthMethod::Bearer, forbidden),
              CliError::auth("User Not Authenticated: Required to provide Auth information"));
}

TEST(ErrorFromResponse, CutCountsCharactersNotBytes) {
    std::string body;
    // Characters of two valid bytes alternate with single bytes that are not UTF-8, 600 characters
    // in 900 bytes. A cut made by bytes would stop at another place.
    for (int i = 0; i < 600; ++i) body += (i % 2 == 0) ? "\xC3\xA9" : "\xFF";
    const CliError error = error_from_response(AuthMethod::Basic, Response{500, {}, body, "u"});
    std::string expected;
    // Each bad byte becomes the three-byte replacement character and counts as one, so the 500
    // characters kept take 250 * 2 + 250 * 3 = 1250 bytes.
    for (int i = 0; i < 500; ++i) expected += (i % 2 == 0) ? "\xC3\xA9" : "\xEF\xBF\xBD";
    EXPECT_EQ(error.text(), expected);
}

TEST(ErrorFromResponse, AnUnreadBodyIsNoneAndACutOneIsText) {
    // The body is well-formed on purpose. Read in full it would give the message "M", so any other
    // text proves that the body state was respected.
    const std::string json = R"({"error":{"message":"M"}})";
    // Like `Row`, with the body state added. An unread body is ignored even where bytes are
    // present, and a cut one is never parsed as JSON but can still be trimmed down to nothing,
    // which leaves "HTTP 409".
    const struct {
        std::string name;
        AuthMethod method;
        std::uint16_t status;
        std::string body;
        BodyState state;
        CliError expected;
    } rows[] = {
        {"unread 404", AuthMethod::Basic, 404, json, BodyState::Unread,
         CliError::not_found("HTTP 404")},
        {"unread 429", AuthMethod::Basic, 429, "", BodyState::Unread, CliError::rate_limit()},
        {"unread 401 browser", AuthMethod::Browser, 401, "", BodyState::Unread,
         CliError::auth(
             "browser session expired or was rejected: authentication failed: HTTP 401")},
        {"cut json is text", AuthMethod::Basic, 500, json, BodyState::Cut,
         CliError::api(json, 500)},
        {"cut whitespace", AuthMethod::Basic, 409, " \n ", BodyState::Cut,
         CliError::conflict("HTTP 409")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The fifth member is the body state. The rows of the first test leave it out and have
        // their JSON parsed, so the default must stand for a body read in full.
        EXPECT_EQ(
            error_from_response(row.method, Response{row.status, {}, row.body, "u", row.state}),
            row.expected);
    }
}

// A failed discovery ends in these words ("login discovery returned HTTP 403 Forbidden"), which
// a user's script may match on: the spelling stays as it is, the missing hyphen of 203 included.
TEST(ReasonPhrase, NamesKnownStatusesAndOnlyThose) {
    // 306 and 599 lie inside the usual range but have no phrase, and 0 and 999 lie outside it. All
    // four must give the same placeholder rather than an empty text.
    const std::pair<std::uint16_t, std::string_view> rows[] = {
        {100, "Continue"},
        {203, "Non Authoritative Information"},
        {302, "Found"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {418, "I'm a teapot"},
        {500, "Internal Server Error"},
        {511, "Network Authentication Required"},
        {0, "<unknown status code>"},
        {306, "<unknown status code>"},
        {599, "<unknown status code>"},
        {999, "<unknown status code>"},
    };
    for (const auto& [status, phrase] : rows) EXPECT_EQ(reason_phrase(status), phrase) << status;
}

}  // namespace
}  // namespace korvane::api::client
