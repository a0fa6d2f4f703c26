#pragma once

#include <string>
#include <string_view>

#include "browser/session.hpp"
#include "browser/sign_in_timing.hpp"
#include "browser/stages.hpp"
#include "browser/wait.hpp"
#include "util/cli_error.hpp"

// Browser-session sign-in with a browser on this machine: Chromium-family browsers over the
// remote-debugging pipe; a Firefox executable is handed to the Firefox path.

namespace korvane::browser {

/// True when the executable's file stem (file name without its last extension, ASCII
/// lower-cased; empty when not UTF-8) contains "firefox".
bool is_firefox(std::string_view executable);

/// "--inprivate" when the file stem contains "msedge" or "microsoft-edge", else "--incognito".
std::string private_window_flag(std::string_view executable);

/// Opens the instance's login page in a private window of a throwaway profile and polls the
/// browser every `timing.poll_interval` until a page of the instance holds REST-scoped session
/// cookies and a user token that the Table API accepts; returns that session (the cookie header
/// as validation left it). The browser is ended, reaped and its profile removed on every way
/// out. Stages go to `reporter`; every wait goes through `waiter`.
/// Errors: InvalidInput "invalid instance URL: {}", "instance URL has no hostname"; Unexpected
/// "failed to create browser profile: {}", "browser did not open the private Korvane page
/// session", the errors of the pipe, of starting and watching the browser, of validation;
/// Auth the time-out error naming the awaited step; the waiter's interruption.
Result<BrowserSession> native_sign_in(std::string_view instance_url, const std::string& executable,
                                      StageReporter& reporter, Waiter& waiter,
                                      const SignInTiming& timing = {});

}  // namespace korvane::browser
