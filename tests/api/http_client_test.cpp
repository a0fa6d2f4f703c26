/*
 * Drives HttpClient::send through a scripted transport that hands back queued replies and records
 * every request it is given. A test queues its replies first, sends, then compares the recorded
 * hops with the returned response or error. Redirect handling takes up most of the tests: which
 * methods may be repeated, when credentials are dropped, how long a chain may get and whether a
 * body can be sent again. The rest cover cookies, header precedence and the way transport failures
 * reach the caller.
 */
#include "api/http_client.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/testing_transport.hpp"
#include "support/cli_error_print.hpp"

namespace korvane::api {
namespace {

using testing::header_of;
using testing::ScriptedTransport;

// Static storage lets the clock outlive every client and cookie store built from it inside a test.
const util::SystemClock kClock;

// Couples a client with the transport it sends through, so a test can script replies and inspect
// requests. Of the default headers, authorization and x-usertoken are treated as credentials by
// the redirect tests, while accept is an ordinary header that goes everywhere.
struct Fixture {
    // Must stay declared ahead of client: members are initialised in declaration order, and the
    // constructor hands this pointer to the client.
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    HttpClient client;

    explicit Fixture(RedirectPolicy policy = RedirectPolicy::Follow,
                     std::shared_ptr<CookieStore> cookies = nullptr)
        : client(HttpClientOptions{{{"authorization", "Basic c2VjcmV0"},
                                    {"x-usertoken", "tok"},
                                    {"accept", "application/json"}},
                                   std::chrono::seconds(30),
                                   policy,
                                   std::move(cookies)},
                 kClock, transport) {}
};

// The parse result is dereferenced unchecked, so the url has to be valid. Tests overwrite method
// afterwards to get a POST, PUT or DELETE with the same JSON body.
Request patch(std::string_view url) {
    Request request;
    request.method = "PATCH";
    request.url = *Url::parse(url);
    request.headers = {{"content-type", "application/json"}};
    request.body = std::string(R"({"state":"2"})");
    return request;
}

std::string body_of(const TransferRequest& request) {
    if (auto* text = std::get_if<std::string>(&request.body)) return *text;
    return "<none>";
}

Request get(std::string_view url) {
    Request request;
    request.url = *Url::parse(url);
    return request;
}

TEST(HttpClientRedirects, ReadsFollowEveryRedirectAndWritesOnly307And308) {
    struct Row {
        std::uint16_t status;
        std::string method;
    };
    // GET appears with all five statuses and HEAD with two of them; the writes appear only with
    // 307 and 308.
    const Row followed[] = {
        {301, "GET"},  {302, "GET"},  {303, "GET"},  {307, "GET"},   {308, "GET"}, {301, "HEAD"},
        {303, "HEAD"}, {307, "POST"}, {308, "POST"}, {307, "PATCH"}, {308, "PUT"}, {307, "DELETE"},
    };
    for (const auto& row : followed) {
        SCOPED_TRACE(fmt::format("{} {}", row.status, row.method));
        // A new fixture for each row keeps the recorded requests starting at index 0.
        Fixture f;
        f.transport->answer(row.status, {{"location", "/next?x=1"}});
        f.transport->answer(200, {}, "ok");
        // Selects both the request to build and the body and content-type expected on the second
        // hop.
        const bool write = row.method != "GET" && row.method != "HEAD";
        Request request = write ? patch("https://h.example/api/now/table/incident/1")
                                : get("https://h.example/api/now/table/incident/1");
        request.method = row.method;
        auto response = f.client.send(std::move(request));
        ASSERT_TRUE(response) << response.error().display();
        // The response reports the URL that finally answered. The leading slash in the location
        // replaces the whole path, so /api/now/table/incident/1 becomes /next?x=1 on the same
        // host.
        EXPECT_EQ(response->url, "https://h.example/next?x=1");
        ASSERT_EQ(f.transport->requests.size(), 2u);
        const auto& second = f.transport->requests[1];
        EXPECT_EQ(second.method, row.method);
        EXPECT_EQ(body_of(second), write ? R"({"state":"2"})" : "<none>");
        EXPECT_EQ(header_of(second, "content-type"), write ? "application/json" : "<absent>");
        EXPECT_EQ(header_of(second, "authorization"), "Basic c2VjcmV0");
    }
}

TEST(HttpClientRedirects, AWriteIsNeverSentOnAfterA301Or302Or303) {
    const std::string url = "https://h.example/api/now/table/incident";
    struct Row {
        std::uint16_t status;
        std::string method;
        std::string location;
        // A fragment looked for anywhere in the displayed error; only the first row spells out the
        // full explanation.
        std::string text;
    };
    const Row rows[] = {
        {301, "POST", "/api/v2/table/incident",
         "301 Moved Permanently to (https://h.example/api/v2/table/incident) not followed: a POST "
         "is repeated only for a 307 or 308"},
        {302, "POST", "https://other.example/x", "302 Found to (https://other.example/x)"},
        {303, "POST", "/api/now/table/incident?sysparm_limit=1", "303 See Other to"},
        {301, "PATCH", "/moved", "a PATCH is repeated"},
        {302, "PUT", "/moved", "a PUT is repeated"},
        {303, "PATCH", "/api/now/table/incident", "a PATCH is repeated"},
        {303, "DELETE", "/api/now/table/incident", "a DELETE is repeated"},
        // The target's serialised form: what the reply wrote raw cannot reach the terminal.
        {302, "POST", "/a b\x1b[31mnext", "to (https://h.example/a%20b%1B[31mnext)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(fmt::format("{} {}", row.status, row.method));
        Fixture f;
        f.transport->answer(row.status, {{"location", row.location}});
        // A client that wrongly followed the redirect would receive this 200 and succeed, which
        // the checks below would catch.
        f.transport->answer(200, {}, R"({"result":[]})");
        Request request = patch(url);
        request.method = row.method;
        auto response = f.client.send(std::move(request));
        ASSERT_FALSE(response);
        EXPECT_EQ(f.transport->requests.size(), 1u) << "nothing is sent to the Location";
        const auto& failure = response.error().http_failure();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind, "error following redirect");
        EXPECT_EQ(response.error().exit_code(), 1);
        const std::string display = response.error().display();
        EXPECT_TRUE(display.starts_with(
            fmt::format("HTTP error: error following redirect for url ({}): {} ", url, row.status)))
            << display;
        EXPECT_NE(display.find(row.text), std::string::npos) << display;
    }
}

TEST(HttpClientRedirects, CredentialsStayBehindOnAnotherOrigin) {
    const std::pair<std::string, std::optional<std::string>> rows[] = {
        {"https://h.example:8443/x", "https://h.example:8443"},  // port
        {"http://h.example/x", "http://h.example"},              // scheme
        {"https://other.example/x", "https://other.example"},    // host
        {"https://h.example:443/x", std::nullopt},               // default port written out
        {"/same/origin", std::nullopt},
    };
    for (const auto& [location, withheld_at] : rows) {
        SCOPED_TRACE(location);
        Fixture f;
        f.transport->answer(302, {{"location", location}});
        // Leads back to the starting origin, to show that credentials dropped on the first hop are
        // not restored on the second.
        f.transport->answer(302, {{"location", "https://h.example/back"}});
        f.transport->answer(401);
        auto response = f.client.send(get("https://h.example/start"));
        ASSERT_TRUE(response);
        ASSERT_EQ(f.transport->requests.size(), 3u);
        const bool kept = !withheld_at;
        // Request 0 went to the starting URL, so only hops 1 and 2 can show whether the headers
        // were dropped.
        for (std::size_t i = 1; i < 3; ++i) {
            const auto& hop = f.transport->requests[i];
            EXPECT_EQ(header_of(hop, "authorization"), kept ? "Basic c2VjcmV0" : "<absent>");
            EXPECT_EQ(header_of(hop, "x-usertoken"), kept ? "tok" : "<absent>");
            EXPECT_EQ(header_of(hop, "accept"), "application/json");
        }
        // The origin where they were left behind, not the one that answered last.
        EXPECT_EQ(response->credentials_withheld_at, withheld_at);
    }

    // A client without credentials has left none behind.
    auto transport = std::make_shared<ScriptedTransport>();
    // Built by hand because Fixture always adds credential headers.
    HttpClientOptions options;
    options.default_headers = {{"accept", "application/json"}};
    const HttpClient anonymous(options, kClock, transport);
    transport->answer(302, {{"location", "https://other.example/x"}});
    transport->answer(401);
    auto response = anonymous.send(get("https://h.example/start"));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->credentials_withheld_at, std::nullopt);
}

// Ten redirects and the final 200 make 11 requests. With eleven redirects the requests are /r0 to
// /r10, again 11; the reply from /r10 points to /r11, which is never requested, and the error
// names /r10.
TEST(HttpClientRedirects, TenAreFollowedTheEleventhFails) {
    Fixture f;
    for (int i = 0; i < 10; ++i)
        f.transport->answer(302, {{"location", fmt::format("/r{}", i + 1)}});
    f.transport->answer(200);
    EXPECT_TRUE(f.client.send(get("https://h.example/r0")));
    EXPECT_EQ(f.transport->requests.size(), 11u);

    Fixture g;
    for (int i = 0; i < 11; ++i)
        g.transport->answer(302, {{"location", fmt::format("/r{}", i + 1)}});
    auto response = g.client.send(get("https://h.example/r0"));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().display(),
              "HTTP error: error following redirect for url (https://h.example/r10)");
    EXPECT_EQ(g.transport->requests.size(), 11u);
}

// A location that parses but is not HTTP is an error naming the target, whereas an unparsable or
// missing one hands the 302 back as a normal response. Sending a PATCH also pins the order of the
// checks: the location is judged before the rule that refuses to repeat a write after a 302.
TEST(HttpClientRedirects, OnlyHttpTargetsAndParsableLocations) {
    Fixture f;
    f.transport->answer(302, {{"location", "ftp://h.example/file"}});
    auto refused = f.client.send(patch("https://h.example/x"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "HTTP error: error following redirect for url (ftp://h.example/file)");

    Fixture g;
    g.transport->answer(302, {{"location", "http://[bad/"}});
    auto unfollowed = g.client.send(patch("https://h.example/x"));
    ASSERT_TRUE(unfollowed);
    EXPECT_EQ(unfollowed->status, 302);

    Fixture h;
    h.transport->answer(302);  // no location
    EXPECT_EQ(h.client.send(patch("https://h.example/x"))->status, 302);
}

// With redirects off, even a PATCH answered by a 302 gets the reply itself and not the error for
// an unrepeatable write.
TEST(HttpClientRedirects, PolicyNoneReturnsTheRedirect) {
    Fixture f(RedirectPolicy::None);
    f.transport->answer(302, {{"location", "/login.do"}});
    auto response = f.client.send(patch("https://h.example/x"));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 302);
    EXPECT_EQ(f.transport->requests.size(), 1u);
}

TEST(HttpClientRedirects, StreamedBodiesAreRewoundOrRefused) {
    int rewinds = 0;
    // The rewind callback captures the counter by reference, so rewinds has to outlive the
    // requests made here. Without the flag, rewind stays unset.
    auto make = [&](bool rewindable) {
        Request request = patch("https://h.example/upload");
        request.method = "POST";
        StreamBody stream;
        stream.read = [](char*, std::size_t) -> Result<std::size_t> { return 0; };
        if (rewindable) {
            stream.rewind = [&]() -> Result<void> {
                ++rewinds;
                return {};
            };
        }
        request.body = std::move(stream);
        return request;
    };
    Fixture f;
    f.transport->answer(307, {{"location", "/again"}});
    f.transport->answer(201);
    ASSERT_TRUE(f.client.send(make(true)));
    // One rewind for two sends: the first send starts from the fresh stream and only the repeat
    // needs it.
    EXPECT_EQ(rewinds, 1);
    EXPECT_TRUE(std::holds_alternative<StreamBody>(f.transport->requests[1].body));

    Fixture g;
    g.transport->answer(308, {{"location", "/again"}});
    // A 308 would allow the POST to be repeated, but a stream without rewind cannot be sent again,
    // so the redirect fails.
    auto refused = g.client.send(make(false));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().http_failure()->kind, "error following redirect");
}

TEST(HttpClient, CookiesComeFromTheStoreAndResponsesFeedIt) {
    auto jar = std::make_shared<CookieStore>(kClock);
    // Path=/ makes the cookie apply to /a and /b as well as to the path it was stored from.
    jar->store(*Url::parse("https://h.example/api/now/"), "JSESSIONID=old; Path=/");
    Fixture f(RedirectPolicy::Follow, jar);
    // The cookie on the redirect reply has to reach the store before the next request is built;
    // otherwise /b would still be sent JSESSIONID=old.
    f.transport->answer(302, {{"set-cookie", "JSESSIONID=new; Path=/"}, {"location", "/b"}});
    f.transport->answer(200, {{"set-cookie", "extra=1; Path=/"}});
    ASSERT_TRUE(f.client.send(get("https://h.example/a")));
    EXPECT_EQ(header_of(f.transport->requests[0], "cookie"), "JSESSIONID=old");
    EXPECT_EQ(header_of(f.transport->requests[1], "cookie"), "JSESSIONID=new");
    EXPECT_EQ(jar->cookie_header(*Url::parse("https://h.example/api/now/")),
              "JSESSIONID=new; extra=1");
}

TEST(HttpClient, RequestHeadersReplaceDefaultsAndFailuresPassThrough) {
    Fixture f;
    // Pushed straight onto answers because answer() queues replies, while this entry is a transfer
    // that failed.
    f.transport->answers.emplace_back(TransferFailure{
        HttpFailure{"error sending request", "https://h.example/x", "Couldn't connect"}, {}});
    Request request = patch("https://h.example/x");
    request.headers.emplace_back("accept", "*/*");
    auto response = f.client.send(std::move(request));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().display(),
              "HTTP error: error sending request for url (https://h.example/x)");
    EXPECT_EQ(header_of(f.transport->requests[0], "accept"), "*/*");

    // A stop raised during the transfer comes back as the error's stop value, which lets callers
    // tell a cancelled request from a failed one.
    f.transport->answers.emplace_back(util::Stop::cancel_key());
    auto cancelled = f.client.send(patch("https://h.example/x"));
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().stop(), util::Stop::cancel_key());
    EXPECT_FALSE(response.error().stop());

    // When the failure carries its own CliError, that error is returned in place of the
    // HttpFailure beside it. The first case above left it empty, so the HttpFailure was shown.
    f.transport->answers.emplace_back(
        TransferFailure{HttpFailure{"request or response body error", "u", "write"},
                        CliError::unexpected("failed to save attachment: disk full")});
    EXPECT_EQ(f.client.send(patch("https://h.example/x")).error(),
              CliError::unexpected("failed to save attachment: disk full"));
}

TEST(HttpClient, AnErrorReplyWhoseBodyBrokeOffIsThatReplyOnlyWhenAskedFor) {
    // Builds a failed transfer that still carries the reply's status and headers, with the body
    // marked Unread.
    const auto broken = [](std::uint16_t status, std::vector<Header> headers) {
        return TransferFailure{
            HttpFailure{"request or response body error", "https://h.example/x", "partial"},
            std::nullopt, Response{status, std::move(headers), {}, "u", BodyState::Unread}};
    };
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        auto transport = std::make_shared<ScriptedTransport>();
        HttpClientOptions options;
        options.keep_unread_error_replies = keep;
        const HttpClient client(options, kClock, transport);
        transport->answers.emplace_back(broken(404, {}));
        auto response = client.send(patch("https://h.example/x"));
        // Without the option the known 404 is discarded and the caller sees only the transfer
        // error.
        if (!keep) {
            ASSERT_FALSE(response);
            EXPECT_EQ(response.error().display(),
                      "HTTP error: request or response body error for url (https://h.example/x)");
            continue;
        }
        ASSERT_TRUE(response) << response.error().display();
        EXPECT_EQ(response->status, 404);
        EXPECT_EQ(response->body_state, BodyState::Unread);

        // A redirect needs no body to be followed.
        transport->answers.emplace_back(broken(307, {{"location", "/next"}}));
        transport->answer(200, {}, "done");
        auto followed = client.send(patch("https://h.example/x"));
        ASSERT_TRUE(followed) << followed.error().display();
        EXPECT_EQ(followed->body, "done");
        // The transport still holds the request from the 404 exchange, so the redirected one is
        // the last entry, not index 1.
        EXPECT_EQ(transport->requests.back().url, "https://h.example/next");
    }
}

}  // namespace
}  // namespace korvane::api
