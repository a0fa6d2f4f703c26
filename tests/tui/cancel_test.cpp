/*
 * Checks how is_cancelled and ends_workspace divide three errors: a stop by the cancel keys, a
 * stop by SIGTERM and a plain failure.
 */
#include "tui/cancel.hpp"

#include <gtest/gtest.h>
#include <signal.h>

namespace korvane::tui::cancel {
namespace {

TEST(CancelledError, OnlyTheCancelKeysStopIsACancelAndEveryOtherStopEndsTheWorkspace) {
    const CliError cancel = CliError::stopped(util::Stop::cancel_key());
    const CliError signal = CliError::stopped(util::Stop::by_signal(SIGTERM));
    const CliError failure = CliError::auth("User Not Authenticated");
    EXPECT_TRUE(is_cancelled(cancel));
    EXPECT_FALSE(ends_workspace(cancel));
    EXPECT_FALSE(is_cancelled(signal));
    EXPECT_TRUE(ends_workspace(signal));
    // An authentication failure is no stop at all, so both predicates are false for it.
    EXPECT_FALSE(is_cancelled(failure));
    EXPECT_FALSE(ends_workspace(failure));
}

}  // namespace
}  // namespace korvane::tui::cancel
