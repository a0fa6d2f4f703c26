#pragma once

// A clock for a test: the calendar where the test sets it, the steady time the system's, so
// that the waits and time limits of the code under test still run out.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "util/clock.hpp"

namespace korvane::testing {

class TestClock final : public util::Clock {
  public:
    /// The system's calendar until `set` is called.
    TestClock() = default;
    explicit TestClock(util::CalendarTime at) : at_(at) {}

    [[nodiscard]] util::SteadyTime now() const override { return system_.now(); }
    [[nodiscard]] util::CalendarTime calendar_now() const override {
        const std::scoped_lock lock(mutex_);
        return at_ ? *at_ : system_.calendar_now();
    }

    /// From now on the calendar stands at `at` until it is set again.
    void set(util::CalendarTime at) {
        const std::scoped_lock lock(mutex_);
        at_ = at;
    }
    /// The same at whole seconds since 1970.
    void set_unix_seconds(std::int64_t seconds) {
        set(util::CalendarTime(std::chrono::seconds(seconds)));
    }

  private:
    util::SystemClock system_;
    // Read by the code under test, which may run on another thread than the one that sets it.
    mutable std::mutex mutex_;
    std::optional<util::CalendarTime> at_;
};

}  // namespace korvane::testing
