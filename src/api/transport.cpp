#include "api/transport.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace korvane::api {

std::vector<int> ready_descriptors(std::span<const int> fds, int timeout_ms) {
    std::vector<int> ready;
    if (fds.empty()) return ready;
    std::vector<pollfd> polled;
    polled.reserve(fds.size());
    for (int fd : fds) polled.push_back(pollfd{fd, POLLIN, 0});
    while (::poll(polled.data(), polled.size(), timeout_ms) < 0) {
        if (errno != EINTR) return ready;
    }
    for (const pollfd& p : polled) {
        if (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) ready.push_back(p.fd);
    }
    return ready;
}

IdleEnd wait_idle(std::chrono::milliseconds duration, const WaitOptions& wait) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    if (wait.on_wake) {
        auto ready = ready_descriptors(wait.extra_fds, 0);
        if (!ready.empty() && wait.on_wake(ready) == Wake::Abandon) return IdleEnd::Abandoned;
    }
    const milliseconds tick = std::max(milliseconds(1), wait.poll_interval);
    // Waited in slices of an hour, so that no duration, however large, overflows a clock.
    constexpr milliseconds kSlice = std::chrono::hours(1);
    for (milliseconds remaining = duration; remaining > milliseconds(0);) {
        const milliseconds slice = std::min(remaining, kSlice);
        const auto slice_end = Clock::now() + slice;
        auto next_tick = Clock::now() + tick;
        for (auto now = Clock::now(); now < slice_end; now = Clock::now()) {
            auto until = slice_end;
            if (wait.on_wake) until = std::min(until, next_tick);
            const auto timeout = std::chrono::ceil<milliseconds>(until - now);
            // Without a hook nobody would read a ready descriptor: the wait only sleeps then.
            std::span<const int> fds;
            if (wait.on_wake) fds = wait.extra_fds;
            auto ready = ready_descriptors(fds, static_cast<int>(timeout.count()));
            if (fds.empty() && timeout.count() > 0) {
                // Nothing to watch: poll(2) with no descriptor is the sleep.
                ::poll(nullptr, 0, static_cast<int>(timeout.count()));
            }
            if (!wait.on_wake) continue;
            now = Clock::now();
            if (!ready.empty() || now >= next_tick) {
                if (wait.on_wake(ready) == Wake::Abandon) return IdleEnd::Abandoned;
                next_tick = Clock::now() + tick;
            }
        }
        remaining -= slice;
    }
    return IdleEnd::Elapsed;
}

std::optional<std::string_view> Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) return value;
    }
    return std::nullopt;
}

std::vector<std::string_view> Response::header_values(std::string_view name) const {
    std::vector<std::string_view> values;
    for (const auto& [key, value] : headers) {
        if (key == name) values.emplace_back(value);
    }
    return values;
}

}  // namespace korvane::api
