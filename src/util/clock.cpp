/*
 * Reads the system's steady and calendar clocks and computes deadlines and Unix seconds that
 * saturate instead of wrapping.
 */
#include "util/clock.hpp"

namespace korvane::util {

SteadyTime time_after(SteadyTime from, std::chrono::milliseconds duration) {
    if (duration <= std::chrono::milliseconds(0)) return from;
    const auto room = SteadyTime::max() - from;
    // Compared in milliseconds before adding, since a huge duration would overflow in the clock's
    // finer unit.
    if (std::chrono::duration_cast<std::chrono::milliseconds>(room) <= duration) {
        return SteadyTime::max();
    }
    return from + duration;
}

std::uint64_t Clock::unix_seconds() const {
    const auto since = calendar_now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A calendar set before 1970 counts as 0; the unsigned cast would make it enormous.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

SteadyTime SystemClock::now() const { return std::chrono::steady_clock::now(); }

CalendarTime SystemClock::calendar_now() const { return std::chrono::system_clock::now(); }

}  // namespace korvane::util
