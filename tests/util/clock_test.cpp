/*
 * Checks the conversion of a clock's time to whole Unix seconds, with a settable clock for the
 * edge cases and the system clock for a plausible present.
 */
#include "util/clock.hpp"

#include <gtest/gtest.h>

#include "support/test_clock.hpp"

namespace korvane::util {
namespace {

using namespace std::chrono_literals;

TEST(Clock, UnixSecondsAreWholeAndNeverBefore1970) {
    struct Row {
        CalendarTime at;
        std::uint64_t seconds;
    };
    // Fractions are cut, not rounded. Times before 1970 become 0, since -1 in an unsigned result
    // would wrap to a huge number.
    const Row rows[] = {
        {CalendarTime(1'700'000'000s), 1'700'000'000},
        {CalendarTime(1'700'000'000s + 999ms), 1'700'000'000},
        {CalendarTime(0s), 0},
        {CalendarTime(-1s), 0},
        {CalendarTime(-86'400s * 365), 0},
    };
    korvane::testing::TestClock clock;
    for (const auto& row : rows) {
        clock.set(row.at);
        EXPECT_EQ(clock.unix_seconds(), row.seconds) << row.at.time_since_epoch().count();
    }
    EXPECT_GT(SystemClock().unix_seconds(), 1'700'000'000u);
}

}  // namespace
}  // namespace korvane::util
