// The Chromium and Firefox paths against scripted stand-in browsers (tests/support/
// fake_browser.py) and the fake instance: the stages, the protocol faults, the time-outs, and
// that the browser and its profile never outlive a sign-in.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "browser/browser_harness.hpp"
#include "browser/chromium.hpp"
#include "browser/firefox.hpp"
#include "browser/sign_in_wait.hpp"
#include "support/cli_error_print.hpp"
#include "support/fake_instance_suite.hpp"
#include "util/signals.hpp"

namespace korvane {
// Lets a failed comparison show the cookie and token, or the error, in readable form. It stands in
// a named namespace instead of the unnamed one below so that gtest can find it by
// argument-dependent lookup.
inline void PrintTo(const Result<browser::BrowserSession>& result, std::ostream* out) {
    if (result) {
        *out << "BrowserSession(" << result->cookie << ", " << result->user_token << ")";
    } else {
        PrintTo(result.error(), out);
    }
}
}  // namespace korvane

namespace korvane::browser {
namespace {

namespace fs = std::filesystem;
using korvane::testing::FakeInstance;
using nlohmann::json;
using test::BrowserSandbox;
using Kind = BrowserStage::Kind;

const std::string kBrowsers = std::string(KORVANE_TEST_SUPPORT_DIR) + "/browsers/";

// Quick polls; the limits are the real ones unless a test shortens them.
SignInTiming quick(std::chrono::seconds limit = std::chrono::seconds(300),
                   std::chrono::seconds channel_limit = std::chrono::seconds(20)) {
    // The values are positional, so a change to the field order of SignInTiming has to be followed
    // here. The poll interval comes first, then the limit of the whole sign-in, and the channel's
    // own limit is last.
    return SignInTiming{std::chrono::milliseconds(50), limit, std::chrono::milliseconds(200),
                        channel_limit};
}

// A browser that exits right after a poll has ended by the next one only if the wait between
// them is long enough on a loaded machine: such scenarios get the real interval.
SignInTiming between_polls(const json& scenario) {
    // The interval decides which error is seen. With 750 ms the ended process is noticed at the
    // next poll and reported with its exit status; with 50 ms the poll could still find it running
    // and fail on the closed channel instead.
    SignInTiming timing = quick();
    if (scenario.contains("exit_after_polls"))
        timing.poll_interval = std::chrono::milliseconds(750);
    return timing;
}

class StandInBrowser : public korvane::testing::FakeInstanceSuite {
  protected:
    void SetUp() override {
        FakeInstanceSuite::SetUp();
        sandbox_.env().set("FAKE_BROWSER_SCENARIO", (dir_ / "scenario.json").string());
        sandbox_.env().set("FAKE_BROWSER_LOG", (dir_ / "browser.log").string());
        // Planted so that the check for KORVANE_ names in the browser's environment has something
        // to catch.
        sandbox_.env().set("KORVANE_PASSWORD", "never-for-the-browser");
    }

    void scenario(const json& s) { korvane::testing::write_file(dir_ / "scenario.json", s.dump()); }

    // The browser is gone when this returns, so its process group has to be noted while it runs.
    // Each stage asks for the group until a non-zero one is found, and the reset lets a repeated
    // call track its own browser. The stages are not reset: they pile up over several calls, so
    // tests that compare them sign in once.
    Result<BrowserSession> sign_in(const std::string& browser, const SignInTiming& timing) {
        group_ = 0;
        StageReporter reporter{[this](const BrowserStage& s) {
                                   stages_.push_back(s);
                                   if (group_ == 0) group_ = test::browser_group();
                               },
                               {}};
        const SignInWaits waits(sandbox_.run().waiter, stop_);
        return native_sign_in(sandbox_.env(), fake_->base_url(), kBrowsers + browser, reporter,
                              waits, timing);
    }

    // The stand-in's log: its start, the commands it received.
    std::vector<json> log() const {
        // The log holds one JSON value per line. If the file does not exist, the stream fails to
        // open, the loop does not run and the list is empty. A line that is not complete JSON
        // makes parse() throw.
        std::vector<json> entries;
        std::ifstream file(dir_ / "browser.log");
        for (std::string line; std::getline(file, line);) entries.push_back(json::parse(line));
        return entries;
    }
    // Takes the first start entry, or gives an empty object if the browser logged none.
    json started() const {
        for (const auto& e : log()) {
            if (e.contains("start")) return e["start"];
        }
        return json::object();
    }
    // Keeps the whole messages in the order received, so that tests can check ids, parameters and
    // session ids by position.
    std::vector<json> commands() const {
        std::vector<json> out;
        for (const auto& e : log()) {
            if (e.contains("command")) out.push_back(e["command"]);
        }
        return out;
    }
    std::vector<std::string> methods() const {
        std::vector<std::string> out;
        for (const auto& c : commands()) out.push_back(c["method"]);
        return out;
    }
    // Valid only after a sign-in, which sets group_. The optional path names a further directory
    // to check, for a profile that was made outside the sandbox's temporary directory.
    void expect_nothing_left(const std::optional<fs::path>& also = {}) {
        sandbox_.expect_nothing_left(group_, also);
    }

    std::string instance_url(std::string_view path = "/nav_to.do") const {
        return fake_->base_url() + std::string(path);
    }

    // Made before the sandbox moves TMPDIR, so that it is not counted as left behind there.
    korvane::testing::TempDir dir_;
    BrowserSandbox sandbox_;
    // Stops nothing: the tests of stops make their own.
    SignInStop stop_;
    std::vector<BrowserStage> stages_;
    // Process group of the browser started last; 0 until a stage report finds one.
    pid_t group_ = 0;
};

// The defaults describe a cookie of the local fake instance. The fields in `extra` replace them
// one by one, so {{"secure", true}} changes that flag and keeps the rest.
json cdp_cookie(std::string name, std::string value, json extra = json::object()) {
    json c = {{"name", name},  {"value", value},  {"domain", "127.0.0.1"}, {"path", "/"},
              {"expires", -1}, {"secure", false}, {"httpOnly", true}};
    c.update(extra);
    return c;
}

// The default id is the one the attach command is expected to name.
json page(const std::string& url, const std::string& id = "T-page") {
    return {{"type", "page"}, {"targetId", id}, {"url", url}};
}

TEST_F(StandInBrowser, ChromiumPathFromBlankPageToValidatedSession) {
    // Three looks: a blank page, the instance page with cookies but no token, and the page with
    // both. In the second look a service worker with an instance address comes before the page,
    // and the sign-in must pass over it. The resulting session is built from the third look, the
    // first to have glide_user_route.
    scenario(
        {{"steps",
          {{{"targets", {page("about:blank", "T-blank")}}},
           {{"targets",
             {{{"type", "service_worker"}, {"targetId", "T-sw"}, {"url", instance_url("/sw.js")}},
              page(instance_url())}},
            {"cookies",
             {cdp_cookie("JSESSIONID", "s1"), cdp_cookie("secure_only", "x", {{"secure", true}}),
              cdp_cookie("elsewhere", "x", {{"domain", "login.example.net"}})}}},
           {{"targets", {page(instance_url())}},
            {"cookies", {cdp_cookie("JSESSIONID", "s1"), cdp_cookie("glide_user_route", "r1")}},
            {"token", "tok-1"}}}}});
    auto session = sign_in("fake-chromium", quick());
    ASSERT_TRUE(session) << session.error().display();
    EXPECT_EQ(*session, (BrowserSession{"JSESSIONID=s1; glide_user_route=r1", "tok-1"}));

    // The second and the third look both find the page and its cookies, yet each stage appears
    // once: a stage is reported when it is first reached, not at every poll.
    EXPECT_EQ(
        stages_,
        (std::vector<BrowserStage>{
            Kind::StartingPrivateBrowser, Kind::PrivateBrowserOpened, Kind::WaitingBrowserChannel,
            Kind::BrowserChannelReady, Kind::WaitingInstancePage, Kind::InstancePageDetected,
            Kind::ReadingSessionCookies, Kind::SessionCookiesDetected, Kind::ReadingUserToken,
            Kind::UserTokenDetected, Kind::ValidatingSession, Kind::SessionValidated}));

    const json start = started();
    // The profile's name differs from run to run, so the expected arguments are built from the
    // directory the browser logged. Its prefix and its parent are then checked separately.
    const std::string profile = start["tmpdir"];
    EXPECT_EQ(
        start["argv"],
        (json{kBrowsers + "fake-chromium", "--remote-debugging-pipe", "--user-data-dir=" + profile,
              "--no-first-run", "--no-default-browser-check", "--disable-sync", "--incognito",
              "--new-window", fake_->base_url() + "/nav_to.do?uri=incident_list.do"}));
    EXPECT_TRUE(fs::path(profile).filename().string().starts_with(".tmp"));
    EXPECT_EQ(fs::path(profile).parent_path(), sandbox_.tmp());
    for (const auto& key : start["env_keys"]) {
        EXPECT_FALSE(key.get<std::string>().starts_with("KORVANE_")) << key;
    }
    // The pipe at 3 and 4, the standard streams, and the descriptor that listed them.
    EXPECT_EQ(start["fds"], (json{0, 1, 2, 3, 4, 5}));
    // The browser leads its own process group, so the group's id also covers helpers it starts,
    // and signalling the group does not hit the test.
    EXPECT_EQ(start["pgid"], start["pid"]);

    EXPECT_EQ(methods(), (std::vector<std::string>{
                             "Target.getTargets",                           // blank page
                             "Target.getTargets", "Target.attachToTarget",  // no token
                             "Network.getCookies", "Runtime.evaluate", "Target.detachFromTarget",
                             "Target.getTargets", "Target.attachToTarget", "Network.getCookies",
                             "Runtime.evaluate", "Target.detachFromTarget"}));
    const auto sent = commands();
    // Ids start at 1 and rise by one over the whole channel; they do not start again for a newly
    // attached page.
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i]["id"], i + 1);
    // Positions 2 to 5 are the second look: attach, cookies, evaluation, detach. The commands
    // meant for the page carry the session id beside their parameters. Detaching is addressed to
    // the browser itself, so there the id is a parameter and the top level must not have one.
    EXPECT_EQ(sent[2]["params"], (json{{"flatten", true}, {"targetId", "T-page"}}));
    EXPECT_EQ(sent[3]["params"], (json{{"urls", {fake_->base_url() + "/api/now/"}}}));
    EXPECT_EQ(sent[3]["sessionId"], "S-3");
    EXPECT_EQ(sent[4]["params"]["returnByValue"], true);
    EXPECT_EQ(sent[4]["params"]["expression"], std::string(USER_TOKEN_EXPRESSION));
    EXPECT_EQ(sent[5]["params"], (json{{"sessionId", "S-3"}}));
    EXPECT_FALSE(sent[5].contains("sessionId"));
    expect_nothing_left();
}

TEST_F(StandInBrowser, ChromiumPathThroughPendingValidations) {
    // Each rule answers once, so the validations see 401, then 302, then the instance's regular
    // answer. A pending outcome has to lead back to waiting, not end the sign-in.
    fake_->script({{{"path", "/api/now/table/sys_user"}, {"status", 401}, {"times", 1}},
                   {{"path", "/api/now/table/sys_user"},
                    {"status", 302},
                    {"redirect", "/login.do"},
                    {"times", 1}}});
    scenario({{"split_replies", true},
              {"event_before_reply", true},
              {"steps",
               {{{"targets", {page(instance_url())}},
                 {"cookies", {cdp_cookie("JSESSIONID", "s1")}},
                 {"token", "tok-1"}}}}});
    auto session = sign_in("fake-chromium", quick());
    ASSERT_TRUE(session) << session.error().display();
    std::vector<std::string> validation;
    for (const auto& stage : stages_) {
        // The description is compared instead of the kind because both reports have the same kind
        // and differ only in the HTTP status they carry.
        if (stage.kind() == Kind::ValidationHttp) validation.push_back(stage.description());
    }
    EXPECT_EQ(validation, (std::vector<std::string>{
                              "Table API validation returned HTTP 401; continuing to wait",
                              "Table API validation returned HTTP 302; continuing to wait"}));
    EXPECT_EQ(stages_.back(), BrowserStage(Kind::SessionValidated));
    expect_nothing_left();
}

TEST_F(StandInBrowser, ChromiumPathFailures) {
    // A look that is enough for a complete sign-in, so where a row uses it, the failure comes from
    // the fault that the row adds.
    const json ready = {{"targets", {page(instance_url())}},
                        {"cookies", {cdp_cookie("JSESSIONID", "s1")}},
                        {"token", "tok-1"}};
    struct Row {
        const char* what;
        std::string browser;
        json scenario;
        // Rules for the fake instance; an empty array leaves its regular answers in place.
        json rules;
        CliError error;
    };
    // The first two rows separate two ways of losing the browser. A process found ended between
    // polls is reported with its exit status, while one that goes away during a command shows up
    // as a closed channel. The last two rows get as far as validation and pass its error on
    // without change.
    const Row rows[] = {
        {"the browser exits between polls",
         "fake-chromium",
         {{"exit_after_polls", 1}, {"steps", {{{"targets", json::array()}}}}},
         json::array(),
         CliError::unexpected(
             "browser closed before Korvane sign-in completed (exited with status 3)")},
        {"the browser exits while a command waits",
         "fake-chromium",
         {{"exit_after_commands", 2}, {"steps", {ready}}},
         json::array(),
         CliError::unexpected("browser closed its sign-in channel")},
        {"an unknown command",
         "fake-chromium",
         {{"unknown", {"Network.getCookies"}}, {"steps", {ready}}},
         json::array(),
         CliError::unexpected(
             "this browser version does not support `Network.getCookies`, which browser sign-in "
             "needs; update the browser or set KORVANE_BROWSER to another installed browser")},
        {"an attach without a session",
         "fake-msedge",
         {{"attach_without_session", true}, {"steps", {ready}}},
         json::array(),
         CliError::unexpected("browser did not open the private Korvane page session")},
        {"a signed-in account without Table API access",
         "fake-chromium",
         {{"steps", {ready}}},
         {{{"path", "/api/now/table/sys_user"},
           {"status", 403},
           {"headers", json::array({json::array({"X-Is-Logged-In", "TRUE"})})}}},
         CliError::auth("browser sign-in succeeded, but this account is not allowed to use the "
                        "Korvane Table API")},
        {"the instance fails",
         "fake-chromium",
         {{"steps", {ready}}},
         {{{"path", "/api/now/table/sys_user"}, {"status", 500}}},
         CliError::unexpected("browser-session validation returned HTTP 500")},
    };
    for (const auto& row : rows) {
        // The 403 and 500 rules have no `times`, so without the reset the first could still answer
        // in the row after it.
        fake_->reset();
        fake_->script(row.rules);
        fs::remove(dir_ / "browser.log");
        scenario(row.scenario);
        EXPECT_EQ(sign_in(row.browser, between_polls(row.scenario)), fail(row.error)) << row.what;
        // Position 6 holds the switch for a private window, after the program and five common
        // arguments. It depends on the browser: Edge spells it differently from Chromium.
        EXPECT_EQ(started()["argv"][6],
                  row.browser == "fake-msedge" ? "--inprivate" : "--incognito");
        expect_nothing_left();
    }
}

// The awaited step only moves forward: after a poll that saw cookies, a later poll that sees no
// page still times out waiting for the token. A browser that ignores SIGTERM, and a helper of
// it, are killed and reaped all the same.
TEST_F(StandInBrowser, ChromiumTimeOutNamesTheFurthestStep) {
    // The first look finds cookies but no token, which moves the awaited step on to the token. The
    // blank page of the second look must not move it back to waiting for a page.
    scenario(
        {{"ignore_sigterm", true},
         {"steps",
          {{{"targets", {page(instance_url())}}, {"cookies", {cdp_cookie("JSESSIONID", "s1")}}},
           {{"targets", {page("about:blank", "T-blank")}}}}}});
    EXPECT_EQ(sign_in("fake-chromium", quick(std::chrono::seconds(1))),
              fail(sign_in_timeout_error("the Korvane user token (`g_ck` or `sysparm_ck`)")));
    int reported_cookies = 0;
    // Adds 1 for each matching stage, since a bool converts to 0 or 1. The sum shows that the
    // cookies were announced once, however many polls fitted into the second.
    for (const auto& stage : stages_)
        reported_cookies += stage.kind() == Kind::SessionCookiesDetected;
    EXPECT_EQ(reported_cookies, 1);
    expect_nothing_left();
}

// Unlike the Chromium form, the value is itself an object that names its type, so the caller
// passes text(...) or a base64 object. A null in `extra` removes a default field: {{"path",
// nullptr}} gives a cookie without any path. No expiry is set unless `extra` adds one.
json bidi_cookie(std::string name, json value, json extra = json::object()) {
    json c = {{"name", name},     {"value", value},  {"domain", "127.0.0.1"}, {"path", "/"},
              {"httpOnly", true}, {"secure", false}, {"sameSite", "lax"},     {"size", 10}};
    c.update(extra);
    // erase() invalidates the iterator it is given and returns the next one, so the loop steps on
    // only when nothing was removed.
    for (auto it = c.begin(); it != c.end();) {
        it = it->is_null() ? c.erase(it) : std::next(it);
    }
    return c;
}

json text(std::string value) { return {{"type", "string"}, {"value", value}}; }

// A top-level browsing context without child frames, as an entry of the tree that the browser
// reports.
json context(const std::string& url, const std::string& id = "C-1") {
    return {{"context", id}, {"url", url}, {"children", json::array()}};
}

TEST_F(StandInBrowser, FirefoxPathWithALateServerFile) {
    // The server file first appears without a port, and the port follows 600 ms later, so an
    // incomplete file has to be read again instead of ending the sign-in. The first look then
    // shows just the identity provider's page on another host, and the second adds the instance's
    // page. Of its four cookies two remain: the base64 value and the secure-only cookie are left
    // out, while a cookie lacking path and expiry is kept.
    scenario(
        {{"event_before_reply", true},
         {"server_file",
          {{{"after_ms", 300}, {"content", R"({"ws_host": "127.0.0.1"})"}},
           {{"after_ms", 900}, {"content", R"({"ws_host": "127.0.0.1", "ws_port": {port}})"}}}},
         {"steps",
          {{{"contexts", {context("http://localhost:1/idp/authorize", "C-idp")}}},
           {{"contexts",
             {context("http://localhost:1/idp/authorize", "C-idp"),
              context(instance_url(), "C-1")}},
            {"cookies",
             {bidi_cookie("JSESSIONID", text("s1"), {{"expiry", 4102444800}}),
              bidi_cookie("no_path_no_expiry", text("v"), {{"path", nullptr}}),
              bidi_cookie("binary", {{"type", "base64"}, {"value", "AAEC"}}),
              bidi_cookie("secure_only", text("x"), {{"secure", true}})}},
            {"token", "tok-ff"}}}}});
    auto session = sign_in("fake-firefox", quick());
    ASSERT_TRUE(session) << session.error().display();
    EXPECT_EQ(*session, (BrowserSession{"JSESSIONID=s1; no_path_no_expiry=v", "tok-ff"}));
    EXPECT_EQ(stages_.front(), BrowserStage(Kind::StartingThrowawayProfile));
    EXPECT_EQ(stages_[1], BrowserStage(Kind::ProfileOpened));

    const json start = started();
    // Position 3 is the argument after --profile. The directory's name varies between runs, so it
    // is read from the log and its parent and prefix are checked below.
    const std::string profile = start["argv"][3];
    EXPECT_EQ(start["argv"],
              (json{kBrowsers + "fake-firefox", "--remote-debugging-port=0", "--profile", profile,
                    "--no-remote", fake_->base_url() + "/nav_to.do?uri=incident_list.do"}));
    EXPECT_EQ(fs::path(profile).parent_path(), sandbox_.tmp());
    EXPECT_TRUE(fs::path(profile).filename().string().starts_with("korvane-cli-browser-"));
    EXPECT_EQ(start["user_js"], std::string(FIREFOX_USER_PREFERENCES));
    // The comparison above cannot notice an edit to the constant, since both sides would change
    // together. The fixed length does notice one that adds or removes characters, and has to be
    // updated with it.
    EXPECT_EQ(FIREFOX_USER_PREFERENCES.size(), 389u);

    // The WebDriver session is opened once for all polls. Looking at the identity provider's page
    // costs one command, because cookies and token are requested only when an instance page is
    // there. There is no attach or detach as in Chromium: the later commands name the context
    // instead.
    EXPECT_EQ(methods(), (std::vector<std::string>{"session.new",
                                                   "browsingContext.getTree",  // identity provider
                                                   "browsingContext.getTree", "storage.getCookies",
                                                   "script.evaluate", "browser.close"}));
    const auto sent = commands();
    EXPECT_EQ(sent[0], (json{{"id", 1},
                             {"method", "session.new"},
                             {"params", {{"capabilities", json::object()}}}}));
    // The cookies are asked for by the partition of the instance's context, C-1, not by that of
    // the identity provider's page.
    EXPECT_EQ(sent[3]["params"], (json{{"partition", {{"context", "C-1"}, {"type", "context"}}}}));
    EXPECT_EQ(sent[4]["params"], (json{{"awaitPromise", true},
                                       {"expression", std::string(USER_TOKEN_EXPRESSION)},
                                       {"resultOwnership", "none"},
                                       {"target", {{"context", "C-1"}}}}));
    for (const auto& e : log()) {
        if (!e.contains("handshake")) continue;
        EXPECT_EQ(e["handshake"]["path"], "/session");
        EXPECT_FALSE(e["handshake"]["headers"].contains("origin"));
    }
    expect_nothing_left();
}

TEST_F(StandInBrowser, FirefoxChannelThatNeverOpens) {
    const CliError unavailable = CliError::unexpected(
        "Firefox started but its WebDriver BiDi sign-in channel did not become available; update "
        "Firefox or set KORVANE_BROWSER to Chrome, Edge, or Chromium");
    // The ports are one above 65535, one given as a string and one below zero; the fourth text
    // lacks its closing brace, and in the last row nothing listens. All of them must end in the
    // same advice to the user.
    const json rows[] = {
        {{"server_file", {{{"content", R"({"ws_port": 70000})"}}}}},
        {{"server_file", {{{"content", R"({"ws_port": "{port}"})"}}}}},
        {{"server_file", {{{"content", R"({"ws_port": -1})"}}}}},
        {{"server_file", {{{"content", R"({"ws_port": {port})"}}}}},
        {{"listen", false}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.dump());
        fs::remove(dir_ / "browser.log");
        scenario(row);
        // The whole sign-in may take 300 seconds here, so a prompt failure can only come from the
        // channel's own limit of one second.
        EXPECT_EQ(
            sign_in("fake-firefox", quick(std::chrono::seconds(300), std::chrono::seconds(1))),
            fail(unavailable))
            << row;
        // No channel means no command, not even session.new, and also no browser.close.
        EXPECT_TRUE(commands().empty());
        expect_nothing_left();
    }
}

// The command lists matter here because they show when browser.close is sent. It follows an error
// reply while the session is open, but not when session.new was refused, as there is no session to
// end, nor when the browser has already gone.
TEST_F(StandInBrowser, FirefoxPathFailures) {
    const json ready = {{"contexts", {context(instance_url())}},
                        {"cookies", {bidi_cookie("JSESSIONID", text("s1"))}},
                        {"token", "tok"}};
    struct Row {
        const char* what;
        json scenario;
        CliError error;
        std::vector<std::string> methods;
    };
    const Row rows[] = {
        {"an unknown command",
         {{"unknown", {"storage.getCookies"}}, {"steps", {ready}}},
         CliError::unexpected(
             "this browser version does not support `storage.getCookies`, which browser sign-in "
             "needs; update the browser or set KORVANE_BROWSER to another installed browser"),
         {"session.new", "browsingContext.getTree", "storage.getCookies", "browser.close"}},
        {"an error reply",
         {{"errors", {{"browsingContext.getTree", "no such frame"}}}, {"steps", {ready}}},
         CliError::unexpected(R"(browser rejected the session query: "no such frame": m)"),
         {"session.new", "browsingContext.getTree", "browser.close"}},
        {"session.new refused, so nothing is closed",
         {{"errors", {{"session.new", "session not created"}}}},
         CliError::unexpected(R"(browser rejected the session query: "session not created": m)"),
         {"session.new"}},
        {"Firefox exits between polls",
         {{"exit_after_polls", 1}, {"steps", {{{"contexts", json::array()}}}}},
         CliError::unexpected(
             "browser closed before Korvane sign-in completed (exited with status 3)"),
         {"session.new", "browsingContext.getTree"}},
        {"Firefox exits while a command waits",
         {{"exit_after_commands", 3}, {"steps", {ready}}},
         CliError::unexpected("browser closed its sign-in channel"),
         {"session.new", "browsingContext.getTree", "storage.getCookies"}},
    };
    for (const auto& row : rows) {
        fs::remove(dir_ / "browser.log");
        scenario(row.scenario);
        EXPECT_EQ(sign_in("fake-firefox", between_polls(row.scenario)), fail(row.error))
            << row.what;
        EXPECT_EQ(methods(), row.methods) << row.what;
        expect_nothing_left();
    }
}

TEST_F(StandInBrowser, FirefoxTimeOutFollowsTheLatestPoll) {
    // The first look finds a cookie and would wait for the token, but the second finds none, so
    // the wait is for cookies again. This is the opposite of the Chromium path, where the awaited
    // step does not go back.
    scenario({{"steps",
               {{{"contexts", {context(instance_url())}},
                 {"cookies", {bidi_cookie("JSESSIONID", text("s1"))}}},
                {{"contexts", {context(instance_url())}}, {"cookies", json::array()}}}}});
    EXPECT_EQ(sign_in("fake-firefox", quick(std::chrono::seconds(1))),
              fail(sign_in_timeout_error("Korvane session cookies")));
    // Running out of time still ends the WebDriver session in the regular way, as the browser is
    // alive and answering.
    EXPECT_EQ(methods().back(), "browser.close");
    expect_nothing_left();
}

TEST_F(StandInBrowser, FirefoxProfileInTheSnapDirectory) {
    const fs::path snap = sandbox_.home() / "snap" / "firefox" / "common";
    // The directory has to exist before the sign-in starts: its presence in the home directory is
    // what moves the profile there from the temporary directory.
    fs::create_directories(snap);
    scenario({{"steps",
               {{{"contexts", {context(instance_url())}},
                 {"cookies", {bidi_cookie("JSESSIONID", text("s1"))}},
                 {"token", "tok"}}}}});
    ASSERT_TRUE(sign_in("fake-firefox", quick()));
    EXPECT_EQ(fs::path(started()["argv"][3].get<std::string>()).parent_path(), snap);
    // The snap directory lies outside the temporary one, so it is named here to have the profile's
    // removal checked there too.
    expect_nothing_left(snap);
}

}  // namespace
}  // namespace korvane::browser

namespace korvane::browser {
namespace {

// A signal ends the sign-in wherever it waits (between polls, or for a reply that never
// comes), as a stop that the program's entry turns back into that signal; the browser and its
// profile go first, and the signal scope is given back at the stop itself, before that
// clean-up. Both paths, every stop signal.
TEST_F(StandInBrowser, SignalsEndTheSignInAndLeaveNothingBehind) {
    struct Row {
        std::string browser;
        json scenario;
        int signal;
    };
    // An empty list of pages keeps the sign-in polling, so the signal meets it between polls. A
    // command that hangs leaves it waiting for a reply instead, and that wait has to end as well.
    const Row rows[] = {
        {"fake-chromium", {{"steps", {{{"targets", json::array()}}}}}, SIGINT},
        {"fake-chromium", {{"hang_on", "Target.getTargets"}}, SIGTERM},
        {"fake-chromium", {{"hang_on", "Target.getTargets"}}, SIGQUIT},
        {"fake-firefox", {{"steps", {{{"contexts", json::array()}}}}}, SIGTERM},
        {"fake-firefox", {{"hang_on", "browsingContext.getTree"}}, SIGINT},
        {"fake-firefox", {{"steps", {{{"contexts", json::array()}}}}}, SIGHUP},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.browser + " " + row.scenario.dump() + " " + std::to_string(row.signal));
        scenario(row.scenario);
        // Read before watch_stops() so that it holds the handling from outside the scope, which is
        // what must be back in place at the end.
        struct sigaction before {};
        ASSERT_EQ(::sigaction(row.signal, nullptr, &before), 0);
        auto watch = sandbox_.run().signals.watch_stops();
        ASSERT_TRUE(watch);
        // The stop takes over the watch and has to exist before the signal is raised. The default
        // action of these signals would end the test process itself.
        SignInStop stop(std::move(*watch));
        const SignInWaits waits(sandbox_.run().waiter, stop);
        group_ = 0;
        // The signal is raised from the stage report, at a known point: the channel is ready and
        // the wait for the page begins. The process group is noted first, so that it is known for
        // the check at the end.
        StageReporter reporter{[&](const BrowserStage& stage) {
                                   if (group_ == 0) group_ = test::browser_group();
                                   if (stage.kind() == Kind::WaitingInstancePage) {
                                       ::kill(::getpid(), row.signal);
                                   }
                               },
                               {}};
        auto session = native_sign_in(sandbox_.env(), fake_->base_url(), kBrowsers + row.browser,
                                      reporter, waits, quick());
        EXPECT_EQ(session, fail(CliError::stopped(util::Stop::by_signal(row.signal))));
        // The stop still remembers its signal after the scope is gone, so the caller can act on it
        // later.
        EXPECT_EQ(stop.stop(), util::Stop::by_signal(row.signal));
        struct sigaction after {};
        ASSERT_EQ(::sigaction(row.signal, nullptr, &after), 0);
        // While `stop` still lives: the scope went at the stop, not with its owner.
        EXPECT_EQ(after.sa_handler, before.sa_handler) << "the scope was given up";
        expect_nothing_left();
    }
}

}  // namespace
}  // namespace korvane::browser
