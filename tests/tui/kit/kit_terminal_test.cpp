/*
 * Checks how Terminal turns painted frames into bytes, using an in-memory TerminalIo so that
 * output can be compared as exact strings. A test paints in a callback given to draw(); the bytes
 * reach FakeIo::write(), which queues them and moves the queue into `writes` as one entry unless
 * stalled. A Terminal compares a frame with what it drew before, so the order of draws within a
 * test decides the bytes expected. The last test leaves the fake and sets sizes on a real
 * pseudo-terminal.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "tui/kit/terminal.hpp"
#include "util/unique_fd.hpp"

namespace korvane::tui::kit {
namespace {

// A terminal that records every write and reports the size a test gives it; while `stalled`
// it takes nothing, and what it is handed waits in `held`.
class FakeIo final : public TerminalIo {
  public:
    Size size_now{10, 2};
    std::vector<std::string> writes;
    // Holds an errno value for a single write: write() clears it before failing, so the next
    // attempt goes through. `fail_size` has no such reset and fails every size() call while it is
    // set.
    std::optional<int> fail_next_write;
    std::optional<int> fail_size;
    bool stalled = false;
    std::string held;

    bool pending() const override { return !held.empty(); }
    Result<void> write_pending() override {
        // A stall is reported as success, so the caller learns of the wait from pending() alone.
        // An empty queue adds no entry, so a frame without changes cannot show up as an empty
        // string in `writes`.
        if (stalled || held.empty()) return {};
        writes.push_back(std::exchange(held, {}));
        return {};
    }

    Result<Size> size() override {
        if (fail_size) return fail(terminal_error(*fail_size));
        return size_now;
    }
    Result<void> write(std::string_view bytes) override {
        if (fail_next_write) {
            const int e = *fail_next_write;
            fail_next_write.reset();
            return fail(terminal_error(e));
        }
        // Two writes made during a stall come out joined as one entry, which lets a test tell them
        // from a second write held back by the caller.
        held.append(bytes);
        return write_pending();
    }
};

void hello(Frame& f) { f.buffer().set_string(0, 0, "hello", {}); }

TEST(KitTerminal, OneWritePerChangedFrameAndNoneForAnUnchangedOne) {
    FakeIo io;
    Terminal t(io);
    ASSERT_TRUE(t.clear());
    ASSERT_EQ(io.writes, std::vector<std::string>{"\x1b[0m\x1b[H\x1b[2J"});
    ASSERT_TRUE(t.draw(hello));
    ASSERT_TRUE(t.draw(hello));
    ASSERT_TRUE(t.draw([](Frame& f) {
        hello(f);
        f.set_cursor({5, 0});
    }));
    // The repeated frame adds no entry. The last one only shows the cursor: after the five letters
    // of "hello" it already stands at column 5, so no move is sent.
    EXPECT_EQ(io.writes,
              (std::vector<std::string>{"\x1b[0m\x1b[H\x1b[2J", "hello\x1b[?25l", "\x1b[?25h"}));
}

TEST(KitTerminal, TheSizeIsReadForEveryFrame) {
    FakeIo io;
    Terminal t(io);
    Rect seen;
    const auto paint = [&](Frame& f) {
        seen = f.area();
        hello(f);
    };
    ASSERT_TRUE(t.draw(paint));
    io.size_now = {20, 3};
    ASSERT_TRUE(t.draw(paint));
    EXPECT_EQ(seen, (Rect{0, 0, 20, 3}));
    ASSERT_EQ(io.writes.size(), 2u);
    // After a change of size the screen is cleared and "hello" sent again, though its text is the
    // same. The cursor is still hidden from the first frame, so that sequence is not repeated.
    EXPECT_EQ(io.writes[1], "\x1b[0m\x1b[H\x1b[2Jhello");
}

TEST(KitTerminal, FailuresAreTerminalErrorsAndAFailedWriteRedrawsInFull) {
    FakeIo io;
    Terminal t(io);
    io.fail_next_write = EIO;
    auto failed = t.draw(hello);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              CliError::unexpected("terminal error: Input/output error (os error 5)"));
    ASSERT_TRUE(t.draw(hello));
    // The failed attempt recorded nothing. The retry begins with a clear, because a picture that
    // may not have arrived is no base for a difference; compared with itself, "hello" would give
    // no bytes.
    EXPECT_EQ(io.writes, std::vector<std::string>{"\x1b[0m\x1b[H\x1b[2Jhello\x1b[?25l"});

    io.fail_size = ENOTTY;
    auto no_size = t.draw(hello);
    ASSERT_FALSE(no_size);
    EXPECT_EQ(no_size.error().display(),
              "terminal error: Inappropriate ioctl for device (os error 25)");
}

TEST(KitTerminal, AFrameWaitsForTheOneBeforeAndOnlyTheLatestFollows) {
    FakeIo io;
    Terminal t(io);
    ASSERT_TRUE(t.draw(hello));
    io.stalled = true;
    const auto text = [](std::string_view what) {
        return [what](Frame& f) { f.buffer().set_string(0, 0, what, {}); };
    };
    ASSERT_TRUE(t.draw(text("world")));
    EXPECT_TRUE(t.pending());
    // Painted while the terminal has not taken the frame before: kept, and replaced.
    Rect painted;
    ASSERT_TRUE(t.draw([&](Frame& f) {
        painted = f.area();
        text("help!")(f);
    }));
    EXPECT_EQ(painted, (Rect{0, 0, 10, 2})) << "the frame is painted all the same";
    EXPECT_EQ(io.writes.size(), 1u);
    io.stalled = false;
    ASSERT_TRUE(t.write_pending());
    ASSERT_TRUE(t.write_pending());
    EXPECT_FALSE(t.pending());
    // "help!" is an entry of its own, so it was not handed over during the stall. It is also sent
    // whole, as a difference from "world": measured against "hello" it would share "hel" and need
    // only the last two cells.
    EXPECT_EQ(io.writes, (std::vector<std::string>{"\x1b[0m\x1b[H\x1b[2Jhello\x1b[?25l", "\rworld",
                                                   "\rhelp!"}));
}

TEST(KitTerminal, AFrameCoversNoMoreThanCanBeShown) {
    FakeIo io;
    Terminal t(io);
    const std::pair<Size, Size> cases[] = {
        {{65535, 65535}, {kMaxFrameColumns, kMaxFrameRows}},
        {{65535, 24}, {kMaxFrameColumns, 24}},
        {{80, 65535}, {80, kMaxFrameRows}},
        {{kMaxFrameColumns, kMaxFrameRows}, {kMaxFrameColumns, kMaxFrameRows}},
    };
    // One Terminal serves all rows, so neighbouring rows must cover different sizes. The first and
    // last cover the same one; side by side, the second of them would paint an unchanged frame and
    // back() would return the older write.
    for (const auto& [reported, covered] : cases) {
        io.size_now = reported;
        Rect painted;
        ASSERT_TRUE(t.draw([&](Frame& f) {
            painted = f.area();
            f.buffer().set_string(static_cast<std::uint16_t>(painted.width - 1),
                                  static_cast<std::uint16_t>(painted.height - 1), "z", {});
        }));
        EXPECT_EQ(painted, Rect::of(covered));
        EXPECT_NE(io.writes.back().find('z'), std::string::npos) << "the last cell is drawn";
    }
}

TEST(KitTerminal, ATerminalWithoutASizeIsDrawnAtTheSizeGiven) {
    const struct {
        std::optional<std::string_view> columns, lines;
        Size size;
    } cases[] = {
        {"100", "30", {100, 30}},   {std::nullopt, std::nullopt, {80, 24}},
        {"65535", "1", {65535, 1}}, {"0", "65536", {80, 24}},
        {"+100", " 30", {80, 24}},  {"100x", "", {80, 24}},
    };
    // Only plain digits from 1 to 65535 count here: zero, 65536, a sign, a leading space, trailing
    // letters and empty text all give the default of 80 by 24.
    for (const auto& c : cases) {
        EXPECT_EQ(unsized_terminal(c.columns, c.lines), c.size)
            << c.columns.value_or("-") << " " << c.lines.value_or("-");
    }

    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    util::UniqueFd m(master), s(slave);
    // The pair {100, 30} stands in for a dimension the terminal reports as zero. The size is set
    // through the master and read through the slave, as both ends share one window size.
    FdTerminalIo io(slave, {100, 30});
    const auto report = [&](std::uint16_t cols, std::uint16_t rows) {
        winsize ws{};
        ws.ws_col = cols;
        ws.ws_row = rows;
        ::ioctl(master, TIOCSWINSZ, &ws);
        return io.size();
    };
    EXPECT_EQ(*report(0, 0), (Size{100, 30}));
    // The two dimensions fall back separately: the reported 120 columns are kept while the missing
    // rows become 30.
    EXPECT_EQ(*report(120, 0), (Size{120, 30}));
    EXPECT_EQ(*report(120, 40), (Size{120, 40})) << "its own size, once it has one";
}

}  // namespace
}  // namespace korvane::tui::kit
