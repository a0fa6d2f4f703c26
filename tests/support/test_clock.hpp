#pragma once

// A clock for a test: the calendar where the test sets it, the steady time the system's moved on
// by what the test skips, so that the waits and time limits of the code under test still run
// out, and a test can take them to a moment of its choosing without waiting for it.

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

    [[nodiscard]] util::SteadyTime now() const override {
        const std::scoped_lock lock(mutex_);
        return system_.now() + skipped_;
    }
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
    /// From now on the steady time runs `by` ahead of the system's (on top of what was skipped
    /// before): a deadline taken earlier comes that much sooner.
    void skip(std::chrono::nanoseconds by) {
        const std::scoped_lock lock(mutex_);
        skipped_ += by;
    }

  private:
    util::SystemClock system_;
    // Read by the code under test, which may run on another thread than the one that sets it.
    mutable std::mutex mutex_;
    std::optional<util::CalendarTime> at_;
    std::chrono::nanoseconds skipped_{0};
};

}  // namespace korvane::testing
