#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "util/cli_error.hpp"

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

/// A `Waiter` over poll(2) that also watches descriptors which become readable on an
/// interruption (a signal self-pipe); when one does, the wait ends with `interrupted()`.
/// A descriptor that reports an error or a hang-up counts as ready, so its owner sees the end.
class PollWaiter : public Waiter {
  public:
    PollWaiter() = default;
    PollWaiter(std::vector<int> interrupt_fds, std::function<CliError()> interrupted)
        : interrupt_fds_(std::move(interrupt_fds)), interrupted_(std::move(interrupted)) {}

    Result<bool> wait_fd(int fd, short events, std::optional<Clock::time_point> deadline) override;
    [[nodiscard]] bool interrupted() const override { return interrupted_now_; }

  private:
    bool interrupted_now_ = false;
    std::vector<int> interrupt_fds_;
    std::function<CliError()> interrupted_;
};

}  // namespace korvane::browser
