#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "support/test_run.hpp"
#include "tui/kit/held_terminal.hpp"
#include "util/unique_fd.hpp"

// Taking a run's terminal: a pseudo-terminal stands for the run's standard input and output,
// its master side shows what was written to it and types the keys.

namespace korvane::tui::kit {
namespace {

struct PtyRun {
    util::UniqueFd master;
    util::UniqueFd slave;
    util::UniqueFd out;
    korvane::testing::TestRun run;

    // `in_terminal` and `out_terminal` are what the run says of its streams.
    explicit PtyRun(bool in_terminal = true, bool out_terminal = true) {
        int m = -1, s = -1;
        // A size of 0×0, as a terminal reports before its first resize.
        if (::openpty(&m, &s, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        master.reset(m);
        slave.reset(s);
        out.reset(::dup(s));
        run.io = console::Streams::standard({.in = slave.get(),
                                             .out = out.get(),
                                             .err = -1,
                                             .in_terminal = in_terminal,
                                             .out_terminal = out_terminal});
        run.env = util::Environment{{"COLUMNS", "100"}, {"LINES", "30"}};
    }

    termios mode() const {
        termios t{};
        ::tcgetattr(slave.get(), &t);
        return t;
    }

    // Everything written so far (waits briefly for it to arrive).
    std::string output() const {
        std::string bytes;
        char buffer[4096];
        pollfd p{master.get(), POLLIN, 0};
        while (::poll(&p, 1, 100) == 1 && (p.revents & POLLIN)) {
            const ssize_t n = ::read(master.get(), buffer, sizeof buffer);
            if (n <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return bytes;
    }
};

bool same_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

const std::string kSetup = "\x1b[?1049h\x1b[?25l\x1b[>4;1m";
const std::string kRestore = "\x1b[>4m\x1b[0m\x1b[?1049l\x1b[?25h";

TEST(HeldTerminal, TakesTheRunsTerminalForFramesAndKeysAndGivesItBackWhenDropped) {
    PtyRun pty;
    const termios before = pty.mode();
    {
        auto held = HeldTerminal::take(pty.run.context(), {}, [](Frame&) {});
        ASSERT_TRUE(held) << held.error().display();
        EXPECT_EQ(pty.mode().c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(pty.output(), kSetup);

        // A terminal that reports no size is drawn at the run's COLUMNS × LINES.
        Size drawn{};
        ASSERT_TRUE((*held)->terminal().draw([&](Frame& f) {
            drawn = {f.area().width, f.area().height};
        }));
        EXPECT_EQ(drawn, (Size{100, 30}));

        ASSERT_EQ(::write(pty.master.get(), "q", 1), 1);
        const auto key = (*held)->input().next_key(
            util::time_after(pty.run.clock.now(), std::chrono::seconds(5)));
        ASSERT_TRUE(key && *key);
        EXPECT_EQ((*key)->ch, U'q');
        (void)pty.output();
    }
    EXPECT_TRUE(same_mode(pty.mode(), before));
    EXPECT_EQ(pty.output(), kRestore);
    // Everything was let go: the terminal can be taken again.
    EXPECT_TRUE(HeldTerminal::take(pty.run.context(), {}, [](Frame&) {}));
}

TEST(HeldTerminal, WithoutTerminalsOrWhileHeldNothingIsTaken) {
    const CliError no_terminals =
        CliError::invalid_input("the TUI requires an interactive terminal on stdin and stdout");
    struct Case {
        bool in_terminal;
        bool out_terminal;
    };
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        PtyRun pty(c.in_terminal, c.out_terminal);
        const termios before = pty.mode();
        auto held = HeldTerminal::take(pty.run.context(), {}, [](Frame&) {});
        ASSERT_FALSE(held) << c.in_terminal << c.out_terminal;
        EXPECT_EQ(held.error(), no_terminals);
        EXPECT_TRUE(same_mode(pty.mode(), before));
        EXPECT_EQ(pty.output(), "");
    }

    PtyRun pty;
    auto first = HeldTerminal::take(pty.run.context(), {}, [](Frame&) {});
    ASSERT_TRUE(first);
    (void)pty.output();
    auto second = HeldTerminal::take(pty.run.context(), {}, [](Frame&) {});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().display(), "terminal error: the terminal is already in use");
    EXPECT_EQ(pty.output(), "");
}

}  // namespace
}  // namespace korvane::tui::kit
