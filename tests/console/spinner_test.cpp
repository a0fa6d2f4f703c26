#include "console/spinner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>

#include "support/test_clock.hpp"
#include "util/wait.hpp"

namespace korvane::console {
namespace {

constexpr std::string_view kFrames[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
const std::string kCleared = "\r" + std::string(72, ' ') + "\r";

// The bytes of `count` frames of `message`, in the order they are drawn.
std::string frames(std::size_t count, std::string_view message) {
    std::string text;
    for (std::size_t n = 0; n < count; ++n) {
        text += "\r";
        text += kFrames[n % std::size(kFrames)];
        text += ' ';
        text += message;
    }
    return text;
}

// The run's wait, which the cleared line takes.
const util::Waiter& waiter() {
    static const testing::TestClock clock;
    static const util::Waiter waiter(clock);
    return waiter;
}

std::size_t frames_drawn(const Streams& io) {
    const std::string text = io.captured_stderr();
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\r'));
}

TEST(Spinner, StoppedAtOnceStillShowedItsMessage) {
    Streams io = Streams::capture(false, true);
    Spinner spinner = Spinner::start(io, waiter(), true, "Waiting for the handoff");
    ASSERT_TRUE(spinner.running());
    // Written before `start` returned, not whenever the thread gets to run.
    EXPECT_EQ(io.captured_stderr(), frames(1, "Waiting for the handoff"));
    spinner.stop();
    EXPECT_FALSE(spinner.running());
    EXPECT_EQ(io.captured_stderr(), frames(1, "Waiting for the handoff") + kCleared);
    // Stopped once only: neither a second stop nor the end of its life clears again.
    spinner.stop();
    spinner = Spinner();
    EXPECT_EQ(io.captured_stderr(), frames(1, "Waiting for the handoff") + kCleared);
}

TEST(Spinner, FramesGoRoundInOrderUntilTheLineIsCleared) {
    Streams io = Streams::capture(false, true);
    Spinner spinner = Spinner::start(io, waiter(), true, "Checking");
    // Past the end of the list once, so the wrap back to the first frame is seen.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (frames_drawn(io) < 12 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    spinner.stop();
    const std::size_t drawn = frames_drawn(io) - 2;  // the clearing line holds two
    ASSERT_GE(drawn, 12u);
    EXPECT_EQ(io.captured_stderr(), frames(drawn, "Checking") + kCleared);
}

TEST(Spinner, ADisabledSpinnerWritesNothingAtAll) {
    Streams io = Streams::capture(false, true);
    {
        Spinner spinner = Spinner::start(io, waiter(), false, "Waiting");
        EXPECT_FALSE(spinner.running());
    }
    EXPECT_EQ(io.captured_stderr(), "");
}

}  // namespace
}  // namespace korvane::console
