/*
 * Waits for a browser descriptor while also watching for signals. Waits for reading go through
 * `api::wait_idle`, those for writing through `poll`; both store the first signal in `received_`,
 * give up the signal scope and fail, and from then on `wait_fd` fails before it waits.
 */
#include "browser/wait.hpp"

#include <fmt/format.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "api/transport.hpp"
#include "util/os_error.hpp"

namespace korvane::browser {

Result<bool> SignalWaiter::wait_fd(int fd, short events,
                                   std::optional<Clock::time_point> deadline) {
    if (received_) return fail(interruption());
    if ((events & POLLOUT) != 0) return wait_writable(fd, deadline);

    api::WaitOptions wait;
    if (fd >= 0) wait.extra_fds.push_back(fd);
    if (signals_) wait.extra_fds.push_back(signals_->fd());
    bool ready = false;
    wait.on_wake = [&](std::span<const int> woken) {
        for (int which : woken) {
            if (which == fd) ready = true;
            if (signals_ && which == signals_->fd()) {
                // The signal descriptor can wake the wait with nothing to drain; `received_` then
                // stays empty and the wait goes on. The scope is kept until `wait_idle` has
                // returned, since its descriptor is still being watched.
                if (auto arrived = signals_->drain(); !arrived.empty()) received_ = arrived.front();
            }
        }
        return ready || received_ ? api::Wake::Abandon : api::Wake::GoOn;
    };
    // The descriptors wake the wait at once; the interval only bounds a missed wake-up.
    wait.poll_interval = std::chrono::milliseconds(200);
    auto duration = std::chrono::milliseconds::max();
    // Rounding up keeps the wait from ending early: 0.4 ms left becomes 1 ms, and a deadline
    // already past becomes 0.
    if (deadline) {
        duration = std::max(std::chrono::milliseconds(0),
                            std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()));
    }
    api::wait_idle(duration, wait);
    // Tested before `ready` is returned, so a signal wins over a descriptor that woke in the same
    // round.
    if (received_) {
        signals_.reset();
        return fail(interruption());
    }
    return ready;
}

Result<bool> SignalWaiter::wait_writable(int fd, std::optional<Clock::time_point> deadline) {
    std::vector<pollfd> fds = {{fd, POLLOUT, 0}};
    if (signals_) fds.push_back({signals_->fd(), POLLIN, 0});
    while (true) {
        int timeout = -1;
        if (deadline) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            // Longer waits run in slices: with 90 s left, `poll` gets 60000 ms, returns with
            // nothing ready, and the next round computes the remaining 30 s.
            timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            // The next round works out the timeout from the deadline again, so interrupted calls
            // do not lengthen the wait.
            if (errno == EINTR) continue;
            return fail(CliError::unexpected(
                fmt::format("failed to wait for the browser: {}", util::os_error_text(errno))));
        }
        if (fds.size() > 1 && fds[1].revents != 0) {
            if (auto arrived = signals_->drain(); !arrived.empty()) {
                received_ = arrived.front();
                signals_.reset();
                return fail(interruption());
            }
        }
        if (fds[0].revents != 0) return true;
        if (deadline && Clock::now() >= *deadline) return false;
    }
}

}  // namespace korvane::browser
