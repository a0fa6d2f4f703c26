/*
 * Runs browser sign-in and token refresh end to end against a fake instance on the loopback. A
 * sign-in listens on the callback port, prints the authorization URL and hands it to an opener;
 * the test's browser asks the fake for that URL and follows the redirect back to the port, after
 * which the code is exchanged for a credential. The refresh tests start from an expired profile
 * held both in memory and in a config file or keychain, and check what is sent, what is stored and
 * what stays untouched on failure. Each test reserves a port and starts from a reset fake, which
 * its suite shares. Signals are sent to the test process itself, so a test first waits until the
 * code under test is known to be listening for them.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "api/url.hpp"
#include "auth/loopback.hpp"
#include "auth/loopback_client.hpp"
#include "auth/oauth.hpp"
#include "auth/pkce.hpp"
#include "config/config_env.hpp"
#include "config/config_file.hpp"
#include "config/fake_secret_store.hpp"
#include "support/cli_error_print.hpp"
#include "support/fake_instance.hpp"
#include "support/reserved_port.hpp"
#include "support/temp_dir.hpp"
#include "support/test_run.hpp"

namespace korvane::auth {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeInstance;
using testing::logged_header;

/// One GET as a browser sends it; returns the whole response.
std::string browser_get(const api::Url& url) {
    // The port is dereferenced unchecked, so the URL must name one explicitly, as those of the
    // fake instance and the redirect do.
    auto fd = test::connect_loopback(*url.port());
    if (!fd) throw std::runtime_error("cannot reach " + url.href());
    std::string target = url.path();
    if (url.query()) target += "?" + *url.query();
    // `Connection: close` asks the server to end the connection after its reply, and that end is
    // what `read_to_end` waits for.
    test::send_text(fd.get(), "GET " + target + " HTTP/1.1\r\nHost: " + *url.host() +
                                  "\r\nConnection: close\r\n\r\n");
    return test::read_to_end(fd.get());
}

/// What a browser does with the authorization URL: asks the fake instance, then follows its
/// redirect to the receiver. Returns the receiver's reply.
std::string play_browser(const std::string& authorization_url) {
    const std::string answer = browser_get(*api::Url::parse(authorization_url));
    const auto at = answer.find("Location: ");
    // The answer is returned, not thrown, so it shows up in the caller's failed comparison of the
    // reply.
    if (at == std::string::npos) return "no redirect: " + answer;
    const auto end = answer.find("\r\n", at);
    // `Location: ` is 10 characters long, hence the offset of 10 and the same 10 taken off the
    // length. One redirect is followed, the one that leads to the receiver.
    return browser_get(*api::Url::parse(answer.substr(at + 10, end - at - 10)));
}

// One sign-in with its settings, its own run and its captured output. A test changes the fields
// first and then calls `run()`, which fills in `url` and `reply` through the opener.
struct Flow {
    Flow(FakeInstance& instance, std::string uri) : fake(instance), redirect_uri(std::move(uri)) {}

    FakeInstance& fake;
    std::string redirect_uri;
    std::string scope = "useraccount";
    std::optional<std::string> secret;
    std::string client_id = "korvane-cli";
    // Bounds the wait for the callback, so a sign-in whose browser never comes back fails the test
    // instead of hanging it.
    std::chrono::milliseconds limit = 10s;
    // When false, the opener records the URL but nobody visits it, so the sign-in is left waiting
    // for its callback.
    bool play = true;

    std::string url;  // what the opener was given
    // Left without a state when `play` is false, so it may be read only after a played run.
    // Destroying a future from `std::async` waits for its thread, so the browser cannot outlive
    // the flow.
    std::future<std::string> reply;

    testing::TestRun test_run;
    console::Streams& io = test_run.io;

    Result<config::StoredCredential> run() {
        OAuthSeams seams;
        seams.callback_timeout = limit;
        // The browser plays on a thread of its own because its second request is answered by the
        // sign-in itself. Played inline, the opener could block the very run that has to reply.
        seams.open_url = [this](const std::string& given) -> std::optional<std::string> {
            url = given;
            if (play) reply = std::async(std::launch::async, play_browser, given);
            return std::nullopt;
        };
        // The view points into the `secret` member, which outlives the call. An empty secret is
        // passed on as empty, distinct from none.
        auto secret_view = secret ? std::optional<std::string_view>(*secret) : std::nullopt;
        return oauth_login(test_run.context(), fake.base_url(), client_id, secret_view, scope,
                           redirect_uri, true, seams);
    }
};

// Picks the token requests out of a log that also holds the authorization page visits. An empty
// result is how the tests show that no code or refresh token was sent.
std::vector<json> token_requests(const FakeInstance& fake) {
    std::vector<json> found;
    for (auto& r : fake.requests()) {
        if (r["path"] == "/oauth_token.do") found.push_back(r);
    }
    return found;
}

// The map drops the order of the fields and keeps the last of any duplicates, so it serves to
// check values, not layout.
std::map<std::string, std::string> form_of(const std::string& body) {
    std::map<std::string, std::string> form;
    for (auto& [k, v] : api::form_urldecode(body)) form[k] = v;
    return form;
}

class OAuthLogin : public ::testing::Test {
  protected:
    // Also inherited by the two derived fixtures: gtest calls it for each suite, and as suites run
    // one after another, the one static pointer is enough for them.
    static void SetUpTestSuite() { instance = std::make_unique<FakeInstance>(); }
    static void TearDownTestSuite() { instance.reset(); }
    void SetUp() override {
        // Settings and log are both cleared, since a control or a request left by an earlier test
        // would change this one's outcome.
        fake.reset();
        fake.clear_log();
    }

    static inline std::unique_ptr<FakeInstance> instance;
    // Bound when the fixture object is constructed, which gtest does after `SetUpTestSuite`, so
    // `instance` is already set.
    FakeInstance& fake = *instance;
    std::string redirect() const {
        return "http://127.0.0.1:" + std::to_string(port) + "/callback";
    }
    // Another port, for a sign-in after one that used this one; with `ipv6_too` held on [::1]
    // as well.
    void take_another_port(bool ipv6_too = false) {
        // `port` is a copy of the reserved number and `redirect()` reads it, so the two must
        // change together.
        reserved = testing::ReservedPort(ipv6_too);
        port = reserved.number();
    }
    // Held for the test, so that nothing else takes it before the sign-in listens on it.
    testing::ReservedPort reserved;
    // Must stay declared after `reserved`, which its initializer reads.
    std::uint16_t port = reserved.number();
};

TEST_F(OAuthLogin, AuthorizesInTheBrowserAndExchangesTheCode) {
    struct Case {
        std::optional<std::string> secret;
        std::string client_id;
        // The Authorization header of the token request, or none when client_id is in the form.
        std::optional<std::string> basic;
    };
    // Registers two clients with the fake: one without a secret and one whose id and secret
    // contain characters that need encoding.
    fake.control("oauth", {{"clients", {{"korvane-cli", nullptr}, {"app id:1", "p@ss word"}}}});
    // In the last case `app id:1` is encoded as `app+id%3A1` and `p@ss word` as `p%40ss+word`.
    // Encoding the colon matters because Basic credentials are split at the first one, which would
    // otherwise cut the client id short.
    const Case cases[] = {
        {std::nullopt, "korvane-cli", std::nullopt},
        {"", "korvane-cli", std::nullopt},
        // Both parts are form-encoded before they are joined.
        {"p@ss word", "app id:1", "Basic YXBwK2lkJTNBMTpwJTQwc3Mrd29yZA=="},
    };
    for (const auto& c : cases) {
        fake.clear_log();
        Flow flow{fake, redirect()};
        flow.secret = c.secret;
        flow.client_id = c.client_id;
        constexpr std::int64_t kSignedInAt = 1'700'000'000;
        // The clock is fixed so that the expiry can be compared exactly.
        flow.test_run.clock.set_unix_seconds(kSignedInAt);
        auto credential = flow.run();
        ASSERT_TRUE(credential) << credential.error().display();
        // A future yields its value once, so the reply is kept for both the check and its message.
        // The browser gets its 200 from the receiver.
        const auto reply = flow.reply.get();
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;

        // The authorization URL: the instance's own endpoint, every parameter in order.
        auto url = api::Url::parse(flow.url);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->origin() + url->path(), fake.base_url() + "/oauth_auth.do");
        const auto query = url->query_pairs();
        // The names go into a vector because the map built below sorts them and would hide a wrong
        // order.
        std::vector<std::string> names;
        for (const auto& [name, value] : query) names.push_back(name);
        EXPECT_EQ(names,
                  (std::vector<std::string>{"response_type", "client_id", "state", "code_challenge",
                                            "code_challenge_method", "redirect_uri", "scope"}));
        std::map<std::string, std::string> params(query.begin(), query.end());
        EXPECT_EQ(params["response_type"], "code");
        EXPECT_EQ(params["client_id"], c.client_id);
        EXPECT_EQ(params["state"].size(), 22u);
        EXPECT_EQ(params["code_challenge_method"], "S256");
        EXPECT_EQ(params["redirect_uri"], redirect());
        EXPECT_EQ(params["scope"], "useraccount");
        // The whole output is compared, so a successful opening must add nothing after the block.
        EXPECT_EQ(flow.io.captured_stderr(),
                  "Authorize this CLI in your browser:\n\n  " + flow.url + "\n\n");

        // The token request: the code from the redirect and the verifier of the challenge.
        const auto tokens = token_requests(fake);
        ASSERT_EQ(tokens.size(), 1u);
        const auto form = form_of(tokens[0]["body"]);
        EXPECT_EQ(form.at("grant_type"), "authorization_code");
        EXPECT_TRUE(form.at("code").starts_with("code-")) << form.at("code");
        // Recomputing the challenge from the verifier that was sent ties the two requests
        // together: a verifier from another sign-in would not match.
        EXPECT_EQ(pkce_challenge(form.at("code_verifier")), params["code_challenge"]);
        EXPECT_EQ(form.at("redirect_uri"), redirect());
        EXPECT_EQ(logged_header(tokens[0], "Authorization"), c.basic);
        // The client identifies itself in exactly one place, the header or the form.
        EXPECT_EQ(form.contains("client_id"), !c.basic);
        if (!c.basic) {
            EXPECT_EQ(form.at("client_id"), c.client_id);
        }
        EXPECT_EQ(logged_header(tokens[0], "Accept"), "application/json");

        // The credential: the issued tokens, the expiry from expires_in, the secret as given.
        const auto& oauth = std::get<config::StoredCredential::OAuth>(credential->value);
        EXPECT_TRUE(oauth.access_token.starts_with("access-"));
        EXPECT_TRUE(oauth.refresh_token && oauth.refresh_token->starts_with("refresh-"));
        ASSERT_TRUE(oauth.expires_at);
        // The fake grants 1800 seconds, giving 1,700,001,800.
        EXPECT_EQ(*oauth.expires_at, kSignedInAt + 1800);
        // The request treats an empty secret like none, but the credential keeps the difference.
        EXPECT_EQ(oauth.client_secret, c.secret);
    }
}

TEST_F(OAuthLogin, ScopeWordsAndAMissingExpiry) {
    // The fake now grants neither a lifetime nor a refresh token. Both must end up as absent
    // fields in the credential and not fail the sign-in.
    fake.control("oauth", {{"expires_in", nullptr}, {"refresh_token", false}});
    // Blank scopes send no parameter. In the third case the run of spaces and the Unicode space
    // U+2003 both separate words, and each becomes one plain space.
    for (const auto& [scope, expected] :
         std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"", std::nullopt},
             {" \t ", std::nullopt},
             {"useraccount   admin\u2003x", "useraccount admin x"}}) {
        Flow flow{fake, redirect()};
        flow.scope = scope;
        auto credential = flow.run();
        ASSERT_TRUE(credential) << credential.error().display();
        flow.reply.wait();
        // Stays empty when the URL has no scope parameter, which tells a missing one from one sent
        // with an empty value.
        std::optional<std::string> sent;
        for (const auto& [name, value] : api::Url::parse(flow.url)->query_pairs()) {
            if (name == "scope") sent = value;
        }
        EXPECT_EQ(sent, expected) << scope;
        const auto& oauth = std::get<config::StoredCredential::OAuth>(credential->value);
        EXPECT_EQ(oauth.expires_at, std::nullopt);
        EXPECT_EQ(oauth.refresh_token, std::nullopt);
        take_another_port();
    }
}

TEST_F(OAuthLogin, RedirectUrisOutsideTheRulesAreRefusedBeforeAnythingIsBound) {
    // The test holds the port: a sign-in that tried to bind it would fail differently.
    auto held = CallbackListener::bind(port);
    ASSERT_TRUE(held);
    const std::string p = std::to_string(port);
    const std::string rule =
        "OAuth redirect URI must use http://127.0.0.1:<port>/path or localhost";
    const std::pair<std::string, std::string> cases[] = {
        {"https://127.0.0.1:" + p + "/callback", rule},
        {"http://127.0.0.1/callback", rule},
        {"http://127.0.0.1:80/callback", rule},
        {"http://[::1]:" + p + "/callback", rule},
        {"http://127.0.0.2:" + p + "/callback", rule},
        {"http://example.com:" + p + "/callback", rule},
        {"http://127.0.0.1:0/callback", rule},
        {"127.0.0.1:" + p, "invalid OAuth redirect URI: relative URL without a base"},
    };
    for (const auto& [uri, message] : cases) {
        Flow flow{fake, uri};
        auto result = flow.run();
        ASSERT_FALSE(result) << uri;
        EXPECT_EQ(result.error(), CliError::invalid_input(message)) << uri;
        // Nothing is printed for a refused URI, so the user is not shown a URL that could not
        // work.
        EXPECT_EQ(flow.io.captured_stderr(), "") << uri;
    }
    // A busy port fails at once, before the authorization block.
    Flow flow{fake, redirect()};
    // `held` is still listening here, so this valid URI gets as far as the bind and fails there.
    auto result = flow.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CliError::unexpected("failed to listen for OAuth callback on port " +
                                                   p + ": Address already in use (os error 98)"));
    EXPECT_EQ(flow.io.captured_stderr(), "");
    EXPECT_EQ(fake.requests(), std::vector<json>{});
}

TEST_F(OAuthLogin, LocalhostListensOnTheIpv4Loopback) {
    take_another_port(true);
    // The host name is matched without regard to case. The callback below carries no `x=1`, so the
    // query of the redirect URI is not required of the request; the path is what has to match.
    Flow flow{fake, "http://LocalHost:" + std::to_string(port) + "/cb?x=1"};
    flow.play = false;
    flow.limit = 2s;
    std::future<bool> reached;
    OAuthSeams seams;
    seams.callback_timeout = flow.limit;
    // This opener replaces the usual browser: it skips the fake and connects to the IPv4 loopback
    // directly, which succeeds only if the sign-in listens there.
    seams.open_url = [&](const std::string&) -> std::optional<std::string> {
        reached = std::async(std::launch::async, [this] {
            auto fd = test::connect_loopback(port);
            if (!fd) return false;
            // A denial is reported as such even though the callback brings no state. With no
            // description given, the error code itself ends up in the message.
            test::send_text(fd.get(), "GET /cb?error=access_denied HTTP/1.1\r\n\r\n");
            return test::read_to_end(fd.get()).starts_with("HTTP/1.1 400 Bad Request\r\n");
        });
        return std::nullopt;
    };
    auto result = oauth_login(flow.test_run.context(), fake.base_url(), "korvane-cli", std::nullopt,
                              "", flow.redirect_uri, true, seams);
    EXPECT_TRUE(reached.get());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CliError::auth("OAuth authorization was denied: access_denied"));
}

TEST_F(OAuthLogin, NoTokenRequestUnlessTheBrowserBringsBackTheState) {
    struct Case {
        json settings;
        CliError error;
    };
    // A forged state is rejected although the redirect is otherwise normal. In the denial, the
    // description takes the place of the code `access_denied` in the message.
    const Case cases[] = {
        {{{"state", "forged"}},
         CliError::auth("OAuth state mismatch; authorization was rejected for safety")},
        {{{"deny", "access_denied"}, {"deny_description", "User said no"}},
         CliError::auth("OAuth authorization was denied: User said no")},
    };
    for (const auto& c : cases) {
        // Undoes the previous case's control, so that a forged state does not carry over into the
        // denial.
        fake.reset();
        fake.clear_log();
        fake.control("oauth", c.settings);
        Flow flow{fake, redirect()};
        auto result = flow.run();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_TRUE(flow.reply.get().starts_with("HTTP/1.1 400 Bad Request\r\n"));
        // The rejection comes before the exchange: the code of a forged redirect never reaches the
        // token endpoint.
        EXPECT_EQ(token_requests(fake), std::vector<json>{});
        take_another_port();
    }
}

TEST_F(OAuthLogin, CtrlCEndsTheWaitWithThePortReleased) {
    Flow flow{fake, redirect()};
    flow.play = false;
    // Longer than the 10-second deadline below, so the sign-in cannot time out while the test is
    // still waiting for its output.
    flow.limit = 20s;
    // Runs on another thread so that this one is free to watch the output and raise the signal.
    auto signed_in = std::async(std::launch::async, [&] { return flow.run(); });
    // The block is written once Ctrl-C is watched for.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (flow.io.captured_stderr().find("\n\n  http") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(10ms);
    }
    // Sent any earlier, SIGINT would take its default action and end the whole test process.
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    auto result = signed_in.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().stop(), util::Stop::by_signal(SIGINT));
    // Binding succeeds only if the interrupted sign-in has closed its listener.
    EXPECT_TRUE(CallbackListener::bind(port));
    EXPECT_EQ(token_requests(fake), std::vector<json>{});
}

TEST_F(OAuthLogin, TheExchangeFailsWithTheServersError) {
    // Only the token endpoint is scripted, so the browser part still succeeds and the failure can
    // come from the exchange alone.
    fake.script({{"path", "/oauth_token.do"},
                 {"status", 400},
                 {"json", {{"error", "invalid_grant"}, {"error_description", "Code expired"}}}});
    Flow flow{fake, redirect()};
    auto result = flow.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CliError::auth("OAuth token exchange failed: Server returned error "
                                             "response: invalid_grant: Code expired"));
}

TEST_F(OAuthLogin, TheWaitEndsAfterItsLimit) {
    Flow flow{fake, redirect()};
    flow.play = false;
    flow.limit = 200ms;
    auto result = flow.run();
    ASSERT_FALSE(result);
    // The text is fixed and does not follow the 200 ms limit set here.
    EXPECT_EQ(result.error(), CliError::auth("OAuth authorization timed out after five minutes"));
    // The port is free again.
    EXPECT_TRUE(CallbackListener::bind(port));
}

// The refresh before a command, against a slow token endpoint.
class OAuthRefresh : public OAuthLogin {
  protected:
    void SetUp() override {
        OAuthLogin::SetUp();
        // Set in the process environment here; the tests set it in their run's own environment as
        // well, since the run's context is what the refresh is given.
        env_.set("KORVANE_CONFIG_DIR", dir_.path().string());
        // The fake did not hand out `r0` itself, so it is told of the token before a refresh
        // presents it.
        fake.control("oauth", {{"issue", {{"refresh_token", "r0"}}}});
        profile_.name = "work";
        profile_.instance = fake.base_url();
        profile_.auth_method = AuthMethod::OAuth;
        profile_.client_id = "korvane-cli";
        profile_.secret = "old";
        profile_.credential_source = std::string(config::credential_source::kConfigFile);
        // An expiry one second after the epoch makes the token long overdue.
        profile_.oauth = config::OAuthTokenState{1, "r0", std::nullopt};
        // The file repeats what `profile_` holds, so the two agree until a test makes them differ.
        write_profile("file", 1);
    }

    // The profile as config.toml keeps it, its credential the one `profile_` was resolved from
    // (with `expires_at`) when it is kept in the file.
    void write_profile(std::string_view store, std::int64_t expires_at,
                       std::string_view access = "old") const {
        std::string text = fmt::format(
            "[profiles.work]\ninstance = \"{}\"\nauth_type = \"oauth\"\ncredential_store = "
            "\"{}\"\nclient_id = \"korvane-cli\"\n",
            fake.base_url(), store);
        // For any other store the file holds just the profile, and the test puts the credential
        // where it wants it. The table is appended last because its header ends the list of the
        // profile's own keys.
        if (store == "file") {
            text += fmt::format(
                "\n[profiles.work.credential]\nkind = \"oauth\"\naccess_token = \"{}\"\n"
                "refresh_token = \"r0\"\nexpires_at = {}\n",
                access, expires_at);
        }
        testing::write_file(dir_ / "config.toml", text);
    }

    testing::TempDir dir_;
    config::test::ScopedEnv env_;
    config::ResolvedProfile profile_;
};

TEST_F(OAuthRefresh, CtrlCAbandonsTheRequestAndStoresNothing) {
    // The delay of 10 seconds keeps the request open, so the signal arrives in the middle of it.
    fake.script({{"path", "/oauth_token.do"}, {"delay_ms", 10000}, {"pass", true}});
    testing::TestRun run;
    run.env.set("KORVANE_CONFIG_DIR", dir_.path().string());
    // An owner above watches the stop signals already (as the workspace does): the refresh must
    // still hear them itself, and not only once its request has ended.
    auto outer = run.signals.watch_stops();
    ASSERT_TRUE(outer);
    auto refreshing = std::async(
        std::launch::async, [&] { return refresh_oauth_token_if_needed(profile_, run.context()); });
    // Waiting for the log entry proves that the request has reached the server. An earlier signal
    // could stop the refresh before it had sent anything.
    const auto asked = fake.wait_for(
        [](const json& entry) { return entry.value("path", "") == "/oauth_token.do"; }, 10s);
    ASSERT_TRUE(asked);
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    auto result = refreshing.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().stop(), util::Stop::by_signal(SIGINT));
    // The profile in memory and the file must both keep the old tokens, or a retry would start
    // from a half-made change.
    EXPECT_EQ(profile_.secret, "old");
    EXPECT_EQ(profile_.oauth->refresh_token, "r0");
    EXPECT_NE(testing::read_file(dir_ / "config.toml").find("access_token = \"old\""),
              std::string::npos);
    // The signal was the refresh's, not the owner's.
    EXPECT_EQ(outer->drain(), std::vector<int>{});
}

// Whether the token is due is the run's clock's to say, and the renewed token's expiry counts
// from it.
TEST_F(OAuthRefresh, TheRunsClockSaysWhenTheTokenIsDue) {
    constexpr std::int64_t kExpiry = 1'700'000'000;
    write_profile("file", kExpiry);
    // Kept equal to the stored expiry, so the clock alone decides between the two calls below.
    profile_.oauth->expires_at = kExpiry;
    testing::TestRun run;
    run.env.set("KORVANE_CONFIG_DIR", dir_.path().string());

    run.clock.set_unix_seconds(kExpiry - 61);
    auto early = refresh_oauth_token_if_needed(profile_, run.context());
    ASSERT_TRUE(early) << early.error().display();
    // A success holding false means that no refresh was made, which is not an error.
    EXPECT_FALSE(*early);
    EXPECT_EQ(profile_.secret, "old");
    EXPECT_EQ(token_requests(fake), std::vector<json>{});

    // One second later the token is due. Its new expiry is 1,700,000,000 - 60 + 1800 =
    // 1,700,001,740, counted from the time of the refresh and not from the old expiry.
    run.clock.set_unix_seconds(kExpiry - 60);
    auto due = refresh_oauth_token_if_needed(profile_, run.context());
    ASSERT_TRUE(due) << due.error().display();
    EXPECT_TRUE(*due);
    EXPECT_TRUE(profile_.secret.starts_with("access-")) << profile_.secret;
    EXPECT_EQ(profile_.oauth->expires_at, kExpiry - 60 + 1800);
    EXPECT_EQ(token_requests(fake).size(), 1u);
    // Read back from disk, because the profile in memory could be right while the stored one was
    // not.
    const auto stored = config::load_config(run.env).value().profiles.at("work").credential;
    ASSERT_TRUE(stored);
    EXPECT_EQ(std::get<config::StoredCredential::OAuth>(stored->value).expires_at,
              kExpiry - 60 + 1800);
}

// What is stored by the time a run holds the refresh lock decides, not what the run resolved:
// another run may have refreshed the token, or the profile may have been signed out.
TEST_F(OAuthRefresh, WhatIsStoredOnceItsTurnComesDecides) {
    constexpr std::int64_t kLater = 4'000'000'000;
    testing::TestRun run;
    run.env.set("KORVANE_CONFIG_DIR", dir_.path().string());

    // Only the file gets the new token, as if another run had refreshed it; `profile_` still holds
    // the expired one and so believes a refresh is due.
    write_profile("file", kLater, "fresh");
    auto taken = refresh_oauth_token_if_needed(profile_, run.context());
    ASSERT_TRUE(taken) << taken.error().display();
    EXPECT_FALSE(*taken) << "this run sent no token request";
    EXPECT_EQ(profile_.secret, "fresh");
    EXPECT_EQ(profile_.oauth, (config::OAuthTokenState{kLater, "r0", std::nullopt}));

    // The first half replaced the profile's tokens, so the expired ones are put back before the
    // next call.
    profile_.secret = "old";
    profile_.oauth = config::OAuthTokenState{1, "r0", std::nullopt};
    // The rewritten file has no credential table. The profile in memory still holds `r0`, yet it
    // must not be spent once the stored credential is gone.
    testing::write_file(dir_ / "config.toml",
                        fmt::format("[profiles.work]\ninstance = \"{}\"\ncredential_store = "
                                    "\"file\"\n",
                                    fake.base_url()));
    auto signed_out = refresh_oauth_token_if_needed(profile_, run.context());
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error(),
              CliError::auth("OAuth token expired and no refresh token is available; run "
                             "`korvane auth login`"));
    EXPECT_EQ(profile_.secret, "old");
    // The log is not cleared in between, so this covers both halves.
    EXPECT_EQ(token_requests(fake), std::vector<json>{});
}

// A keychain that takes `writes` stores and then refuses, as a locked collection does.
class RefusingStore final : public config::test::FakeSecretStore {
  public:
    explicit RefusingStore(int writes) : writes_(writes) {}
    config::keychain::KeyResult<void> store(const util::Wait& wait, std::string_view service,
                                            std::string_view account,
                                            std::string_view secret) override {
        // The count is compared before it is lowered: with 1, the first call sees 1 and stores,
        // and the second sees 0 and is refused. A refusal returns before the base class is
        // reached, so the items keep their old value.
        if (writes_-- <= 0) {
            return std::unexpected(config::keychain::Error::platform_failure(
                "Cannot create an item in a locked collection"));
        }
        return FakeSecretStore::store(wait, service, account, secret);
    }

  private:
    int writes_;
};

// A keychain can reserve nothing: the entry is written back unchanged before the request, so a
// store that refuses writes fails the run with the refresh token unspent. One that refuses only
// the new tokens fails after the request, and the error says what that means for the profile.
TEST_F(OAuthRefresh, AKeychainThatRefusesTheNewTokens) {
    // Must be exactly the text the code itself writes for this credential, key order and null
    // included: when one write is allowed, the entry has been written back by the time it is
    // compared with this string.
    const std::string stored =
        R"({"kind":"oauth","access_token":"old","refresh_token":"r0","expires_at":1,)"
        R"("client_secret":null})";
    const std::string refused =
        "failed to store OS-keychain credential: Platform failure: Cannot create an item in a "
        "locked collection";
    struct Case {
        int writes;
        CliError error;
        std::size_t requests;
    } cases[] = {
        {0, CliError::invalid_input(refused), 0},
        {1,
         CliError::invalid_input(refused +
                                 ". New OAuth tokens were issued but could not be stored, so "
                                 "profile 'work' must sign in again. Run `korvane auth login`."),
         1},
    };
    // Leaves the credential out of the file, so the entry placed in the store below is the only
    // stored copy.
    write_profile("keyring", 1);
    profile_.credential_source = std::string(config::credential_source::kOsKeychain);
    for (const auto& c : cases) {
        fake.clear_log();
        auto store = std::make_shared<RefusingStore>(c.writes);
        store->items[{"korvane-cli", "profile:work"}] = stored;
        testing::TestRun run;
        run.env.set("KORVANE_CONFIG_DIR", dir_.path().string());
        // The test keeps its own pointer to the store, so the entry can be inspected after the
        // run.
        run.secrets = std::make_unique<config::keychain::Keychain>(store);
        auto result = refresh_oauth_token_if_needed(profile_, run.context());
        ASSERT_FALSE(result) << c.writes;
        EXPECT_EQ(result.error(), c.error) << c.writes;
        EXPECT_EQ(token_requests(fake).size(), c.requests) << c.writes;
        // Even when new tokens were issued, the profile in memory does not take them on, because
        // they could not be stored.
        EXPECT_EQ(profile_.secret, "old") << c.writes;
        EXPECT_EQ(store->secret_of("work"), stored) << c.writes;
    }
}

// The desktop opener, replaced by a script on PATH.
class DesktopOpener : public OAuthLogin {
  protected:
    void SetUp() override {
        OAuthLogin::SetUp();
        // PATH names just the temporary directory, so the machine's own opener is not found, and
        // removing the script gives the case of a missing program.
        path_.set("PATH", bin_.path().string());
    }
    void opener(const std::string& body) {
        const auto script = bin_ / "xdg-open";
        // The script is started as a program, so it needs the interpreter line and, below,
        // permission to execute.
        testing::write_file(script, "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
    Result<config::StoredCredential> login(testing::TestRun& run, bool open_browser,
                                           std::chrono::milliseconds limit) {
        // `open_url` is left unset, unlike in `Flow`, so the built-in opener runs and looks for
        // `xdg-open`.
        OAuthSeams seams;
        seams.callback_timeout = limit;
        return oauth_login(run.context(), fake.base_url(), "korvane-cli", std::nullopt,
                           "useraccount", redirect(), open_browser, seams);
    }
    std::string file(const std::string& name) const { return (bin_ / name).string(); }

    testing::TempDir bin_;
    config::test::ScopedEnv path_;
};

TEST_F(DesktopOpener, FailuresAreReportedAndTheSignInGoesOn) {
    struct Case {
        std::optional<std::string> script;
        bool open_browser;
        std::string reported;
    };
    // In the last case the script would leave a file named `ran`. Its absence shows that nothing
    // was launched when opening was not asked for.
    const Case cases[] = {
        {"exit 3", true,
         "Could not open the browser automatically: xdg-open exited with status 3\n"},
        {std::nullopt, true,
         "Could not open the browser automatically: xdg-open: No such file or directory (os "
         "error 2)\n"},
        {"echo opened > '" + file("ran") + "'", false, ""},
    };
    for (const auto& c : cases) {
        // Clears the script of the case before, so an entry without one really finds no opener.
        std::filesystem::remove(bin_ / "xdg-open");
        if (c.script) opener(*c.script);
        // The opener gets the test's environment, whose PATH finds it.
        testing::TestRun run;
        run.env = util::Environment::from_entries(environ);
        console::Streams& io = run.io;
        // Nobody visits the URL, so each case ends by timing out. That the error is the timeout
        // shows that a failed opener did not end the sign-in.
        auto result = login(run, c.open_browser, 2s);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(),
                  CliError::auth("OAuth authorization timed out after five minutes"));
        const auto err = io.captured_stderr();
        EXPECT_TRUE(err.starts_with("Authorize this CLI in your browser:\n\n  http://")) << err;
        // With an empty report this requires the output to stop right after the authorization
        // block.
        EXPECT_TRUE(err.ends_with("\n\n" + c.reported)) << err;
        EXPECT_FALSE(std::filesystem::exists(bin_ / "ran"));
        take_another_port();
    }
}

TEST_F(DesktopOpener, IsNotWaitedForAndEndsWithTheSignIn) {
    // An opener that stays, as one that runs the browser in the foreground does.
    opener("echo $$ > '" + file("pid") + "'; echo \"$1\" > '" + file("url") + "'; exec sleep 60");
    testing::TestRun run;
    run.env = util::Environment::from_entries(environ);
    console::Streams& io = run.io;
    auto signed_in = std::async(std::launch::async, [&] { return login(run, true, 20s); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The opener writes its pid first: the URL file may not be there yet when the pid is.
    while (!std::filesystem::exists(bin_ / "pid") || !std::filesystem::exists(bin_ / "url") ||
           testing::read_file(bin_ / "url").empty()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(10ms);
    }
    std::string url = testing::read_file(bin_ / "url");
    // Removes the newline that `echo` adds.
    url.pop_back();
    // The URL the opener got as its one argument is the one shown.
    EXPECT_NE(io.captured_stderr().find("\n  " + url + "\n"), std::string::npos);
    // The test visits the URL itself, and that callback lets the waiting sign-in finish.
    EXPECT_TRUE(play_browser(url).starts_with("HTTP/1.1 200 OK\r\n"));
    auto result = signed_in.get();
    ASSERT_TRUE(result) << result.error().display();
    const pid_t pid = std::stoi(testing::read_file(bin_ / "pid"));
    // Signal 0 delivers nothing and only asks whether the process exists. An exited child that
    // nobody had waited for would still count as existing, so the opener must have been reaped
    // too.
    EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
}  // namespace korvane::auth
