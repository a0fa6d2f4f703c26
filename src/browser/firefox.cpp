/*
 * Signs a user in through a Firefox running on a throwaway profile and returns the session's
 * cookie header and user token. `firefox_sign_in` prepares the profile, starts the browser, waits
 * until the profile names a port, opens the channel and a session on it, then hands over to a poll
 * object. Each poll starts again from the open tabs and returns an empty result as soon as one
 * step has nothing to show yet. One browser guard and one channel serve all steps;
 * `firefox_sign_in` owns both and the poll object only refers to them. Preferences must be written
 * before the start, and `session.new` sent before the other commands.
 */
#include "browser/firefox.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "browser/bidi_channel.hpp"
#include "browser/cookie_rules.hpp"
#include "browser/session_poll.hpp"
#include "browser/session_validation.hpp"
#include "browser/targets.hpp"
#include "util/fd_io.hpp"
#include "util/file_text.hpp"
#include "util/json_reader.hpp"
#include "util/os_error.hpp"

namespace korvane::browser {

namespace {

using Kind = BrowserStage::Kind;

std::optional<std::filesystem::path> home_directory(const util::Environment& env) {
    if (const auto home = env.get("HOME")) return std::filesystem::path(*home);
    // The path copies `pw_dir`, because `getpwuid` returns static storage that a later call may
    // overwrite.
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
        return std::filesystem::path(entry->pw_dir);
    }
    return std::nullopt;
}

CliError profile_failed(std::string_view cause) {
    return CliError::unexpected(fmt::format("failed to create browser profile: {}", cause));
}

// With a home of /home/u and the snap directory present, the profile becomes
// /home/u/snap/firefox/common/korvane-cli-browser- plus six random characters; otherwise it goes
// under the temporary directory.
std::expected<ProfileDir, std::string> create_firefox_profile_dir(const util::Environment& env) {
    std::filesystem::path parent = temp_directory(env);
    if (const auto home = home_directory(env)) {
        const auto snap = *home / "snap" / "firefox" / "common";
        // The overload with an error code makes a missing or unreadable directory count as "no
        // snap" instead of throwing.
        std::error_code ec;
        // A snap-confined Firefox can only read profiles inside its own directory.
        if (std::filesystem::is_directory(snap, ec)) parent = snap;
    }
    return ProfileDir::create(parent, "korvane-cli-browser-");
}

// Must run before the browser starts, since Firefox reads user.js only at startup.
Result<void> write_preferences(const std::filesystem::path& profile) {
    const auto path = profile / "user.js";
    // O_EXCL insists on creating the file: an existing entry of that name, even a symbolic link,
    // is an error and is not written through.
    util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) return fail(profile_failed(util::os_error_text(errno)));
    if (auto written = util::write_all(fd.get(), FIREFOX_USER_PREFERENCES); !written) {
        return fail(profile_failed(util::os_error_text(written.error())));
    }
    return {};
}

// None means "not yet" to `open_channel`, which tries again. A file that is missing, half written
// or without a usable port therefore costs one more round and is not an error.
std::optional<std::uint16_t> read_bidi_port(const std::filesystem::path& profile) {
    // A few dozen bytes; anything else the browser left there is not worth reading whole.
    constexpr std::size_t kMaxBytes = 1024 * 1024;
    const auto text = util::read_owned_file(profile / "WebDriverBiDiServer.json", kMaxBytes);
    if (!text || !*text) return std::nullopt;
    const auto parsed = util::read_json(**text, {.byte_order_mark = util::ByteOrderMark::Skip});
    if (!parsed) return std::nullopt;
    const nlohmann::json& json = *parsed;
    if (!json.is_object()) return std::nullopt;
    const auto port = json.find("ws_port");
    if (port == json.end()) return std::nullopt;
    // The range is checked before narrowing; without that, 65537 would wrap to port 1.
    if (port->is_number_unsigned() && port->get<std::uint64_t>() <= 65535) {
        return static_cast<std::uint16_t>(port->get<std::uint64_t>());
    }
    // Covers numbers stored as signed. `is_number_integer` is also true for unsigned ones, so
    // 65536 fails the test above, arrives here and fails the upper bound again.
    if (port->is_number_integer() && port->get<std::int64_t>() >= 0 &&
        port->get<std::int64_t>() <= 65535) {
        return static_cast<std::uint16_t>(port->get<std::int64_t>());
    }
    return std::nullopt;
}

// Waits for Firefox to name its BiDi port and accept the WebSocket.
Result<BidiChannel> open_channel(BrowserProcess& browser, const std::filesystem::path& profile,
                                 const SignInWaits& waits, const SignInTiming& timing) {
    // One absolute limit covers both the wait for the port file and the handshake, so retries do
    // not extend it.
    const util::SteadyTime limit = util::time_after(waits.now(), timing.channel_limit);
    while (true) {
        // Checked first in each round, so that a browser that has ended is reported as closed at
        // once and not as a channel that timed out.
        TRY(ensure_browser_running(browser));
        if (const auto port = read_bidi_port(profile)) {
            // A Firefox that takes the connection and never answers the handshake is given up
            // on at the same limit as one that never listens.
            auto channel = TRY(BidiChannel::connect(*port, waits, limit));
            if (channel) return std::move(*channel);
        }
        // Tested after the attempt, so even a very short limit allows one look at the profile.
        if (waits.now() >= limit) {
            return fail(CliError::unexpected(
                "Firefox started but its WebDriver BiDi sign-in channel did not become "
                "available; update Firefox or set KORVANE_BROWSER to Chrome, Edge, or Chromium"));
        }
        TRY(waits.pause(timing.channel_retry));
    }
}

// One sign-in attempt, asked again and again by `poll_for_session`. It keeps references only, so
// the instance, browser, channel, reporter and the sources behind `waits` must outlive it. The
// only thing carried from one poll to the next is `awaited_`; cookies and token are read afresh.
class BidiSignIn final : public SessionPoll {
  public:
    BidiSignIn(const InstanceHost& instance, BrowserProcess& browser, BidiChannel& channel,
               StageReporter& reporter, const SignInWaits& waits)
        : instance_(instance),
          browser_(browser),
          channel_(channel),
          reporter_(reporter),
          stop_(waits.stop()),
          clock_(waits.clock()) {}

    [[nodiscard]] std::string_view awaited() const override { return awaited_; }

    // There are three ways out: an error, an empty outcome when something is still missing, and a
    // session once validation has accepted it.
    Result<std::optional<BrowserSession>> poll() override {
        using Outcome = std::optional<BrowserSession>;
        TRY(ensure_browser_running(browser_));
        auto tree = TRY(channel_.command("browsingContext.getTree", nlohmann::json::object()));
        const auto context = find_instance_context(tree, instance_.host);
        // `awaited_` is left alone here, so after a tab has disappeared it still names the step
        // the last successful look had reached.
        if (!context) return Outcome{};
        report(Kind::InstancePageDetected);
        awaited_ = "Korvane session cookies";
        report(Kind::ReadingSessionCookies);

        // Asks for the cookies of the storage partition this tab uses.
        auto cookies = TRY(channel_.command(
            "storage.getCookies", {{"partition", {{"context", *context}, {"type", "context"}}}}));
        // `bidi_cookies` goes in between because `session_cookie_header` expects the DevTools
        // shape under "/result/cookies".
        auto header =
            session_cookie_header(bidi_cookies(cookies), instance_.host, instance_.https, clock_);
        if (!header) return Outcome{};
        report(Kind::SessionCookiesDetected);
        awaited_ = "the Korvane user token (`g_ck` or `sysparm_ck`)";
        report(Kind::ReadingUserToken);

        // Runs in the same tab whose cookies were just read, so that header and token belong
        // together.
        auto evaluated =
            TRY(channel_.command("script.evaluate", {{"awaitPromise", true},
                                                     {"expression", USER_TOKEN_EXPRESSION},
                                                     {"resultOwnership", "none"},
                                                     {"target", {{"context", *context}}}}));
        auto token = evaluated_user_token(evaluated);
        if (!token) return Outcome{};
        report(Kind::UserTokenDetected);
        awaited_ = "Korvane REST session validation";
        report(Kind::ValidatingSession);

        auto validated = TRY(validate_session(instance_.url, *header, *token, clock_, nullptr,
                                              util::Wait{.stops = {&stop_}}));
        // The instance has not accepted the pair yet. The status is reported and the next poll
        // reads both values again, since either may change while the user signs in.
        if (const auto* pending = std::get_if<SessionPending>(&validated)) {
            report(BrowserStage::validation_http(pending->status));
            return Outcome{};
        }
        report(Kind::SessionValidated);
        // The cookie comes from the validation result, not from `header`, while the token is the
        // one read from the page.
        return Outcome(BrowserSession{std::move(std::get<SessionValid>(validated).cookie_header),
                                      std::move(*token)});
    }

  private:
    void report(const BrowserStage& stage) { report_stage_once(reporter_, stage); }

    const InstanceHost& instance_;
    BrowserProcess& browser_;
    BidiChannel& channel_;
    StageReporter& reporter_;
    util::StopSource& stop_;
    const util::Clock& clock_;
    std::string_view awaited_ = "the authenticated Korvane page";
};

// The sign-in limit starts counting here, after the channel is open, so time spent waiting for the
// channel is not taken from it. `instance` lives in this frame because the poll object refers to
// it.
Result<BrowserSession> poll_session(std::string_view instance_url, BrowserProcess& browser,
                                    BidiChannel& channel, StageReporter& reporter,
                                    const SignInWaits& waits, const SignInTiming& timing) {
    auto instance = TRY(instance_host(instance_url));
    const util::SteadyTime limit = util::time_after(waits.now(), timing.limit);
    report_stage_once(reporter, Kind::WaitingInstancePage);
    BidiSignIn sign_in(instance, browser, channel, reporter, waits);
    return poll_for_session(sign_in, waits, limit, timing.poll_interval);
}

}  // namespace

const std::string_view FIREFOX_USER_PREFERENCES =
    "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
    "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
    "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
    "user_pref(\"startup.homepage_welcome_url\", \"\");\n"
    "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
    "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
    "user_pref(\"signon.rememberSignons\", false);\n";

Result<BrowserSession> firefox_sign_in(const util::Environment& env, std::string_view instance_url,
                                       const std::string& executable, StageReporter& reporter,
                                       const SignInWaits& waits, const SignInTiming& timing) {
    auto profile = create_firefox_profile_dir(env);
    if (!profile) return fail(profile_failed(profile.error()));
    TRY(write_preferences(profile->path()));
    report_stage_once(reporter, Kind::StartingThrowawayProfile);
    // Copied before the guard takes the profile: a moved-from `ProfileDir` has an empty path, and
    // `open_channel` still needs the real one.
    const std::filesystem::path profile_path = profile->path();
    auto browser =
        TRY(spawn_browser(env, executable,
                          {"--remote-debugging-port=0", "--profile", profile_path.string(),
                           "--no-remote", login_page_url(instance_url)},
                          std::move(*profile), waits));
    report_stage_once(reporter, Kind::ProfileOpened);
    report_stage_once(reporter, Kind::WaitingBrowserChannel);

    // Declared after `browser`, so on return the channel is destroyed before the guard ends the
    // process.
    auto channel = TRY(open_channel(browser, profile_path, waits, timing));
    TRY(channel.command("session.new", {{"capabilities", nlohmann::json::object()}}));
    report_stage_once(reporter, Kind::BrowserChannelReady);

    // Kept as a result instead of using TRY, so that a failed sign-in still reaches the close
    // request below. The reply to that request is ignored and cannot replace this result.
    auto session = poll_session(instance_url, browser, channel, reporter, waits, timing);
    // Closing politely lets Firefox end at once; the guard ends it in any case. After a stop
    // nothing more is asked of it.
    if (session || !session.error().stop()) {
        (void)channel.command("browser.close", nlohmann::json::object());
    }
    return session;
}

}  // namespace korvane::browser
