#pragma once

#include <chrono>
#include <cstdint>

// The run's clocks. Every reading of the time goes through the one the entry lends (or one a
// test sets), so that whatever depends on the time (a token's refresh, a cookie's expiry, a
// cache's age, a time limit) can be shown at the time a test chooses.

namespace korvane::util {

/// A moment of the steady clock: what waits and time limits count on.
using SteadyTime = std::chrono::steady_clock::time_point;
/// A moment of the calendar: what expiry times and timestamps count on.
using CalendarTime = std::chrono::system_clock::time_point;

/// `from` plus `duration`, or the clock's last moment when the sum would not fit: a wait of any
/// length can be described without overflow.
SteadyTime time_after(SteadyTime from, std::chrono::milliseconds duration);

/// The run's clocks: the steady one that waits and time limits count on, and the calendar one
/// that expiry times count on. The entry lends the system's; tests may lend their own.
class Clock {
  public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual SteadyTime now() const = 0;
    [[nodiscard]] virtual CalendarTime calendar_now() const = 0;

    /// Whole seconds since the Unix epoch by `calendar_now`; 0 before 1970.
    [[nodiscard]] std::uint64_t unix_seconds() const;
};

/// The system's clocks.
class SystemClock final : public Clock {
  public:
    [[nodiscard]] SteadyTime now() const override;
    [[nodiscard]] CalendarTime calendar_now() const override;
};

}  // namespace korvane::util
