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

/// "korvane-cli-browser-" and 6 random letters and digits, mode 0700, in "snap/firefox/common"
/// under the home directory (HOME of `env`, else the user database) when that is a directory,
/// else in the temporary directory `env` names. The error is the system error.
std::expected<ProfileDir, std::string> create_firefox_profile_dir(const util::Environment& env);

/// The WebSocket port of "WebDriverBiDiServer.json" in the profile: its `ws_port`, an integer
/// from 0 to 65535. None while the file is missing, unreadable, not JSON or without such a port.
std::optional<std::uint16_t> read_bidi_port(const std::filesystem::path& profile);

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
