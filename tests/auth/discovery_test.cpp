// Login discovery against the fake instance: each case checks the answer and how many requests
// reached the instance, so a redirect that must not be followed shows up as an extra request.

#include "auth/discovery.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/curl_transport.hpp"
#include "support/cli_error_print.hpp"
#include "support/fake_instance_suite.hpp"

namespace korvane::auth {
namespace {

using korvane::testing::FakeInstance;
using korvane::testing::logged_header;
using nlohmann::json;

const util::SystemClock kClock;

// Flattens an answer or an error into one string, so that a table row can state any outcome as
// text. An external provider's host is appended when it is known: "ExternalSso idp.example.com"
// against plain "ExternalSso".
std::string describe(const Result<LoginDiscovery>& found) {
    if (!found) return "error: " + found.error().display();
    return std::visit(
        [](const auto& answer) -> std::string {
            using T = std::decay_t<decltype(answer)>;
            if constexpr (std::is_same_v<T, MicrosoftEntra>) return "MicrosoftEntra";
            if constexpr (std::is_same_v<T, NoSsoRedirect>) return "NoSsoRedirect";
            if constexpr (std::is_same_v<T, ExternalSso>) {
                return answer.host ? "ExternalSso " + *answer.host : "ExternalSso";
            }
        },
        *found);
}

class Discovery : public korvane::testing::FakeInstanceSuite {};

// Both helpers script /nav_to.do, the first path that discovery requests, so the rule decides the
// first answer.
json redirect(std::string location) {
    return {{"path", "/nav_to.do"}, {"redirect", std::move(location)}};
}
json page(std::string body) { return {{"path", "/nav_to.do"}, {"body", std::move(body)}}; }

// Entra is recognised in a redirect target, in its query and in page text, whatever the case of
// the letters. A redirect to another origin is an answer in itself and is not followed, while one
// to the same origin is followed up to a limit.
TEST_F(Discovery, AnswersFromRedirectsAndPages) {
    struct Case {
        const char* name;
        json rules;
        std::string answer;
        // Counts every request that reached the instance, the first one included.
        std::size_t requests;
    };
    // The limit is six requests. "/nav_to.do" and five visits to "/hop" make six, and the sixth
    // answer, one more plain redirect, gives the error. With four "/hop" redirects, the sixth
    // request is answered with the completion path and still yields ExternalSso, so a location is
    // classified before the limit is applied. The domain match needs a dot or the start of the
    // host before the name, which is why "evilmicrosoftonline.com" is just an external host.
    const std::vector<Case> cases = {
        {"Entra redirect, not followed",
         json::array({redirect("https://login.microsoftonline.com/tenant/saml2?SAMLRequest=x")}),
         "MicrosoftEntra", 1},
        {"Entra named in a query parameter of an own redirect",
         json::array({redirect("/login.do?idp=https://login.microsoft.com/x")}), "MicrosoftEntra",
         1},
        {"Entra subdomain", json::array({redirect("https://Tenant.MicrosoftOnline.com/x")}),
         "MicrosoftEntra", 1},
        {"a host that only ends in the Entra domain's name",
         json::array({redirect("https://evilmicrosoftonline.com/x")}),
         "ExternalSso evilmicrosoftonline.com", 1},
        {"Entra inside a page",
         json::array({page("<script>var idp = 'https://LOGIN.MICROSOFTONLINE.COM/';</script>")}),
         "MicrosoftEntra", 1},
        {"completion path in capitals, with a query",
         json::array({redirect("/LOGIN_WITH_SSO.DO?glide_sso_id=abc")}), "ExternalSso", 1},
        {"cross-origin identity provider",
         json::array({redirect("https://IdP.Example.COM/saml/login")}),
         "ExternalSso idp.example.com", 1},
        {"another port on the same host is another origin",
         json::array({redirect("http://127.0.0.1:1/login")}), "ExternalSso 127.0.0.1", 1},
        {"multi_sso page", json::array({page("<div class=\"MULTI_SSO\">Choose</div>")}),
         "ExternalSso", 1},
        {"plain page after a same-origin redirect", json::array(), "NoSsoRedirect", 2},
        {"six same-origin redirects",
         json::array({redirect("/hop"), {{"path", "/hop"}, {"redirect", "/hop?{hit}"}}}),
         "error: login discovery exceeded the redirect limit", 6},
        {"completion path at the sixth request",
         json::array({redirect("/hop"),
                      {{"path", "/hop"}, {"redirect", "/hop?{hit}"}, {"times", 4}},
                      {{"path", "/hop"}, {"redirect", "/external_login_complete.do"}}}),
         "ExternalSso", 6},
        {"401", json::array({{{"path", "/nav_to.do"}, {"status", 401}}}),
         "error: login discovery returned HTTP 401 Unauthorized", 1},
        {"403", json::array({{{"path", "/nav_to.do"}, {"status", 403}}}),
         "error: login discovery returned HTTP 403 Forbidden", 1},
        {"a status without a phrase", json::array({{{"path", "/nav_to.do"}, {"status", 599}}}),
         "error: login discovery returned HTTP 599 <unknown status code>", 1},
        {"redirect without a location", json::array({{{"path", "/nav_to.do"}, {"status", 302}}}),
         "error: login redirect omitted its location", 1},
        {"location that is not ASCII",
         json::array({{{"path", "/nav_to.do"},
                       {"status", 302},
                       {"headers", json::array({json::array({"Location", "/caf\u00e9"})})}}}),
         "error: login redirect was not valid text", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rules and the log are cleared separately, and both must go: a leftover rule would
        // change the next answer, and leftover entries would change its count.
        fake_->reset();
        fake_->clear_log();
        // Without rules the fake keeps its own behaviour, a redirect to /login.do followed by a
        // plain page, which accounts for that row's two requests.
        if (!c.rules.empty()) fake_->script(c.rules);
        auto found = discover_login_method(fake_->base_url(), kClock);
        EXPECT_EQ(describe(found), c.answer);
        EXPECT_EQ(fake_->requests().size(), c.requests);
    }
}

TEST_F(Discovery, AsksLikeABrowserWithoutCredentials) {
    // The trailing slash must not double up: the first path below is still "/nav_to.do".
    ASSERT_EQ(describe(discover_login_method(fake_->base_url() + "/", kClock)), "NoSsoRedirect");
    auto requests = fake_->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["path"], "/nav_to.do");
    EXPECT_EQ(requests[0]["raw_query"], "uri=incident_list.do");
    EXPECT_EQ(requests[1]["path"], "/login.do");
    // The headers are checked on the followed request too, not just on the first.
    for (const auto& request : requests) {
        EXPECT_EQ(logged_header(request, "accept"), "text/html,application/xhtml+xml");
        EXPECT_EQ(logged_header(request, "authorization"), std::nullopt);
        EXPECT_EQ(logged_header(request, "cookie"), std::nullopt);
    }
}

// The answer would come after 8 seconds. A time between 4.9 and 7.5 seconds therefore shows that
// the client gave up by itself, with some slack for timers and a slow machine.
TEST_F(Discovery, EachRequestHasFiveSeconds) {
    fake_->script(json{{"path", "/nav_to.do"}, {"delay_ms", 8000}, {"body", "late"}});
    const auto started = std::chrono::steady_clock::now();
    auto found = discover_login_method(fake_->base_url(), kClock);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind(), CliError::Kind::Http);
    EXPECT_GE(took, std::chrono::milliseconds(4900));
    EXPECT_LT(took, std::chrono::milliseconds(7500));
}

// Bad instance text is refused before any connection is made, as the empty log confirms.
TEST_F(Discovery, InstanceTextErrorsSendNothing) {
    EXPECT_EQ(describe(discover_login_method("  ", kClock)),
              "error: Korvane instance cannot be empty");
    EXPECT_EQ(describe(discover_login_method("https://acme.example.com/path", kClock)),
              "error: Korvane instance must be an HTTP(S) origin without credentials, a path, "
              "query, or fragment");
    EXPECT_TRUE(fake_->requests().empty());
}

// Sends the requests of an https instance on the default port to the fake's own port, so that
// an origin written with ":443" can be compared with one without it.
class DefaultPortTransport : public api::Transport {
  public:
    // Takes over the real transport, which does the sending once the URL has been changed.
    DefaultPortTransport(std::unique_ptr<api::Transport> inner, std::uint16_t port)
        : inner_(std::move(inner)), port_(port) {}
    api::TransferResult perform(const api::TransferRequest& request,
                                const util::Wait& wait) override {
        api::TransferRequest moved = request;
        // The closing slash keeps URLs with an explicit port from matching; those are passed on
        // untouched.
        const std::string origin = "https://127.0.0.1/";
        if (moved.url.starts_with(origin)) {
            moved.url =
                fmt::format("https://127.0.0.1:{}/{}", port_, moved.url.substr(origin.size()));
        }
        return inner_->perform(moved, wait);
    }

  private:
    std::unique_ptr<api::Transport> inner_;
    std::uint16_t port_;
};

// Origins are compared by scheme, host and effective port, so a written default port makes no
// difference but a change of scheme does.
TEST(DiscoveryOverTls, PortFourFortyThreeWrittenOutIsTheSameOrigin) {
    FakeInstance fake(
        korvane::testing::FakeInstanceOptions{.incidents = std::nullopt, .tls = true});
    // Builds a new transport for each discovery, trusting the fake's own certificate authority.
    // EXPECT is used because ASSERT returns without a value and cannot stand in a lambda that
    // returns one.
    const auto transport = [&] {
        auto made = api::make_curl_transport(kClock, api::CurlTransportOptions{fake.ca_file()});
        EXPECT_TRUE(made);
        return std::make_shared<DefaultPortTransport>(std::move(*made), fake.port());
    };

    // The redirect counts as the same origin and is followed, which makes the second request.
    fake.script(redirect("https://127.0.0.1:443/login.do"));
    EXPECT_EQ(describe(discover_login_method("https://127.0.0.1", kClock, transport())),
              "NoSsoRedirect");
    EXPECT_EQ(fake.requests().size(), 2u);

    // Clears the two requests logged above, so that the next count starts from zero.
    fake.reset();
    fake.clear_log();
    // The host is the same but the scheme drops to http, which makes it another origin: it is
    // reported as external and not requested.
    fake.script(redirect("http://127.0.0.1/login.do"));
    EXPECT_EQ(describe(discover_login_method("https://127.0.0.1", kClock, transport())),
              "ExternalSso 127.0.0.1");
    EXPECT_EQ(fake.requests().size(), 1u);
}

}  // namespace
}  // namespace korvane::auth
