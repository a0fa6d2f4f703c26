/*
 * Checks when a spinner may be drawn: the yes-or-no answer of spinner_enabled for several output
 * settings, and the spinner that start_spinner hands back for JSON output.
 */
#include "commands/spinner_gate.hpp"

#include <gtest/gtest.h>

#include "support/test_clock.hpp"
#include "util/wait.hpp"

namespace korvane::commands {
namespace {

using console::OutputFormat;
using console::OutputSettings;

TEST(SpinnerGate, DrawsOnlyForAPersonWatchingATerminal) {
    const OutputSettings human{false, false, true, OutputFormat::Human};
    EXPECT_TRUE(spinner_enabled(human, true));
    EXPECT_FALSE(spinner_enabled(human, false));
    // Only the second flag differs from `human`, so that flag alone turns the spinner off.
    EXPECT_FALSE(spinner_enabled({false, true, true, OutputFormat::Human}, true));
    for (auto format :
         {OutputFormat::Json, OutputFormat::JsonLines, OutputFormat::Yaml, OutputFormat::Csv}) {
        EXPECT_FALSE(spinner_enabled({true, false, false, format}, true));
    }
}

TEST(SpinnerGate, MachineOutputGetsADisabledSpinner) {
    console::Streams io = console::Streams::capture(false, true);
    const testing::TestClock clock;
    const util::Waiter waiter(clock);
    // A spinner object comes back even when it is disabled, so the caller needs no separate path
    // for machine output.
    auto spinner = start_spinner(io, waiter, {true, false, false, OutputFormat::Json}, "Waiting");
    EXPECT_FALSE(spinner.running());
}

}  // namespace
}  // namespace korvane::commands
