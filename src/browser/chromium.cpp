/*
 * Signs a user in through a Chromium-family browser started on a throwaway profile, and returns
 * the cookie header and user token of the session. The entry point hands Firefox executables to
 * their own path; otherwise it spawns the browser with a debugging pipe and lets the shared poll
 * loop drive one sign-in object. Each poll starts afresh: find a page of the instance, attach to
 * it, read cookies, evaluate the token expression, validate both over HTTP. A step that is not
 * ready yields an empty optional, while a failed one yields an error. Between polls the sign-in
 * object itself remembers only the furthest step reached.
 */
#include "browser/chromium.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "browser/cookie_rules.hpp"
#include "browser/firefox.hpp"
#include "browser/process.hpp"
#include "browser/session_poll.hpp"
#include "browser/session_validation.hpp"
#include "browser/targets.hpp"
#include "util/text.hpp"

namespace korvane::browser {
namespace {

using Kind = BrowserStage::Kind;

// The awaited steps, in the order a sign-in reaches them.
constexpr std::string_view kAwaited[] = {
    "the authenticated Korvane page",
    "Korvane session cookies",
    "the Korvane user token (`g_ck` or `sysparm_ck`)",
    "Korvane REST session validation",
};

// Only the last path component counts, without its final extension: "/opt/Tools/Firefox.bin" gives
// "firefox". A name that is not UTF-8 gives an empty string, which matches none of the names
// searched for below, so it ends up treated as a Chromium browser with the incognito flag.
std::string file_stem(std::string_view executable) {
    const std::string stem = std::filesystem::path(executable).stem().string();
    if (!util::is_valid_utf8(stem)) return {};
    return util::ascii_lower(stem);
}

// One sign-in's view of the browser: what it has reached so far, and what it reports.
class PipeSignIn final : public SessionPoll {
  public:
    // Keeps references only, so the instance, browser, reporter and waits must all outlive this
    // object.
    PipeSignIn(const InstanceHost& instance, BrowserProcess& browser, StageReporter& reporter,
               const SignInWaits& waits)
        : instance_(instance), browser_(browser), reporter_(reporter), waits_(waits) {}

    // `reached_` indexes `kAwaited` directly. The calls to `reach` pass 1, 2 and 3, so the index
    // stays within the four entries; a new step needs an entry there too.
    [[nodiscard]] std::string_view awaited() const override { return kAwaited[reached_]; }

    // An empty optional means "not yet, ask again"; an error is reserved for a browser or protocol
    // failure.
    Result<std::optional<BrowserSession>> poll() override {
        TRY(ensure_browser_running(browser_));
        // The pointer is used without a check, so this class needs a browser that was spawned with
        // a pipe.
        PipeChannel& pipe = *browser_.pipe();
        auto targets = TRY(pipe.command("Target.getTargets", nlohmann::json::object()));
        const auto target = find_instance_page_target(targets, instance_.host);
        if (!target) return std::optional<BrowserSession>{};

        // With `flatten`, the page's traffic shares this pipe and is told apart by a top-level
        // "sessionId", which is the form `PipeChannel::command` writes.
        auto attached =
            TRY(pipe.command("Target.attachToTarget", {{"targetId", *target}, {"flatten", true}}));
        const auto result = attached.find("result");
        // Points into `attached` and stays null unless the reply holds a string id; the text is
        // copied out before further commands are sent.
        const nlohmann::json* session_id = nullptr;
        if (result != attached.end() && result->is_object()) {
            if (auto id = result->find("sessionId"); id != result->end() && id->is_string()) {
                session_id = &*id;
            }
        }
        if (!session_id) {
            return fail(
                CliError::unexpected("browser did not open the private Korvane page session"));
        }
        const std::string session = session_id->get<std::string>();
        report(Kind::InstancePageDetected);
        // With a page found, a time-out from here on names the session cookies as the missing
        // step.
        reach(1);
        report(Kind::ReadingSessionCookies);

        // Held as a whole result instead of being unwrapped with TRY, so the detach below also
        // runs after an ordinary error.
        auto outcome = read_session(pipe, session);
        // No protocol session outlives a poll, so a page the user reloads is found afresh; after
        // a stop nothing more is asked of the browser.
        if (outcome || !outcome.error().stop()) {
            (void)pipe.command("Target.detachFromTarget", {{"sessionId", session}});
        }
        return outcome;
    }

  private:
    // Passes three gates in turn: usable cookies, a token, a session the server accepts. Stopping
    // at any of them gives an empty optional, and the next poll reads everything again, so a
    // cookie and token from different polls are never combined.
    Result<std::optional<BrowserSession>> read_session(PipeChannel& pipe,
                                                       const std::string& session) {
        // Asking by the REST address selects the cookies that apply there, whichever page of the
        // instance is being shown.
        auto cookies = TRY(pipe.command(
            "Network.getCookies",
            {{"urls", nlohmann::json::array({fmt::format("{}/api/now/", instance_.url)})}},
            session));
        auto header =
            session_cookie_header(cookies, instance_.host, instance_.https, waits_.clock());
        if (!header) return std::optional<BrowserSession>{};
        report(Kind::SessionCookiesDetected);
        reach(2);
        report(Kind::ReadingUserToken);

        // `returnByValue` puts the value itself in the reply; without it an object result would
        // come back as a handle needing another query.
        auto evaluated = TRY(pipe.command(
            "Runtime.evaluate", {{"expression", USER_TOKEN_EXPRESSION}, {"returnByValue", true}},
            session));
        auto token = evaluated_user_token(evaluated);
        if (!token) return std::optional<BrowserSession>{};
        report(Kind::UserTokenDetected);
        reach(3);
        report(Kind::ValidatingSession);

        auto validated = TRY(validate_session(instance_.url, *header, *token, waits_.clock(),
                                              nullptr, util::Wait{.stops = {&waits_.stop()}}));
        // Pending is not a failure: the status is reported, and the next poll tries again with
        // freshly read credentials.
        if (const auto* pending = std::get_if<SessionPending>(&validated)) {
            report(BrowserStage::validation_http(pending->status));
            return std::optional<BrowserSession>{};
        }
        report(Kind::SessionValidated);
        // The header comes from the validation result, not from `header`, because validation may
        // have changed the cookies.
        return std::optional<BrowserSession>(BrowserSession{
            std::move(std::get<SessionValid>(validated).cookie_header), std::move(*token)});
    }

    void report(const BrowserStage& stage) { report_stage_once(reporter_, stage); }
    // The awaited step only moves forward on this path.
    void reach(std::size_t step) { reached_ = std::max(reached_, step); }

    const InstanceHost& instance_;
    BrowserProcess& browser_;
    StageReporter& reporter_;
    const SignInWaits& waits_;
    std::size_t reached_ = 0;
};

// A substring test, so "firefox-esr" matches as well; a directory called "firefox" does not count.
bool is_firefox(std::string_view executable) {
    return file_stem(executable).find("firefox") != std::string::npos;
}

// Edge has its own name for the private mode: "microsoft-edge-stable" gives "--inprivate", while
// "chromium" and unrecognised names give "--incognito".
std::string private_window_flag(std::string_view executable) {
    const std::string stem = file_stem(executable);
    if (stem.find("msedge") != std::string::npos ||
        stem.find("microsoft-edge") != std::string::npos) {
        return "--inprivate";
    }
    return "--incognito";
}

}  // namespace

Result<BrowserSession> native_sign_in(const util::Environment& env, std::string_view instance_url,
                                      const std::string& executable, StageReporter& reporter,
                                      const SignInWaits& waits, const SignInTiming& timing) {
    if (is_firefox(executable)) {
        return firefox_sign_in(env, instance_url, executable, reporter, waits, timing);
    }
    const std::string flag = private_window_flag(executable);
    auto profile = ProfileDir::create(temp_directory(env), ".tmp");
    if (!profile) {
        return fail(CliError::unexpected(
            fmt::format("failed to create browser profile: {}", profile.error())));
    }
    report_stage_once(reporter, Kind::StartingPrivateBrowser);
    // The profile path is copied into the arguments here, before the profile is moved into the
    // spawn call. A separate user data directory also keeps the launch from being handed to a
    // browser the user already has running.
    const std::vector<std::string> args = {
        "--remote-debugging-pipe",
        fmt::format("--user-data-dir={}", profile->path().string()),
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-sync",
        flag,
        "--new-window",
        login_page_url(instance_url),
    };
    auto browser = TRY(spawn_browser_with_pipe(env, executable, args, std::move(*profile), waits));
    report_stage_once(reporter, Kind::PrivateBrowserOpened);
    report_stage_once(reporter, Kind::WaitingBrowserChannel);
    report_stage_once(reporter, Kind::BrowserChannelReady);

    auto instance = TRY(instance_host(instance_url));
    // One deadline for all polls, taken once the browser is up, so the time spent starting it is
    // not counted.
    const util::SteadyTime limit = util::time_after(waits.now(), timing.limit);
    report_stage_once(reporter, Kind::WaitingInstancePage);

    // Declared after `instance` and `browser`, so it is destroyed before the objects it refers to.
    PipeSignIn sign_in(instance, browser, reporter, waits);
    return poll_for_session(sign_in, waits, limit, timing.poll_interval);
}

}  // namespace korvane::browser
