#pragma once

#include <string>
#include <string_view>

#include "browser/session.hpp"
#include "browser/sign_in_timing.hpp"
#include "browser/sign_in_wait.hpp"
#include "browser/stages.hpp"
#include "util/cli_error.hpp"
#include "util/environment.hpp"

// Browser-session sign-in with a browser on this machine: Chromium-family browsers over the
// remote-debugging pipe; a Firefox executable is handed to the Firefox path.

namespace korvane::browser {

/// Opens the instance's login page in a private window of a throwaway profile and polls the
/// browser every `timing.poll_interval` until a page of the instance holds REST-scoped session
/// cookies and a user token that the Table API accepts; returns that session (the cookie header
/// as validation left it). The profile goes into the temporary directory that `env` names (for
/// Firefox, see `firefox_sign_in`), and the browser gets `env` as its environment (see
/// `spawn_browser`). The browser is ended, reaped and its profile removed on every way out.
/// Stages go to `reporter`; every wait, the validation requests' too, goes through `waits`.
/// Errors: InvalidInput "invalid instance URL: {}", "instance URL has no hostname"; Unexpected
/// "failed to create browser profile: {}", "browser did not open the private Korvane page
/// session", the errors of the pipe, of starting and watching the browser, of validation;
/// Auth the time-out error naming the awaited step; `CliError::stopped` from a wait.
Result<BrowserSession> native_sign_in(const util::Environment& env, std::string_view instance_url,
                                      const std::string& executable, StageReporter& reporter,
                                      const SignInWaits& waits, const SignInTiming& timing = {});

}  // namespace korvane::browser
