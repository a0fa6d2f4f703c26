#include "api/client.hpp"

#include <gtest/gtest.h>

#include "api/table_api.hpp"
#include "api/testing_transport.hpp"
#include "support/cli_error_print.hpp"

namespace korvane::api {
namespace {

using testing::header_of;
using testing::ScriptedTransport;

const util::SystemClock kClock;

struct Built {
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    Result<ApiClient> client = fail(CliError::unexpected("not built"));
};

Built build(std::string_view instance, std::optional<std::string_view> username,
            std::string_view secret, AuthMethod method,
            std::optional<std::string_view> token = std::nullopt) {
    Built built;
    built.client =
        ApiClient::create(instance, username, secret, method, token, kClock, built.transport);
    return built;
}

// The headers of one request sent through the client.
std::vector<Header> sent_headers(Built& built) {
    EXPECT_TRUE(built.client) << built.client.error().display();
    Request request;
    request.url = *Url::parse(built.client->table_api() + "/incident");
    EXPECT_TRUE(built.client->send(std::move(request)));
    return built.transport->requests.back().headers;
}

TEST(ApiClient, CredentialHeadersPerMethod) {
    struct Row {
        std::string name;
        AuthMethod method;
        std::optional<std::string_view> username;
        std::string secret;
        std::optional<std::string_view> token;
        std::vector<Header> headers;
    };
    const Row rows[] = {
        {"basic",
         AuthMethod::Basic,
         "admin",
         "s3cret:x",
         std::nullopt,
         {{"authorization", "Basic YWRtaW46czNjcmV0Ong="}, {"accept", "application/json"}}},
        {"basic empty password",
         AuthMethod::Basic,
         "admin",
         "",
         "ignored",
         {{"authorization", "Basic YWRtaW46"}, {"accept", "application/json"}}},
        {"basic spaces kept",
         AuthMethod::Basic,
         " ad ",
         "p",
         std::nullopt,
         {{"authorization", "Basic IGFkIDpw"}, {"accept", "application/json"}}},
        {"bearer with tab",
         AuthMethod::Bearer,
         std::nullopt,
         "tok\ten",
         std::nullopt,
         {{"authorization", "Bearer tok\ten"}, {"accept", "application/json"}}},
        {"oauth",
         AuthMethod::OAuth,
         "ignored",
         "at",
         "ignored",
         {{"authorization", "Bearer at"}, {"accept", "application/json"}}},
        {"browser with token",
         AuthMethod::Browser,
         "ignored",
         "JSESSIONID=abc; route=1",
         "ut",
         {{"x-usertoken", "ut"},
          {"accept", "application/json"},
          {"cookie", "JSESSIONID=abc; route=1"}}},
        {"browser empty token",
         AuthMethod::Browser,
         std::nullopt,
         "a=1",
         "",
         {{"x-usertoken", ""}, {"accept", "application/json"}, {"cookie", "a=1"}}},
        {"browser no token",
         AuthMethod::Browser,
         std::nullopt,
         "a=1",
         std::nullopt,
         {{"accept", "application/json"}, {"cookie", "a=1"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Built built =
            build(" https://acme.example.com/ ", row.username, row.secret, row.method, row.token);
        EXPECT_EQ(sent_headers(built), row.headers);
        EXPECT_EQ(built.client->instance_url(), "https://acme.example.com");
        EXPECT_EQ(built.client->table_api(), "https://acme.example.com/api/now/table");
        EXPECT_EQ(built.client->attachment_api(), "https://acme.example.com/api/now/attachment");
        EXPECT_EQ(built.client->auth_method(), row.method);
        EXPECT_EQ(built.client->session().has_value(), row.method == AuthMethod::Browser);
        EXPECT_EQ(built.transport->requests.back().timeout, std::chrono::seconds(30));
    }
}

TEST(ApiClient, RefusesUnusableCredentials) {
    const std::pair<Built, CliError> rows[] = {
        {build("acme", std::nullopt, "p", AuthMethod::Basic),
         CliError::invalid_input(
             "Basic authentication requires a username. Set KORVANE_USERNAME.")},
        {build("acme", " \t", "p", AuthMethod::Basic),
         CliError::invalid_input(
             "Basic authentication requires a username. Set KORVANE_USERNAME.")},
        {build("acme", std::nullopt, "tok\nen", AuthMethod::Bearer),
         CliError::unexpected("failed to parse header value")},
        {build("acme", std::nullopt, "tok\x7f", AuthMethod::OAuth),
         CliError::unexpected("failed to parse header value")},
        {build("acme", std::nullopt, "a=1", AuthMethod::Browser, "bad\r"),
         CliError::invalid_input("stored browser user token is invalid")},
        {build("acme", std::nullopt, "a=1;", AuthMethod::Browser),
         CliError::invalid_input("stored browser session cookie is invalid")},
        {build("", "u", "p", AuthMethod::Basic),
         CliError::invalid_input("Korvane instance cannot be empty")},
    };
    for (const auto& [built, expected] : rows) {
        ASSERT_FALSE(built.client);
        EXPECT_EQ(built.client.error(), expected);
    }
}

TEST(ApiClient, BasicFollowsRedirectsBrowserDoesNot) {
    for (auto method : {AuthMethod::Basic, AuthMethod::Browser}) {
        Built built = build("https://acme.example.com", "u", "a=1", method);
        built.transport->answer(302, {{"location", "/login.do"}});
        built.transport->answer(200, {}, R"({"result":[]})");
        Request request;
        request.url = *Url::parse(built.client->table_api() + "/incident");
        auto response = built.client->send(std::move(request));
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, method == AuthMethod::Basic ? 200 : 302);
    }
}

TEST(ApiClient, RecordUrlIsPlainText) {
    Built built = build("http://127.0.0.1:8080/", "u", "p", AuthMethod::Basic);
    EXPECT_EQ(client::record_url(*built.client, "incident", "ABC"),
              "http://127.0.0.1:8080/incident.do?sys_id=ABC");
}

TEST(SessionCookies, SeedsTheStoreFromCookieText) {
    auto session = SessionCookies::from_cookie_text("https://acme.example.com",
                                                    " JSESSIONID=a=b ;\tlang = x ", kClock);
    ASSERT_TRUE(session) << session.error().display();
    EXPECT_EQ(session->api_url().href(), "https://acme.example.com/api/now/");
    EXPECT_EQ(session->cookie_header(), "JSESSIONID=a=b; lang=x");
    EXPECT_EQ(session->current_cookie_header(), session->cookie_header());
    EXPECT_EQ(session->cookie_header_if_changed(), std::nullopt);

    session->jar()->store(session->api_url(), "JSESSIONID=rotated; Path=/");
    EXPECT_EQ(session->cookie_header_if_changed(), "JSESSIONID=rotated; lang=x");
    EXPECT_EQ(session->cookie_header_if_changed(), "JSESSIONID=rotated; lang=x");
    EXPECT_EQ(session->cookie_header(), "JSESSIONID=a=b; lang=x");
}

TEST(SessionCookies, RefusesUnusableCookieText) {
    for (auto text : {"a=1;", "=x", "", "a=1; b", "a=1\n", "a=1; =2", " ; a=1"}) {
        auto session = SessionCookies::from_cookie_text("https://acme.example.com", text, kClock);
        ASSERT_FALSE(session) << text;
        EXPECT_EQ(session.error(),
                  CliError::invalid_input("stored browser session cookie is invalid"))
            << text;
    }
    // Non-ASCII values are stored but cannot be sent as a header.
    EXPECT_FALSE(
        SessionCookies::from_cookie_text("https://acme.example.com", "a=\xC3\xA9", kClock));
    EXPECT_EQ(SessionCookies::from_cookie_text("https://a b", "a=1", kClock).error().display(),
              "invalid Korvane API URL: invalid domain character");
}

TEST(ApiClient, SessionCookieIfChangedFollowsRotation) {
    Built basic = build("https://acme.example.com", "u", "p", AuthMethod::Basic);
    EXPECT_EQ(basic.client->session_cookie_if_changed(), std::nullopt);

    Built browser = build("https://acme.example.com", std::nullopt, "JSESSIONID=1; x=2",
                          AuthMethod::Browser, "ut");
    EXPECT_EQ(browser.client->session_cookie_if_changed(), std::nullopt);
    browser.transport->answer(200, {{"set-cookie", "JSESSIONID=2; Path=/; HttpOnly; Secure"}},
                              R"({"result":[]})");
    ASSERT_TRUE(client::query_records(*browser.client, "sys_user", QueryOptions{}));
    EXPECT_EQ(browser.client->session_cookie_if_changed(), "JSESSIONID=2; x=2");
}

}  // namespace
}  // namespace korvane::api
