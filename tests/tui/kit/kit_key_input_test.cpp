#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <string_view>

#include "support/test_run.hpp"
#include "tui/kit/key_input.hpp"
#include "tui/kit/terminal_io.hpp"
#include "util/unique_fd.hpp"

// The keyboard of a full-screen run over a pipe that stands in for the terminal: the keys
// between loads, the cancel keys during one, and what ends each wait (a key, the decoder's
// deadline, the turn, a signal, the terminal's end). Times are checked from below only.

namespace korvane::tui::kit {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

struct Keyboard {
    korvane::testing::TestRun run;
    util::UniqueFd read_end;
    util::UniqueFd write_end;

    Keyboard() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        read_end.reset(fds[0]);
        write_end.reset(fds[1]);
    }

    void type(std::string_view bytes) const {
        ASSERT_EQ(::write(write_end.get(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    [[nodiscard]] util::SteadyTime in(milliseconds ms) const {
        return util::time_after(run.clock.now(), ms);
    }
};

// A signal's disposition set to the default for a test and put back afterwards: a test run as a
// background job starts with SIGINT and SIGQUIT ignored, and a scope never reports those.
class DefaultDisposition {
  public:
    explicit DefaultDisposition(int signal) : signal_(signal) {
        struct sigaction fresh {};
        fresh.sa_handler = SIG_DFL;
        sigemptyset(&fresh.sa_mask);
        ::sigaction(signal_, &fresh, &saved_);
    }
    ~DefaultDisposition() { ::sigaction(signal_, &saved_, nullptr); }
    DefaultDisposition(const DefaultDisposition&) = delete;
    DefaultDisposition& operator=(const DefaultDisposition&) = delete;

  private:
    int signal_;
    struct sigaction saved_ {};
};

// The times this thread blocked: a wait that sleeps through adds one, a ticking one one a tick.
long voluntary_switches() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

TEST(KeyInput, GivesThePressesInOrderAndDropsRepeatsAndReleases) {
    Keyboard k;
    KeyInput input(k.read_end.get(), k.run.waiter, nullptr);
    // j, a repeated j, a released k, Up, then q.
    k.type("j\x1b[106;1:2u\x1b[107;1:3u\x1b[Aq");
    std::vector<KeyEvent> got;
    for (int i = 0; i < 3; ++i) {
        auto key = input.next_key(k.in(milliseconds(5000)));
        ASSERT_TRUE(key) << key.error().display();
        ASSERT_TRUE(*key);
        got.push_back(**key);
    }
    EXPECT_EQ(got, (std::vector<KeyEvent>{KeyEvent::character(U'j'), KeyEvent::key(KeyCode::Up),
                                          KeyEvent::character(U'q')}));
}

TEST(KeyInput, ALoneEscIsDecidedAtTheDecodersDeadlineLongBeforeTheTurn) {
    Keyboard k;
    KeyInput input(k.read_end.get(), k.run.waiter, nullptr);
    k.type("\x1b");
    const auto started = Clock::now();
    auto key = input.next_key(k.in(milliseconds(20'000)));
    ASSERT_TRUE(key) << key.error().display();
    EXPECT_EQ(*key, KeyEvent::key(KeyCode::Esc));
    EXPECT_GE(Clock::now() - started, KeyDecoder::kEscapeTimeout);
}

TEST(KeyInput, WithNothingTypedItSleepsUntilTheTurnInOneWait) {
    Keyboard k;
    KeyInput input(k.read_end.get(), k.run.waiter, nullptr);
    const auto started = Clock::now();
    const long before = voluntary_switches();
    auto key = input.next_key(k.in(milliseconds(300)));
    const long slept = voluntary_switches() - before;
    ASSERT_TRUE(key) << key.error().display();
    EXPECT_FALSE(*key);
    EXPECT_GE(Clock::now() - started, milliseconds(300));
    // A wait that woke on a 10 ms tick would have blocked about 30 times.
    EXPECT_LE(slept, 3);
}

TEST(KeyInput, ASignalOfTheScopeEndsTheKeyWaitWithItsStop) {
    for (int signal : {SIGTERM, SIGHUP, SIGQUIT, SIGINT}) {
        const DefaultDisposition fresh(signal);
        Keyboard k;
        auto scope = k.run.signals.watch_stops();
        ASSERT_TRUE(scope) << scope.error().display();
        KeyInput input(k.read_end.get(), k.run.waiter, &*scope);
        ASSERT_EQ(::raise(signal), 0);
        auto key = input.next_key(k.in(milliseconds(20'000)));
        ASSERT_FALSE(key) << signal;
        EXPECT_EQ(key.error().stop(), util::Stop::by_signal(signal));
    }
}

TEST(KeyInput, TheTerminalsEndIsATerminalError) {
    Keyboard k;
    KeyInput input(k.read_end.get(), k.run.waiter, nullptr);
    k.type("x");
    k.write_end.reset();
    auto key = input.next_key(k.in(milliseconds(20'000)));
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, KeyEvent::character(U'x')) << "what arrived before the end still counts";
    key = input.next_key(k.in(milliseconds(20'000)));
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), terminal_error(EIO));
}

// A load: the request's own descriptor (a pipe that stays silent) waited for beside the
// input's cancel wait, as the transfer layer does.
struct Load {
    util::UniqueFd transfer_read;
    util::UniqueFd transfer_write;

    Load() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        transfer_read.reset(fds[0]);
        transfer_write.reset(fds[1]);
    }

    util::Woken run(const Keyboard& k, KeyInput& input, milliseconds limit) const {
        util::Wait wait = input.cancel_wait();
        wait.fds.push_back(util::readable(transfer_read.get()));
        wait.deadline = k.in(limit);
        return k.run.waiter.wait(wait);
    }
};

TEST(KeyInput, DuringALoadOnlyTheCancelKeysStopItAndTheOtherKeysAreDropped) {
    struct Case {
        const char* name;
        std::string_view typed;
        bool stops;
    };
    const std::vector<Case> cases = {
        {"Esc after other keys", "jjt/q\x1b", true},
        {"Ctrl+C", "\x03", true},
        {"Alt+Esc", "\x1b\x1b", true},
        {"an arrow is no Esc", "\x1b[A", false},
        {"Ctrl+Shift+C reported as C", "\x1b[67;5u", false},
        {"a released Esc", "\x1b[27;1:3u", false},
        {"plain keys", "jk", false},
    };
    for (const auto& c : cases) {
        Keyboard k;
        KeyInput input(k.read_end.get(), k.run.waiter, nullptr);
        const Load load;
        k.type(c.typed);
        const auto woken = load.run(k, input, milliseconds(c.stops ? 20'000 : 300));
        if (c.stops) {
            EXPECT_EQ(woken, std::unexpected(util::Stop::cancel_key())) << c.name;
        } else {
            ASSERT_TRUE(woken) << c.name;
            EXPECT_TRUE(woken->timed_out()) << c.name;
        }
        // Nothing read during the load reaches the loop afterwards.
        k.type("n");
        auto key = input.next_key(k.in(milliseconds(20'000)));
        ASSERT_TRUE(key) << c.name;
        EXPECT_EQ(*key, KeyEvent::character(U'n')) << c.name;
    }
}

TEST(KeyInput, ALoadEndsWithTheTransfer) {
    Keyboard k;
    KeyInput input(k.read_end.get(), k.run.waiter, nullptr);
    const Load load;
    ASSERT_EQ(::write(load.transfer_write.get(), "r", 1), 1);
    const auto woken = load.run(k, input, milliseconds(20'000));
    ASSERT_TRUE(woken);
    EXPECT_EQ(woken->fds, std::vector<int>{load.transfer_read.get()});
}

TEST(KeyInput, ALoadStopsForASignalAndForTheTerminalsEnd) {
    {
        Keyboard k;
        auto scope = k.run.signals.watch_stops();
        ASSERT_TRUE(scope) << scope.error().display();
        KeyInput input(k.read_end.get(), k.run.waiter, &*scope);
        const Load load;
        ASSERT_EQ(::raise(SIGTERM), 0);
        EXPECT_EQ(load.run(k, input, milliseconds(20'000)),
                  std::unexpected(util::Stop::by_signal(SIGTERM)));
    }
    {
        Keyboard k;
        KeyInput input(k.read_end.get(), k.run.waiter, nullptr);
        const Load load;
        k.write_end.reset();
        EXPECT_EQ(load.run(k, input, milliseconds(20'000)),
                  std::unexpected(util::Stop::cancel_key()));
        EXPECT_EQ(input.closed(), EIO);
    }
}

}  // namespace
}  // namespace korvane::tui::kit
