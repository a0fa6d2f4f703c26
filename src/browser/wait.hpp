#pragma once

#include <chrono>
#include <optional>

#include "util/cli_error.hpp"
#include "util/signals.hpp"

// How the browser paths wait: for one descriptor, or for a while, until an interruption.

namespace korvane::browser {

using Clock = std::chrono::steady_clock;

/// Waits on behalf of a browser path. An interruption (Ctrl-C, SIGTERM) ends any wait with an
/// error, so that the path unwinds and its owners clean up.
class Waiter {
  public:
    virtual ~Waiter() = default;
    /// Waits until `fd` reports one of the poll `events` (true) or `deadline` passes (false);
    /// without a deadline it waits as long as it takes. `fd` -1 waits for the deadline only.
    virtual Result<bool> wait_fd(int fd, short events,
                                 std::optional<Clock::time_point> deadline) = 0;

    /// True once a wait has ended with an interruption: the sign-in is unwinding, and nothing
    /// more is asked of the browser.
    [[nodiscard]] virtual bool interrupted() const { return false; }

    /// Waits `duration`, unless interrupted.
    Result<void> sleep_for(Clock::duration duration) {
        auto waited = wait_fd(-1, 0, Clock::now() + duration);
        if (!waited) return fail(std::move(waited.error()));
        return {};
    }
};

/// The program's `Waiter`: the project's wait primitive, watching the signal self-pipe too.
/// The first signal its owner receives ends the wait with `CliError::interrupted`; the owner is
/// then dropped at once, so that the handlers are given back and a second Ctrl-C ends the
/// program even while the browser is being cleaned up, and every later wait fails the same way.
/// A descriptor that reports an error or a hang-up counts as ready, so its owner sees the end.
class SignalWaiter : public Waiter {
  public:
    /// Watches nothing but the descriptors it is asked about (tests).
    SignalWaiter() = default;
    explicit SignalWaiter(util::SignalScope signals) : signals_(std::move(signals)) {}

    Result<bool> wait_fd(int fd, short events, std::optional<Clock::time_point> deadline) override;
    [[nodiscard]] bool interrupted() const override { return received_.has_value(); }

  private:
    // A wait for writing, which the wait primitive does not watch (writes on the browser's
    // channels are small and seldom wait at all).
    Result<bool> wait_writable(int fd, std::optional<Clock::time_point> deadline);
    CliError interruption() const { return CliError::stopped(util::Stop::by_signal(*received_)); }

    std::optional<util::SignalScope> signals_;
    std::optional<int> received_;
};

}  // namespace korvane::browser
