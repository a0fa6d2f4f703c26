/*
 * Writes bytes to a descriptor: all of them in a plain loop, only what it takes at once, or all of
 * them by alternating that second form with waits for room. The waiting form sends whatever fits,
 * drops it from the front of its view and sleeps only in the waiter, where a stop or the deadline
 * can end it.
 */
#include "util/fd_io.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace korvane::util {

std::expected<void, int> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<std::size_t, int> write_what_fits(int fd, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // A look, not a wait: the time out is zero.
        pollfd p{fd, POLLOUT, 0};
        const int polled = ::poll(&p, 1, 0);
        if (polled < 0 && errno == EINTR) continue;
        if (polled < 0) return std::unexpected(errno);
        if (polled == 0) break;
        if ((p.revents & POLLNVAL) != 0) return std::unexpected(EBADF);
        // An error or a hang-up shows in the write.
        const std::size_t piece = std::min(data.size() - done, kTerminalPiece);
        const ssize_t n = ::write(fd, data.data() + done, piece);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A non-blocking descriptor may still refuse after a good poll; that counts as no
            // room, and the bytes already written are reported.
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return std::unexpected(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::expected<void, WriteCut> write_all_waiting(const Waiter& waiter, int fd, std::string_view data,
                                                std::span<StopSource* const> stops,
                                                std::optional<SteadyTime> deadline) {
    // Built once for all the waits: the deadline is a moment, not a length, so repeated waits do
    // not extend it.
    Wait room{.fds = {writable(fd)}, .deadline = deadline, .stops = {stops.begin(), stops.end()}};
    for (;;) {
        // Writing comes before waiting, so data that fits at once succeeds even when the deadline
        // has passed, and empty data returns without a wait.
        auto written = write_what_fits(fd, data);
        if (!written) return std::unexpected(WriteCut(written.error()));
        data.remove_prefix(*written);
        if (data.empty()) return {};
        auto woken = waiter.wait(room);
        if (!woken) return std::unexpected(WriteCut(woken.error()));
        if (woken->timed_out()) return std::unexpected(WriteCut(ETIMEDOUT));
    }
}

}  // namespace korvane::util
