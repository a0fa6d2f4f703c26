#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "browser/session.hpp"
#include "browser/sign_in_wait.hpp"
#include "util/cli_error.hpp"
#include "util/wait.hpp"

// The loop a local browser's sign-in runs once its browser is up: look at the browser, and
// while it shows no signed-in session, pause and look again until the time limit.

namespace korvane::browser {

/// One browser's way of looking for a signed-in session.
class SessionPoll {
  public:
    virtual ~SessionPoll() = default;
    /// A session, nothing yet, or the error that ends the sign-in.
    virtual Result<std::optional<BrowserSession>> poll() = 0;
    /// The step the sign-in waits for now, named when it times out.
    [[nodiscard]] virtual std::string_view awaited() const = 0;
};

/// Looks until a look finds a session, pausing `interval` between two looks. A look that finds
/// nothing at or after `limit` ends the wait, naming what was awaited then.
/// Errors: those of `poll` and of the pause (a stop), unchanged; Auth "browser sign-in timed out
/// after five minutes while waiting for {}; no credential was stored".
Result<BrowserSession> poll_for_session(SessionPoll& sign_in, const SignInWaits& waits,
                                        util::SteadyTime limit, std::chrono::milliseconds interval);

}  // namespace korvane::browser
