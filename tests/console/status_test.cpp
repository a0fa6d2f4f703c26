/*
 * Checks the short progress lines and the highlighting that go with normal output. Quiet silences
 * status and success, but machine output does not, since these lines go to stderr. Colour affects
 * only the check mark and highlighted text.
 */
#include "console/status.hpp"

#include <gtest/gtest.h>

#include "support/test_run.hpp"

namespace korvane::console {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

constexpr OutputSettings kPlain{false, false, false, OutputFormat::Human};
constexpr OutputSettings kColour{false, false, true, OutputFormat::Human};
constexpr OutputSettings kMachine{true, false, false, OutputFormat::Json};
// Colour is on as well, so the highlight test can show that quiet does not switch it off.
constexpr OutputSettings kQuiet{false, true, true, OutputFormat::Human};

// The mark is U+2713 in UTF-8; with colour, the green ends before the message begins.
TEST(StatusLines, GoToStderrUnlessQuiet) {
    Streams io = testing::standard_streams();
    CaptureStderr();
    status(io, kMachine, "Fetching incidents");
    success(io, kMachine, "Incident updated.");
    success(io, kColour, "Done.");
    status(io, kQuiet, "hidden");
    success(io, kQuiet, "hidden");
    EXPECT_EQ(GetCapturedStderr(),
              "Fetching incidents\n"
              "\xe2\x9c\x93 Incident updated.\n"
              "\x1b[32m\xe2\x9c\x93\x1b[0m Done.\n");
}

TEST(StatusLines, HighlightOnlyWithColour) {
    EXPECT_EQ(highlight(kColour, "Profile"), "\x1b[1;36mProfile\x1b[0m");
    EXPECT_EQ(highlight(kQuiet, "Profile"), "\x1b[1;36mProfile\x1b[0m");
    EXPECT_EQ(highlight(kPlain, "Profile"), "Profile");
    EXPECT_EQ(highlight(kMachine, "Profile"), "Profile");
}

}  // namespace
}  // namespace korvane::console
