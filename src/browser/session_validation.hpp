#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "api/transport.hpp"
#include "util/cli_error.hpp"
#include "util/clock.hpp"
#include "util/wait.hpp"

// Proves a session captured from a browser against the Table API before anything is stored.

namespace korvane::browser {

/// The instance accepted the session; `cookie_header` is the jar's header after the answer (it
/// includes what the instance set, replaced or expired) and becomes the session's cookie text.
struct SessionValid {
    std::string cookie_header;
    friend bool operator==(const SessionValid&, const SessionValid&) = default;
};

/// Not signed in yet (401, a redirect, or 403 without the signed-in marker): keep waiting.
struct SessionPending {
    std::uint16_t status = 0;
    friend bool operator==(const SessionPending&, const SessionPending&) = default;
};

using ValidationOutcome = std::variant<SessionValid, SessionPending>;

/// Sends GET "{instance}/api/now/table/sys_user" for the signed-in user (sysparm_query
/// `sys_id=javascript:gs.getUserID()`, sysparm_fields `sys_id,user_name,name`, sysparm_limit 1)
/// with the cookies of `cookie_header` in a fresh jar, `x-usertoken` and `accept:
/// application/json`, no redirects, 10 seconds per request. A pending first answer that changed
/// the jar is tried once more at once.
/// Errors: those of `api::SessionCookies::from_cookie_text` (InvalidInput); Http for a request
/// that fails or times out; Auth "browser-session validation removed every session cookie" (2xx
/// that left no cookie); Auth "browser sign-in succeeded, but this account is not allowed to use
/// the Korvane Table API" (403 with `x-is-logged-in: true`); Unexpected "browser-session
/// validation returned HTTP {}" for any other status; `CliError::stopped` when a stop source of
/// `wait` abandoned a request. The time-out and the cookies count on `clock` (the run's).
/// `transport` replaces the network transport (tests).
Result<ValidationOutcome> validate_session(std::string_view instance_url,
                                           std::string_view cookie_header,
                                           std::string_view user_token, const util::Clock& clock,
                                           std::shared_ptr<api::Transport> transport = nullptr,
                                           const util::Wait& wait = {});

}  // namespace korvane::browser
