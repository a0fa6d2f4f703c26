/*
 * Runs the browser part of a sign-in and returns the session it yields. It picks a browser, starts
 * watching for stop requests, and hands over to either the Windows bridge or a local browser, both
 * with the same stage reporter and waits.
 */
#include "auth/browser_step.hpp"

#include <chrono>
#include <optional>
#include <string_view>
#include <variant>

#include "browser/choice.hpp"
#include "browser/chromium.hpp"
#include "browser/sign_in_wait.hpp"
#include "browser/windows_bridge.hpp"
#include "util/signals.hpp"

namespace korvane::auth {

namespace {

// Seconds count from the caller's start time: started at 10.0 and now at 12.5 gives 2.5. The
// streams and the clock are captured by reference and must outlive the callback.
std::function<void(const browser::BrowserStage&)> report_stage_verbose(console::Streams& io,
                                                                       const util::Clock& clock,
                                                                       util::SteadyTime started) {
    return [&io, &clock, started](const browser::BrowserStage& stage) {
        const double seconds = std::chrono::duration<double>(clock.now() - started).count();
        io.write_stderr(browser::verbose_stage_line(seconds, stage));
    };
}

// A callable that does nothing, because calling an empty std::function throws.
std::function<void(const browser::BrowserStage&)> report_stage_quiet() {
    return [](const browser::BrowserStage&) {};
}

}  // namespace

Result<browser::BrowserSession> browser_step(const run::Context& run, std::string_view base_url,
                                             bool verbose, util::SteadyTime started) {
    browser::StageReporter reporter{
        verbose ? report_stage_verbose(run.io, run.clock, started) : report_stage_quiet(), {}};
    auto launch = TRY(browser::choose_browser_launch(run.env, run.waiter));
    auto signals = TRY(run.signals.watch_stops());
    browser::SignInStop stop(std::move(signals));
    const browser::SignInWaits waits(run.waiter, stop);
    if (const auto* bridge = std::get_if<browser::WindowsBridge>(&launch)) {
        std::optional<std::string_view> preference;
        // A view into launch, which lives until this function returns.
        if (bridge->preference) preference = *bridge->preference;
        return browser::windows_bridge_sign_in(run.env, base_url, preference, reporter, waits);
    }
    const auto& local = std::get<browser::LocalBrowser>(launch);
    return browser::native_sign_in(run.env, base_url, local.path, reporter, waits);
}

}  // namespace korvane::auth
