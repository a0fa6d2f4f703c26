/*
 * Blocks in poll(2) over a description's own descriptors together with those of its stop sources,
 * and turns the outcome into ready descriptors, a passed deadline or a stop. Each round asks the
 * sources that are due, sleeps no longer than the earliest time anyone named, then asks the
 * sources whose descriptor woke before it reports readiness. The free functions are the steps of
 * that round, and they keep no state between calls.
 */
#include "util/wait.hpp"

#include <poll.h>

#include <algorithm>
#include <cassert>
#include <cerrno>

namespace korvane::util {

bool Ready::has(int fd) const { return std::find(fds.begin(), fds.end(), fd) != fds.end(); }

namespace waiting {

std::vector<int> stop_fds(const Wait& wait) {
    std::vector<int> fds;
    for (const StopSource* source : wait.stops) {
        // A source without a descriptor is left out, so positions here need not match those in
        // `wait.stops`; `check_stops` matches by descriptor value instead.
        if (source->fd() >= 0) fds.push_back(source->fd());
    }
    return fds;
}

std::optional<Stop> check_stops(const Wait& wait, std::span<const int> ready, SteadyTime now) {
    for (StopSource* source : wait.stops) {
        const int fd = source->fd();
        const bool woke = fd >= 0 && std::find(ready.begin(), ready.end(), fd) != ready.end();
        const auto due = source->due();
        // A `due` equal to `now` counts as passed, just as `timeout_ms` returns 0 for it. If the
        // two disagreed, the loop would spin without asking the source.
        if (!woke && !(due && *due <= now)) continue;
        if (auto stop = source->check()) return stop;
    }
    return std::nullopt;
}

std::vector<int> ready_now(std::span<const int> fds) {
    std::vector<int> ready;
    if (fds.empty()) return ready;
    std::vector<pollfd> polled;
    polled.reserve(fds.size());
    for (int fd : fds) polled.push_back({fd, POLLIN, 0});
    while (::poll(polled.data(), polled.size(), 0) < 0) {
        // Any failure but an interruption reports nothing ready, unlike `Waiter::wait`, which then
        // reports all of its descriptors.
        if (errno != EINTR) return ready;
    }
    for (const pollfd& p : polled) {
        if (p.revents != 0) ready.push_back(p.fd);
    }
    return ready;
}

int timeout_ms(const Wait& wait, SteadyTime now, int cap) {
    std::optional<SteadyTime> earliest = wait.deadline;
    for (const StopSource* source : wait.stops) {
        if (auto due = source->due(); due && (!earliest || *due < *earliest)) earliest = due;
    }
    if (!earliest) return cap;
    // A negative timeout would make poll(2) block without limit.
    if (*earliest <= now) return 0;
    // Rounded up, so that a wait never wakes just before the time it waits for and spins.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*earliest - now).count();
    // Capped before narrowing to int: 250 microseconds left give 1, and 90 seconds under a cap of
    // 60000 give 60000.
    return static_cast<int>(std::min<long long>(left, cap));
}

}  // namespace waiting

Woken Waiter::wait(const Wait& wait) const {
    // Long waits are slept in slices of a minute: no deadline, however far, overflows poll(2).
    constexpr int kSliceMs = 60'000;
    std::vector<pollfd> polled;
    polled.reserve(wait.fds.size() + wait.stops.size());
    for (const Watched& w : wait.fds) {
        // poll(2) passes over a negative descriptor: the wait would sleep to its deadline, or for
        // ever, on something it never looks at.
        assert(w.fd >= 0 && "a wait watches only open descriptors");
        polled.push_back(
            {w.fd, static_cast<short>(w.interest == Interest::Read ? POLLIN : POLLOUT), 0});
    }
    // Entries below `own` belong to the caller, the rest to stop sources. The list is built once,
    // so a source must keep its descriptor for the whole wait.
    const std::size_t own = polled.size();
    for (int fd : waiting::stop_fds(wait)) polled.push_back({fd, POLLIN, 0});

    std::vector<int> ready_stops;
    for (;;) {
        const SteadyTime now = clock_->now();
        ready_stops.clear();
        // A stop source that is due is asked before anything blocks.
        if (auto stop = waiting::check_stops(wait, ready_stops, now)) return std::unexpected(*stop);
        const int timeout = waiting::timeout_ms(wait, now, kSliceMs);
        for (pollfd& p : polled) p.revents = 0;
        const int n = ::poll(polled.data(), polled.size(), timeout);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Stop sources are marked too, so they are still asked before the caller's descriptors
            // are returned.
            for (pollfd& p : polled) p.revents = POLLERR;
        }
        for (std::size_t i = own; i < polled.size(); ++i) {
            if (polled[i].revents != 0) ready_stops.push_back(polled[i].fd);
        }
        if (!ready_stops.empty()) {
            if (auto stop = waiting::check_stops(wait, ready_stops, clock_->now())) {
                return std::unexpected(*stop);
            }
        }
        Ready ready;
        for (std::size_t i = 0; i < own; ++i) {
            if (polled[i].revents != 0) ready.fds.push_back(polled[i].fd);
        }
        if (!ready.fds.empty()) return ready;
        // Reached also when a slice or a source's `due` ended the sleep: a deadline 150 seconds
        // away takes sleeps of 60, 60 and 30 seconds.
        if (wait.deadline && *wait.deadline <= clock_->now()) return Ready{};
    }
}

}  // namespace korvane::util
