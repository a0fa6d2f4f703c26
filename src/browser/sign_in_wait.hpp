#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "util/cli_error.hpp"
#include "util/signals.hpp"
#include "util/wait.hpp"

// How a browser sign-in waits: every wait (the browser's pipe or socket, the pause between two
// polls, PowerShell's streams and end) goes through the run's one waiter, with the sign-in's
// stop source beside what it watches.

namespace korvane::browser {

/// The stop source of one browser sign-in: a signal scope until the first stop signal arrives.
/// That stop is kept and the scope given up at once, so that the signals act as they did before
/// the sign-in while the browser is ended and its profile removed (a second Ctrl-C ends the
/// program there and then); every later wait stops at once with the same stop, so that nothing
/// more is asked of the browser.
class SignInStop final : public util::StopSource {
  public:
    /// Without a scope only a stop already taken ends a wait (tests).
    explicit SignInStop(std::optional<util::SignalScope> scope = std::nullopt)
        : scope_(std::move(scope)) {}

    [[nodiscard]] int fd() const override { return scope_ ? scope_->fd() : -1; }
    /// Now, once stopped: the stop is news the source already holds.
    [[nodiscard]] std::optional<util::SteadyTime> due() const override;
    std::optional<util::Stop> check() override;

    /// The first stop; none while there was none.
    [[nodiscard]] const std::optional<util::Stop>& stop() const { return stop_; }

  private:
    std::optional<util::SignalScope> scope_;
    std::optional<util::Stop> stop_;
};

/// The waits of a browser path: the run's waiter and the sign-in's stop source, both lent for
/// as long as the path (and whatever keeps this) runs.
class SignInWaits {
  public:
    SignInWaits(const util::Waiter& waiter, util::StopSource& stop)
        : waiter_(&waiter), stop_(&stop) {}

    /// Waits until one of `fds` is ready (those ready then are returned) or `deadline` passes
    /// (none are); without a deadline as long as it takes. Error: `CliError::stopped` with the
    /// stop source's stop.
    [[nodiscard]] Result<util::Ready> wait(
        std::vector<util::Watched> fds,
        std::optional<util::SteadyTime> deadline = std::nullopt) const;

    /// Waits `duration`. Error: `CliError::stopped`.
    [[nodiscard]] Result<void> pause(std::chrono::milliseconds duration) const;

    /// Now, on the clock that the waits and the sign-in's time limits count on.
    [[nodiscard]] util::SteadyTime now() const { return waiter_->clock().now(); }
    /// That clock: the run's.
    [[nodiscard]] const util::Clock& clock() const { return waiter_->clock(); }
    [[nodiscard]] const util::Waiter& waiter() const { return *waiter_; }
    [[nodiscard]] util::StopSource& stop() const { return *stop_; }

  private:
    const util::Waiter* waiter_;
    util::StopSource* stop_;
};

}  // namespace korvane::browser
