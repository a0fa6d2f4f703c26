/*
 * Tests the OAuth client with no network involved. A client built from an instance URL produces
 * the authorization URL and the token request forms, while a scripted transport records what was
 * sent and plays back a queued answer, which has to be queued before the grant is sent. Reading of
 * token responses is also driven directly from a table of statuses and bodies. The expiry rules
 * take their time from plain arguments or from a test clock, so their boundaries are exact.
 */
#include "auth/oauth_client.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "api/testing_transport.hpp"
#include "auth/oauth.hpp"
#include "support/cli_error_print.hpp"
#include "support/test_clock.hpp"

namespace korvane::auth {
namespace {

using api::testing::header_of;
using api::testing::ScriptedTransport;

const util::SystemClock kClock;

// A build error becomes an exception carrying the error's text, so a test that cannot get its
// client fails with the reason instead of dereferencing an empty result.
OAuthClient client_of(std::optional<std::string_view> secret = std::nullopt) {
    auto client =
        build_oauth_client("https://acme.korvane.com", "cli", secret, "http://localhost:9000/cb");
    if (!client) throw std::runtime_error(client.error().display());
    return std::move(*client);
}

TEST(OAuthClient, EndpointsAreTheInstancesOwnAndInputsAreChecked) {
    // An empty secret counts as no secret here, as the `std::nullopt` below shows.
    const auto client = client_of("");
    EXPECT_EQ(client.authorization_endpoint.href(), "https://acme.korvane.com/oauth_auth.do");
    EXPECT_EQ(client.token_endpoint.href(), "https://acme.korvane.com/oauth_token.do");
    EXPECT_EQ(client.client_secret, std::nullopt);

    // The bracket opens an IPv6 host and is never closed, so the URL cannot be parsed. Only the
    // prefix of the message is compared, which leaves the parser's own wording free to change.
    auto bad_instance = build_oauth_client("https://[acme", "cli", std::nullopt, "http://x:1/");
    ASSERT_FALSE(bad_instance);
    EXPECT_EQ(bad_instance.error().kind(), CliError::Kind::InvalidInput);
    EXPECT_TRUE(bad_instance.error().text().starts_with("invalid OAuth URL: "));
    // `::` has no scheme. The different prefix tells the user which of the two inputs was refused.
    auto bad_redirect = build_oauth_client("https://acme.korvane.com", "cli", std::nullopt, "::");
    ASSERT_FALSE(bad_redirect);
    EXPECT_TRUE(bad_redirect.error().text().starts_with("invalid OAuth redirect URI: "));
}

TEST(OAuthClient, AuthorizationUrlParametersInOrder) {
    // The scope is split at whitespace and rejoined with single spaces, so ` useraccount  admin `
    // becomes `useraccount admin` and is then form-encoded with a `+`.
    EXPECT_EQ(authorization_url(client_of(), "st", "ch", " useraccount  admin ").href(),
              "https://acme.korvane.com/oauth_auth.do?response_type=code&client_id=cli&state=st"
              "&code_challenge=ch&code_challenge_method=S256"
              "&redirect_uri=http%3A%2F%2Flocalhost%3A9000%2Fcb&scope=useraccount+admin");
    // An empty scope leaves the parameter out altogether; it does not send `scope=`.
    EXPECT_EQ(authorization_url(client_of(), "st", "ch", "").query(),
              "response_type=code&client_id=cli&state=st&code_challenge=ch"
              "&code_challenge_method=S256&redirect_uri=http%3A%2F%2Flocalhost%3A9000%2Fcb");
}

// `transport` must stay declared before `http`, whose initializer uses it. The test keeps its own
// shared pointer so that it can queue answers and read the recorded requests.
struct Exchange {
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    api::HttpClient http = *token_http_client(kClock, transport);
};

TEST(OAuthClient, GrantsSendTheirFormAndTheClientAuthentication) {
    Exchange without;
    without.transport->answer(200, {}, R"({"access_token":"a","token_type":"Bearer"})");
    // Without a secret the client names itself by `client_id` in the form, and no Authorization
    // header goes out.
    ASSERT_TRUE(exchange_code(client_of(), without.http, "c/1", "ver"));
    const auto& code = without.transport->requests.at(0);
    EXPECT_EQ(code.method, "POST");
    EXPECT_EQ(code.url, "https://acme.korvane.com/oauth_token.do");
    EXPECT_EQ(std::get<std::string>(code.body),
              "grant_type=authorization_code&code=c%2F1&code_verifier=ver"
              "&redirect_uri=http%3A%2F%2Flocalhost%3A9000%2Fcb&client_id=cli");
    EXPECT_EQ(header_of(code, "content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(header_of(code, "accept"), "application/json");
    EXPECT_EQ(header_of(code, "authorization"), "<absent>");

    Exchange with;
    with.transport->answer(200, {}, R"({"access_token":"a","token_type":"Bearer"})");
    // With a secret the client authenticates by the Basic header, and `client_id` disappears from
    // the form. The `+` in the token must be sent as `%2B`, because a bare `+` in a form means a
    // space.
    ASSERT_TRUE(exchange_refresh_token(client_of("s"), with.http, "r+1"));
    const auto& refresh = with.transport->requests.at(0);
    EXPECT_EQ(std::get<std::string>(refresh.body), "grant_type=refresh_token&refresh_token=r%2B1");
    EXPECT_EQ(header_of(refresh, "authorization"), "Basic Y2xpOnM=");
}

TEST(OAuthClient, TokenResponsesAndTheirFailureForms) {
    struct Case {
        std::uint16_t status;
        std::string body;
        // "access|refresh|expires_in" on success, else the failure text.
        std::string expected;
    };
    // A null or missing optional field reads as absent, but a wrong type fails the whole response.
    // An error body needs a string `error`; otherwise only the status is reported. The nesting
    // cases put 255 arrays inside the object (256 levels, accepted) and then 256 (257 levels,
    // refused). At 65,536 bytes a token passes and at 65,537 it fails. The character check covers
    // the access token only: the refresh token `r\n` passes.
    const Case cases[] = {
        {200, R"({"access_token":"a","token_type":"Bearer","expires_in":3600,"refresh_token":"r"})",
         "a|r|3600"},
        {200, R"({"access_token":"a","refresh_token":null,"expires_in":null,"scope":"x"})",
         "a|-|-"},
        {201, R"({"access_token":"a"})", "a|-|-"},
        {200, R"({"access_token":"a","expires_in":-1})", "Failed to parse server response"},
        {200, R"({"access_token":"a","expires_in":"3600"})", "Failed to parse server response"},
        {200, R"({"access_token":"a","refresh_token":7})", "Failed to parse server response"},
        {200, R"({"access_token":"a","token_type":1})", "Failed to parse server response"},
        {200, R"({"token_type":"Bearer","refresh_token":"r"})", "Failed to parse server response"},
        {200, R"(["access_token"])", "Failed to parse server response"},
        {200, "", "Failed to parse server response"},
        // The same bound on nesting as every other reader of the instance's JSON: 256 levels,
        // the object itself being the first.
        {200,
         R"({"access_token":"a","scope":)" + std::string(255, '[') + std::string(255, ']') + "}",
         "a|-|-"},
        {200,
         R"({"access_token":"a","scope":)" + std::string(256, '[') + std::string(256, ']') + "}",
         "Failed to parse server response"},
        // Tokens that are stored and sent in a header must fit one: 64 KiB at most, and no
        // control byte but a tab.
        {200,
         R"({"access_token":")" + std::string(64 * 1024, 'a') + R"(","refresh_token":")" +
             std::string(64 * 1024, 'r') + R"("})",
         std::string(64 * 1024, 'a') + "|" + std::string(64 * 1024, 'r') + "|-"},
        {200, R"({"access_token":")" + std::string(64 * 1024 + 1, 'a') + R"("})",
         "Server returned an access token larger than 64 KiB"},
        {200,
         R"({"access_token":"a","refresh_token":")" + std::string(64 * 1024 + 1, 'r') + R"("})",
         "Server returned a refresh token larger than 64 KiB"},
        {200, R"({"access_token":"a\tb\u00e9","refresh_token":"r\n"})", "a\tb\xc3\xa9|r\n|-"},
        {200, R"({"access_token":"a\r\nX: 1"})",
         "Server returned an access token that cannot be sent in an HTTP header"},
        {200, R"({"access_token":"a\u001b[2J"})",
         "Server returned an access token that cannot be sent in an HTTP header"},
        {200, R"({"access_token":"a\u007f"})",
         "Server returned an access token that cannot be sent in an HTTP header"},
        {400,
         R"({"error":"invalid_grant","error_description":"Expired","error_uri":"https://e/x"})",
         "Server returned error response: invalid_grant: Expired (see https://e/x)"},
        {401, R"({"error":"invalid_client","error_uri":"https://e/x"})",
         "Server returned error response: invalid_client (see https://e/x)"},
        {400, R"({"error":"invalid_request","error_description":null})",
         "Server returned error response: invalid_request"},
        {400, R"({"error":5})", "Other error: Server returned HTTP status 400"},
        {400, R"({"error":"x","error_description":["no"]})",
         "Other error: Server returned HTTP status 400"},
        {503, "", "Other error: Server returned HTTP status 503"},
        {302, "", "Other error: Server returned HTTP status 302"},
    };
    for (const auto& [status, body, expected] : cases) {
        api::Response response;
        response.status = status;
        response.body = body;
        auto read = read_token_response(response);
        // Success and failure are flattened into one string so that a single column can hold
        // either; `-` stands for an absent field.
        const std::string got =
            read ? read->access_token + "|" + read->refresh_token.value_or("-") + "|" +
                       (read->expires_in ? std::to_string(*read->expires_in) : "-")
                 : read.error();
        // Some bodies exceed 64 KiB, so a failure message shows just their first 80 bytes.
        EXPECT_EQ(got, expected) << status << " " << body.substr(0, 80);
    }
}

TEST(OAuthClient, NothingIsFollowedAndAFailedSendIsARequestFailure) {
    Exchange redirected;
    // A 307 asks for the same POST, body included, to be sent to the new location, which would
    // hand the refresh token to another host. The single recorded request shows that it was not.
    redirected.transport->answer(307, {{"location", "https://elsewhere.example/token"}});
    auto result = exchange_refresh_token(client_of(), redirected.http, "r");
    EXPECT_EQ(result.error(), "Other error: Server returned HTTP status 307");
    EXPECT_EQ(redirected.transport->requests.size(), 1u);

    Exchange refused;
    // A transfer failure takes the place of a response. Its URL and cause do not reach the error
    // text, which is the plain `Request failed`.
    refused.transport->answers.emplace_back(api::TransferFailure{
        HttpFailure{"error sending request", "https://acme.korvane.com/oauth_token.do",
                    "Connection refused"},
        std::nullopt});
    EXPECT_EQ(exchange_code(client_of(), refused.http, "c", "v").error(), "Request failed");
}

TEST(OAuthTime, TheRefreshMarginIsSixtySeconds) {
    constexpr std::uint64_t now = 1'700'000'000;
    // The margin is inclusive: with 60 seconds left the token is due, with 61 it is not.
    EXPECT_TRUE(refresh_due(now + 60, now));
    EXPECT_FALSE(refresh_due(now + 61, now));
    EXPECT_TRUE(refresh_due(now - 1, now));
    // A negative expiry turned into an unsigned number would look far in the future, so it has to
    // be treated as past.
    EXPECT_TRUE(refresh_due(-5, now));
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    // Guards against overflow: 2^64 - 2 plus 60 would wrap to 58, and the largest signed expiry
    // would then seem not to be due.
    EXPECT_TRUE(refresh_due(std::numeric_limits<std::int64_t>::max(), kMax - 1));

    korvane::testing::TestClock clock;
    clock.set_unix_seconds(1'700'000'000);
    EXPECT_EQ(expires_at_from_now(clock, 1800), 1'700'001'800u);
    // The sum saturates at the maximum; wrapping would give 1,699,999,999, a time already past.
    EXPECT_EQ(expires_at_from_now(clock, kMax), kMax);
    // A clock before the epoch counts as zero, so the result is 1800 and not 1795.
    clock.set_unix_seconds(-5);
    EXPECT_EQ(expires_at_from_now(clock, 1800), 1800u);
}

}  // namespace
}  // namespace korvane::auth
