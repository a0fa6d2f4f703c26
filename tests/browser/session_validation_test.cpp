/*
 * Checks what validate_session makes of the instance's answer to a request carrying captured
 * cookies and a user token. Most tests hand it a scripted transport, so that status, headers and
 * failures can be chosen freely and the requests counted. An outcome is a valid session with the
 * cookie header to use from then on, a pending one with the HTTP status, or an error. The last
 * test leaves the transport out and inspects the request that reached a local fake instance.
 */
#include "browser/session_validation.hpp"

#include <gtest/gtest.h>

#include "api/testing_transport.hpp"
#include "support/cli_error_print.hpp"
#include "support/fake_instance.hpp"

namespace korvane::browser {
namespace {

using api::Header;
using api::testing::ScriptedTransport;
using korvane::testing::FakeInstance;
using korvane::testing::logged_header;

constexpr std::string_view kInstance = "https://acme.korvane.com";
const util::SystemClock kClock;

struct Answer {
    std::uint16_t status;
    std::vector<Header> headers;
};

// The request count matters as much as the outcome, since it shows whether a second try was made.
// Just a 401 that changed the cookies earns one, and a second 401 ends the matter even if the
// cookies changed again.
TEST(ValidateSession, OutcomePerAnswer) {
    struct Row {
        const char* what;
        std::vector<Answer> answers;
        Result<ValidationOutcome> outcome;
        std::size_t requests;
    };
    const CliError not_allowed = CliError::auth(
        "browser sign-in succeeded, but this account is not allowed to use the Korvane Table API");
    // In the retry row the 401 adds glide_user_route=r1 to JSESSIONID=abc, the second request gets
    // 200, and both cookies make up the resulting header. A cookie limited to /api/now/table does
    // not count as a change, although the request itself goes below that path. A 200 that empties
    // the jar is an error, not a valid session with an empty header. The signed-in marker is
    // compared without regard to case but not trimmed, and it turns only a 403 into a refusal: a
    // 500 carrying it is reported as a 500.
    const Row rows[] = {
        {"200 keeps the captured cookies", {{200, {}}}, SessionValid{"JSESSIONID=abc"}, 1},
        {"200 with a rotated cookie gives the new header",
         {{200, {{"set-cookie", "JSESSIONID=fresh; Path=/; HttpOnly"}}}},
         SessionValid{"JSESSIONID=fresh"},
         1},
        {"200 that expires every cookie",
         {{200, {{"set-cookie", "JSESSIONID=; Path=/; Max-Age=0"}}}},
         fail(CliError::auth("browser-session validation removed every session cookie")),
         1},
        {"302 to the login page is pending",
         {{302, {{"location", "/login.do"}}}},
         SessionPending{302},
         1},
        {"401 without new cookies is pending at once", {{401, {}}}, SessionPending{401}, 1},
        {"401 with a new cookie is tried once more",
         {{401, {{"set-cookie", "glide_user_route=r1; Path=/"}}}, {200, {}}},
         SessionValid{"JSESSIONID=abc; glide_user_route=r1"},
         2},
        {"401 that keeps changing cookies is tried only twice",
         {{401, {{"set-cookie", "glide_user_route=r1; Path=/"}}},
          {401, {{"set-cookie", "glide_user_route=r2; Path=/"}}}},
         SessionPending{401},
         2},
        {"401 that sets a cookie for a deeper path changes nothing",
         {{401, {{"set-cookie", "deep=1; Path=/api/now/table"}}}},
         SessionPending{401},
         1},
        {"403 signed in (TRUE)", {{403, {{"x-is-logged-in", "TRUE"}}}}, fail(not_allowed), 1},
        {"403 signed in (true)", {{403, {{"x-is-logged-in", "true"}}}}, fail(not_allowed), 1},
        {"403 with a padded marker is pending",
         {{403, {{"x-is-logged-in", "true "}}}},
         SessionPending{403},
         1},
        {"403 with yes is pending", {{403, {{"x-is-logged-in", "yes"}}}}, SessionPending{403}, 1},
        {"403 without the marker is pending", {{403, {}}}, SessionPending{403}, 1},
        {"500 fails",
         {{500, {{"x-is-logged-in", "true"}}}},
         fail(CliError::unexpected("browser-session validation returned HTTP 500")),
         1},
        {"404 fails",
         {{404, {}}},
         fail(CliError::unexpected("browser-session validation returned HTTP 404")),
         1},
    };
    for (const auto& row : rows) {
        // A new transport for each row keeps the count and any unused answers from reaching the
        // next one. The test shares ownership so that it can read the requests after the call.
        auto transport = std::make_shared<ScriptedTransport>();
        for (const auto& answer : row.answers) transport->answer(answer.status, answer.headers);
        auto outcome = validate_session(kInstance, "JSESSIONID=abc", "tok", kClock, transport);
        EXPECT_EQ(outcome, row.outcome) << row.what;
        EXPECT_EQ(transport->requests.size(), row.requests) << row.what;
    }
}

// Cookie text without a name and value is refused before anything is sent, so the transport needs
// no answer.
TEST(ValidateSession, CookieTextThatIsNoSession) {
    auto transport = std::make_shared<ScriptedTransport>();
    EXPECT_EQ(validate_session(kInstance, "no-equals-sign", "tok", kClock, transport),
              fail(CliError::invalid_input("stored browser session cookie is invalid")));
    EXPECT_TRUE(transport->requests.empty());
}

TEST(ValidateSession, TransportFailureIsAnHttpError) {
    auto transport = std::make_shared<ScriptedTransport>();
    // A transfer that failed has no status, so the failure is queued directly instead of through
    // answer(). Only the kind of the resulting error is checked, not its wording.
    transport->answers.emplace_back(api::TransferFailure{
        HttpFailure{std::string(api::failure_kind::kRequest), "x", "operation timed out"}, {}});
    auto outcome = validate_session(kInstance, "a=1", "tok", kClock, transport);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind(), CliError::Kind::Http);
}

// What reaches a real server: one GET with the identity query, the token, the cookies of the
// fresh jar and no credential of any other kind; the cookie the server rotates is the answer.
TEST(ValidateSession, RequestOnTheWire) {
    FakeInstance fake;
    fake.script(
        {{"path", "/api/now/table/sys_user"}, {"rotate_cookie", "JSESSIONID"}, {"pass", true}});
    auto outcome =
        validate_session(fake.base_url(), "JSESSIONID=abc; glide_user=u1", "ck-token-1", kClock);
    ASSERT_TRUE(outcome) << outcome.error().display();
    // The pointer leads into `outcome`, which has to stay alive while it is used. It is null when
    // the session is merely pending, which the assertion rules out before the header is read.
    const auto* valid = std::get_if<SessionValid>(&*outcome);
    ASSERT_NE(valid, nullptr);
    // The rotated value is the server's choice, so the test checks that the name is still there,
    // that the old value is gone, and that the cookie the server left alone survived.
    EXPECT_TRUE(valid->cookie_header.starts_with("JSESSIONID=")) << valid->cookie_header;
    EXPECT_NE(valid->cookie_header.find("glide_user=u1"), std::string::npos);
    EXPECT_EQ(valid->cookie_header.find("JSESSIONID=abc"), std::string::npos);

    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests.front();
    EXPECT_EQ(request.at("method"), "GET");
    EXPECT_EQ(request.at("path"), "/api/now/table/sys_user");
    using nlohmann::json;
    // The query is logged as an array of pairs, so the order of the parameters is checked too.
    EXPECT_EQ(request.at("query"),
              json::array({json::array({"sysparm_query", "sys_id=javascript:gs.getUserID()"}),
                           json::array({"sysparm_fields", "sys_id,user_name,name"}),
                           json::array({"sysparm_limit", "1"})}));
    EXPECT_EQ(logged_header(request, "x-usertoken"), "ck-token-1");
    EXPECT_EQ(logged_header(request, "accept"), "application/json");
    // The request still carries the cookies as they were given; the rotated one arrives with the
    // answer.
    EXPECT_EQ(logged_header(request, "cookie"), "JSESSIONID=abc; glide_user=u1");
    // nullopt means that the header was absent, not that it was empty.
    EXPECT_EQ(logged_header(request, "authorization"), std::nullopt);
}

}  // namespace
}  // namespace korvane::browser
