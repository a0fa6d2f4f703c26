#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "browser/process.hpp"
#include "browser/session.hpp"
#include "browser/sign_in_timing.hpp"
#include "browser/sign_in_wait.hpp"
#include "browser/stages.hpp"
#include "util/cli_error.hpp"
#include "util/environment.hpp"

// Browser-session sign-in with Firefox over WebDriver BiDi.

namespace korvane::browser {

/// The seven preferences written to "user.js" of the throwaway profile: no default-browser
/// check, no welcome or milestone pages, no data-reporting or telemetry first run, no saved
/// passwords.
extern const std::string_view FIREFOX_USER_PREFERENCES;

/// Starts Firefox with a throwaway profile and remote debugging on a port of the system's
/// choice, opens a BiDi session once the profile names the port, and polls every
/// `timing.poll_interval` until a tab of the instance holds REST-scoped session cookies and a
/// user token that the Table API accepts. Firefox gets `env` as its environment (see
/// `spawn_browser`); every wait goes through `waits`. The browser is asked to close (unless the
/// sign-in was stopped), ended, reaped and its profile removed on every way out.
/// Errors: Unexpected "failed to create browser profile: {}", "Firefox started but its
/// WebDriver BiDi sign-in channel did not become available; update Firefox or set
/// KORVANE_BROWSER to Chrome, Edge, or Chromium", the errors of the channel, of starting and
/// watching the browser, of validation; InvalidInput "invalid instance URL: {}", "instance URL
/// has no hostname"; Auth the time-out error naming the awaited step; `CliError::stopped` from a
/// wait.
Result<BrowserSession> firefox_sign_in(const util::Environment& env, std::string_view instance_url,
                                       const std::string& executable, StageReporter& reporter,
                                       const SignInWaits& waits, const SignInTiming& timing = {});

}  // namespace korvane::browser
