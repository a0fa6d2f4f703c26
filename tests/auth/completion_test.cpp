// The completion stage of a browser sign-in, which needs no browser: a captured session is
// verified, its rotated cookie kept, and only then is the storage decided.

#include "auth/completion.hpp"

#include <gtest/gtest.h>

#include "auth/sign_in.hpp"
#include "config/config_env.hpp"
#include "config/config_file.hpp"
#include "console/streams.hpp"
#include "support/cli_error_print.hpp"
#include "support/fake_instance.hpp"
#include "support/temp_dir.hpp"
#include "support/test_run.hpp"

namespace korvane::auth {
namespace {

using korvane::testing::FakeInstance;
using korvane::testing::logged_header;
using nlohmann::json;

// The name from the row comes first, and the username is added in parentheses only when it
// differs, so "alice" with "alice" gives "alice" and not "alice (alice)". A null name falls back
// to the username. Without a row the label stays generic even though a username was given, because
// nothing has confirmed it.
TEST(BrowserAccountLabel, NamesTheSignedInUser) {
    struct Case {
        // No value means that no row was found; an empty object is a row that lacks a name.
        std::optional<json> row;
        std::optional<std::string> username;
        std::string label;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "alice", "your Korvane account"},
        {json{{"name", "Alice Example"}}, std::nullopt, "Alice Example"},
        {json{{"name", "alice"}}, "alice", "alice"},
        {json{{"name", "Alice Example"}}, "alice", "Alice Example (alice)"},
        {json{{"name", nullptr}}, "alice", "alice"},
        {json::object(), std::nullopt, "your Korvane account"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(browser_account_label(c.row, c.username), c.label)
            << (c.row ? c.row->dump() : "no row");
    }
}

// Tabs and bytes above 0x7F are accepted, while CR, LF, NUL and DEL are refused, since a line
// break would start a new header. When both values are bad, the cookie is the one reported.
TEST(BrowserSessionValues, MustBeUsableAsHeaderValuesOfABoundedSize) {
    struct Case {
        std::string cookie;
        std::string token;
        // No value means that the pair must be accepted.
        std::optional<std::string> error;
    };
    // The limit is inclusive and counts the whole value: "a=" plus 65534 bytes is exactly 65536
    // and passes, and one byte more is refused. The NUL case gives its length explicitly, because
    // a plain literal would end at the NUL.
    const std::vector<Case> cases = {
        {"a=1; b=2", "tok", std::nullopt},
        {"a=1;\tb=caf\xC3\xA9", "t\xC3\xA9", std::nullopt},
        {"a=1\r\nx: y", "tok", "the browser returned an invalid session cookie"},
        {"a=1\x7F", "tok", "the browser returned an invalid session cookie"},
        {"a=1", std::string("t\0k", 3), "the browser returned an invalid user token"},
        {"a=\n", "t\n", "the browser returned an invalid session cookie"},
        // Stored, and then sent on every request: past 64 KiB neither is taken.
        {"a=" + std::string(64 * 1024 - 2, 'v'), std::string(64 * 1024, 't'), std::nullopt},
        {"a=" + std::string(64 * 1024 - 1, 'v'), "tok",
         "the browser returned a session cookie larger than 64 KiB"},
        {"a=1", std::string(64 * 1024 + 1, 't'),
         "the browser returned a user token larger than 64 KiB"},
    };
    // Failure output shows just the first 40 bytes of the cookie, as some rows hold 64 KiB.
    for (const auto& c : cases) {
        auto checked = check_browser_session(c.cookie, c.token);
        if (c.error) {
            ASSERT_FALSE(checked) << c.cookie.substr(0, 40);
            EXPECT_EQ(checked.error(), CliError::unexpected(*c.error));
        } else {
            EXPECT_TRUE(checked) << c.cookie.substr(0, 40);
        }
    }
}

class BrowserCompletion : public ::testing::Test {
  protected:
    // Nothing here creates a socket at that path, so a keyring running on the developer's machine
    // is out of reach.
    void SetUp() override {
        // The Secret Service library reads the bus address from the process itself.
        env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus").string());
    }

    // Gives a sign-in that is ready to complete except for its storage. The username differs from
    // the one the instance reports, and an OAuth scope is filled in, so the tests can tell what is
    // replaced or dropped on saving. Allowing insecure storage lets the undecided choice end in
    // the config file.
    Completion completion(std::string cookie) const {
        Completion c;
        c.profile = "work";
        c.instance = fake_.base_url();
        c.method = AuthMethod::Browser;
        c.username = "someone";
        c.scope = "useraccount";
        c.redirect_uri = "http://127.0.0.1:8484/callback";
        c.storage = StorageChoice::Undecided;
        c.credential.value = config::StoredCredential::Browser{std::move(cookie), "user-token"};
        c.insecure_storage = true;
        return c;
    }

    korvane::testing::TempDir dir_;
    config::test::ScopedEnv env_;
    FakeInstance fake_;
};

TEST_F(BrowserCompletion, KeepsTheRotatedCookieAndDecidesStorageAfterVerification) {
    // The answer to the user query replaces glide_session, as an instance may do on any response.
    fake_.script(json{
        {"path", "/api/now/table/sys_user"}, {"rotate_cookie", "glide_session"}, {"pass", true}});
    auto c = completion("JSESSIONID=abc; glide_session=old");
    korvane::testing::TestRun run;
    // The sign-in writes its config under this directory, and load_config below reads it back
    // through the same environment.
    run.env.set("KORVANE_CONFIG_DIR", dir_.path().string());
    console::Streams& io = run.io;
    auto done = complete_sign_in(run.context(), c, console::OutputSettings{});
    ASSERT_TRUE(done) << done.error().display();
    const std::string out = io.captured_stdout();
    const std::string err = io.captured_stderr();

    // The query carried the session as given, and the user token.
    auto requests = fake_.requests();
    // Verification costs a single request, and that request still carries the old cookie value.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(logged_header(requests[0], "cookie"), "JSESSIONID=abc; glide_session=old");
    EXPECT_EQ(logged_header(requests[0], "x-usertoken"), "user-token");

    // Verification first, then the storage warning, then the result.
    const auto complete = err.find("✓ Browser sign-in complete as System Administrator (admin)\n");
    const auto warning = err.find("warning: the credential will be stored in plaintext");
    ASSERT_NE(complete, std::string::npos) << err;
    ASSERT_NE(warning, std::string::npos) << err;
    // Both texts go to stderr, so their offsets in the captured text give the order in which they
    // were written.
    EXPECT_LT(complete, warning);
    EXPECT_NE(out.find("  Credentials  config file (plaintext, mode 0600)\n"), std::string::npos);

    auto config = config::load_config(run.env);
    ASSERT_TRUE(config) << config.error().display();
    const auto& saved = config->profiles.at("work");
    // The verified user name replaces the "someone" that the sign-in started with.
    EXPECT_EQ(saved.username, "admin");
    EXPECT_EQ(saved.auth_type, "browser");
    EXPECT_EQ(saved.credential_store, "file");
    EXPECT_EQ(saved.client_id, std::nullopt);
    // The scope set in the completion is not saved, since it has no use for a browser session.
    EXPECT_EQ(saved.oauth_scope, std::nullopt);
    ASSERT_TRUE(saved.credential);
    const auto& stored = std::get<config::StoredCredential::Browser>(saved.credential->value);
    EXPECT_EQ(stored.user_token, "user-token");
    // The rotated cookie is merged into the session: JSESSIONID survives, and glide_session has
    // lost its old value but is still present. The new value itself is left open.
    EXPECT_NE(stored.cookie.find("JSESSIONID=abc"), std::string::npos);
    EXPECT_EQ(stored.cookie.find("glide_session=old"), std::string::npos) << stored.cookie;
    EXPECT_NE(stored.cookie.find("glide_session="), std::string::npos) << stored.cookie;
}

// An empty result list is still a successful answer, so the session counts as verified although no
// user is named.
TEST_F(BrowserCompletion, NoRowStillCompletesWithoutNamingTheAccount) {
    fake_.script(json{{"path", "/api/now/table/sys_user"}, {"json", {{"result", json::array()}}}});
    auto c = completion("JSESSIONID=abc");
    korvane::testing::TestRun run;
    run.env.set("KORVANE_CONFIG_DIR", dir_.path().string());
    console::Streams& io = run.io;
    auto done = complete_sign_in(run.context(), c, console::OutputSettings{});
    ASSERT_TRUE(done) << done.error().display();
    const std::string err = io.captured_stderr();
    EXPECT_NE(err.find("✓ Browser sign-in complete as your Korvane account\n"), std::string::npos)
        << err;
    auto config = config::load_config(run.env);
    ASSERT_TRUE(config);
    // With no row to take a name from, the username given at the start is kept.
    EXPECT_EQ(config->profiles.at("work").username, "someone");
    EXPECT_EQ(config->active_profile, "work");
}

}  // namespace
}  // namespace korvane::auth
