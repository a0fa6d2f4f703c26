// The browser paths with Debian's Chromium and Firefox ESR against the fake instance's login
// pages, which sign themselves in: the session taken over, what is left behind.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "browser/browser_harness.hpp"
#include "browser/chromium.hpp"
#include "browser/sign_in_wait.hpp"
#include "support/cli_error_print.hpp"
#include "support/fake_instance_suite.hpp"
#include "support/temp_dir.hpp"

namespace korvane::browser {
namespace {

namespace fs = std::filesystem;
using korvane::testing::FakeInstance;
using nlohmann::json;
using test::BrowserSandbox;

const std::string kChromium = std::string(KORVANE_TEST_SUPPORT_DIR) + "/browsers/chromium-headless";
const std::string kFirefox = std::string(KORVANE_TEST_SUPPORT_DIR) + "/browsers/firefox-headless";

class RealBrowser : public korvane::testing::FakeInstanceSuite {
  protected:
    // The reporter notes the stages, and the browser's process group once it runs.
    StageReporter reporter() {
        // browser_group gives 0 until the browser runs as a child, so the search is repeated at
        // each stage until it succeeds. The group has to be noted during the sign-in, since it
        // cannot be looked up once the browser is gone, and expect_nothing_left fails on 0.
        return StageReporter{[this](const BrowserStage& stage) {
                                 stages_.push_back(stage.description());
                                 if (group_ == 0) group_ = test::browser_group();
                             },
                             {}};
    }

    void expect_nothing_left() { sandbox_.expect_nothing_left(group_); }

    Result<BrowserSession> sign_in(const std::string& browser) {
        auto r = reporter();
        const SignInWaits waits(sandbox_.run().waiter, stop_);
        return native_sign_in(sandbox_.env(), fake_->base_url(), browser, r, waits);
    }

    BrowserSandbox sandbox_;
    std::vector<std::string> stages_;
    pid_t group_ = 0;
    SignInStop stop_;
};

struct Issued {
    std::string cookie;
    std::string token;
};

// Reads the fake instance's own record of the first session it issued, so the test compares
// against what the server handed out. Entries without an event are passed over.
std::optional<Issued> issued_session(const FakeInstance& fake) {
    for (const auto& entry : fake.entries()) {
        if (entry.value("event", "") == "session_issued") {
            return Issued{entry.at("cookie"), entry.at("token")};
        }
    }
    return std::nullopt;
}

// A failed ASSERT leaves only this helper, so the calling test goes on and still checks what the
// browser left behind.
void expect_session(const Result<BrowserSession>& session, const FakeInstance& fake) {
    ASSERT_TRUE(session) << session.error().display();
    const auto issued = issued_session(fake);
    ASSERT_TRUE(issued);
    EXPECT_EQ(session->user_token, issued->token);
    // The header may carry further cookies, so this looks for the issued one inside it and does
    // not compare the whole.
    EXPECT_NE(session->cookie.find(issued->cookie), std::string::npos) << session->cookie;
    EXPECT_NE(session->cookie.find("glide_user_route=glide."), std::string::npos);
    // None of these names may appear in the header; they stand for cookies the selection has to
    // leave out.
    for (const char* dropped : {"secure_only", "table_scoped", "login_scoped", "idp_session"}) {
        EXPECT_EQ(session->cookie.find(dropped), std::string::npos) << session->cookie;
    }
}

TEST_F(RealBrowser, ChromiumSignsInThroughTheLoginPage) {
    fake_->control("browser-login", json::object());
    auto session = sign_in(kChromium);
    expect_session(session, *fake_);
    EXPECT_EQ(stages_.front(), "starting a private browser");
    EXPECT_EQ(stages_.back(), "Korvane browser session validated");
    // Runs right after sign_in has returned, without a grace period: the browser's processes and
    // temporary files must be gone by then.
    expect_nothing_left();
}

TEST_F(RealBrowser, FirefoxSignsInThroughAnIdentityProvider) {
    // Set before the sign-in starts, as the login pages are loaded while sign_in runs.
    fake_->control("browser-login", {{"idp", true}, {"token_in", "frame"}});
    auto session = sign_in(kFirefox);
    expect_session(session, *fake_);
    EXPECT_EQ(stages_.front(), "starting a throwaway browser profile");
    EXPECT_EQ(stages_.back(), "Korvane browser session validated");
    expect_nothing_left();
}

}  // namespace
}  // namespace korvane::browser
