#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "tui/kit/terminal.hpp"

namespace korvane::tui::kit {
namespace {

// A terminal that records every write and reports the size a test gives it.
class FakeIo final : public TerminalIo {
  public:
    Size size_now{10, 2};
    std::vector<std::string> writes;
    std::optional<int> fail_next_write;
    std::optional<int> fail_size;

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
        writes.emplace_back(bytes);
        return {};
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
    EXPECT_EQ(io.writes, std::vector<std::string>{"\x1b[0m\x1b[H\x1b[2Jhello\x1b[?25l"});

    io.fail_size = ENOTTY;
    auto no_size = t.draw(hello);
    ASSERT_FALSE(no_size);
    EXPECT_EQ(no_size.error().display(),
              "terminal error: Inappropriate ioctl for device (os error 25)");
}

}  // namespace
}  // namespace korvane::tui::kit
