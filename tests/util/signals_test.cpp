/*
 * Raises real signals in the test process and reads back what the watching object collected from
 * them. raise() returns only after a handler has run in the calling thread, so the checks after it
 * need no waiting. Dispositions belong to the whole process, so a test that changes one here
 * declares its KeptDisposition before the watch, and the saved state goes back after the watch has
 * ended. The tests of terminal stops use process_signals() with a holder that records its calls,
 * the others use SignalWatch.
 */
#include "util/signals.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "support/signal_watch.hpp"

namespace korvane::util {
namespace {

// The zero timeout makes poll() answer at once, so a quiet descriptor gives false instead of
// blocking the test.
bool readable_now(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// Global because a signal handler gets no context argument, and atomic because the handler changes
// it. The test that uses it resets it first.
std::atomic<int> g_earlier_handler_calls{0};
extern "C" void earlier_handler(int) { g_earlier_handler_calls.fetch_add(1); }

// Saves a signal's disposition and puts it back, whatever a test did to it.
class KeptDisposition {
  public:
    // A null new action makes sigaction() a pure query, so construction changes nothing.
    explicit KeptDisposition(int signal) : signal_(signal) {
        ::sigaction(signal_, nullptr, &saved_);
    }
    ~KeptDisposition() { ::sigaction(signal_, &saved_, nullptr); }

  private:
    int signal_;
    // The whole struct is kept, so the mask and flags come back along with the handler.
    struct sigaction saved_ {};
};

TEST(SignalWatch, CtrlCBecomesOneReadableByteAndTheEarlierHandlerReturns) {
    KeptDisposition kept(SIGINT);
    g_earlier_handler_calls = 0;
    struct sigaction earlier {};
    earlier.sa_handler = earlier_handler;
    sigemptyset(&earlier.sa_mask);
    ASSERT_EQ(::sigaction(SIGINT, &earlier, nullptr), 0);
    {
        // The block ends the watch before the last raise, which has to find the earlier handler in
        // place again.
        auto watch = testing::SignalWatch::install({SIGINT});
        ASSERT_TRUE(watch.has_value()) << watch.error().display();
        EXPECT_TRUE(watch->drain().empty());
        EXPECT_FALSE(watch->first_received());
        ASSERT_EQ(::raise(SIGINT), 0);
        ASSERT_EQ(::raise(SIGINT), 0);
        EXPECT_TRUE(readable_now(watch->fd()));
        // Each raise is delivered before the next one, so the two do not merge as pending signals
        // of one number would, and both are reported.
        EXPECT_EQ(watch->drain(), (std::vector<int>{SIGINT, SIGINT}));
        EXPECT_TRUE(watch->drain().empty());
        EXPECT_FALSE(readable_now(watch->fd()));
        EXPECT_EQ(watch->first_received(), SIGINT);
        EXPECT_EQ(g_earlier_handler_calls.load(), 0);
    }
    // Had the default disposition come back instead, this SIGINT would end the test process.
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_EQ(g_earlier_handler_calls.load(), 1);
}

TEST(SignalWatch, ReportsSeveralSignalsInTheOrderTheyArrived) {
    KeptDisposition term(SIGTERM), hup(SIGHUP), winch(SIGWINCH);
    auto watch = testing::SignalWatch::install({SIGTERM, SIGHUP, SIGWINCH});
    ASSERT_TRUE(watch.has_value()) << watch.error().display();
    ASSERT_EQ(::raise(SIGWINCH), 0);
    ASSERT_EQ(::raise(SIGHUP), 0);
    ASSERT_EQ(::raise(SIGWINCH), 0);
    ASSERT_EQ(::raise(SIGTERM), 0);
    // Arrival order differs here from the order given to install(), and the repeated SIGWINCH
    // keeps both its places.
    EXPECT_EQ(watch->drain(), (std::vector<int>{SIGWINCH, SIGHUP, SIGWINCH, SIGTERM}));
    EXPECT_EQ(watch->first_received(), SIGWINCH);
}

TEST(SignalWatch, AnIgnoredSignalStaysIgnored) {
    KeptDisposition kept(SIGHUP);
    // Must come before install(), which has to find the signal already ignored, as in a process
    // started under nohup.
    ASSERT_NE(::signal(SIGHUP, SIG_IGN), SIG_ERR);
    {
        auto watch = testing::SignalWatch::install({SIGHUP});
        ASSERT_TRUE(watch.has_value());
        EXPECT_FALSE(watch->watches(SIGHUP));
        // The default action would end the process here, and a watched signal would show up in
        // drain() below.
        ASSERT_EQ(::raise(SIGHUP), 0);
        EXPECT_TRUE(watch->drain().empty());
    }
    struct sigaction now {};
    ::sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
}

TEST(SignalWatch, InnerOwnersTakeOverAndHandBack) {
    KeptDisposition interrupt(SIGINT), winch(SIGWINCH);
    auto outer = testing::SignalWatch::install({SIGINT, SIGWINCH});
    ASSERT_TRUE(outer.has_value());
    {
        auto inner = testing::SignalWatch::install({SIGINT});
        ASSERT_TRUE(inner.has_value());
        // Both owners share one descriptor, so its being readable does not tell whose signal
        // arrived; drain() sorts that out.
        EXPECT_EQ(inner->fd(), outer->fd());
        ASSERT_EQ(::raise(SIGWINCH), 0);
        ASSERT_EQ(::raise(SIGINT), 0);
        // The inner owner gets its own signal; the resize waits for the outer one.
        EXPECT_EQ(inner->drain(), (std::vector<int>{SIGINT}));
        // The inner drain() emptied the descriptor of both signals, yet SIGWINCH is not lost: it
        // is held until the inner scope ends.
        EXPECT_FALSE(readable_now(outer->fd()));
    }
    EXPECT_TRUE(readable_now(outer->fd())) << "the resize read by the inner owner came back";
    EXPECT_EQ(outer->drain(), (std::vector<int>{SIGWINCH}));
    // SIGINT belongs to the outer owner again once the inner one is gone.
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_EQ(outer->drain(), (std::vector<int>{SIGINT}));
}

TEST(SignalWatchDeathTest, ScopesEndLastInFirstOut) {
#ifdef NDEBUG
    GTEST_SKIP() << "asserts are off in this build";
#endif
    // In this style the child runs the test binary afresh instead of continuing from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Locals are destroyed in reverse, which would end the inner scope first. Moving the outer one
    // into a block of its own ends it early and breaks that order.
    const auto outer_first = [] {
        auto outer = testing::SignalWatch::install({SIGINT});
        auto inner = testing::SignalWatch::install({SIGINT});
        // Ended before the inner scope: Ctrl-C would reach a handler nobody reads.
        { const SignalScope ended = std::move(*outer); }
    };
    EXPECT_DEATH(outer_first(), "signal scopes must end last-in first-out");
}

TEST(SignalWatch, ASignalNobodyWatchesAnyMoreIsNotReportedLater) {
    KeptDisposition kept(SIGWINCH);
    {
        auto first = testing::SignalWatch::install({SIGWINCH});
        ASSERT_TRUE(first.has_value());
        // Left undrained on purpose, so that the second watch would see it if it outlived the
        // first.
        ASSERT_EQ(::raise(SIGWINCH), 0);
    }
    auto second = testing::SignalWatch::install({SIGWINCH});
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(readable_now(second->fd()));
    EXPECT_TRUE(second->drain().empty());
}

// What a terminal's holder was asked to do, in order.
struct RecordingHolder final : TerminalHolder {
    // One list for both calls, so a test compares their order as well as their number.
    std::vector<std::string> calls;
    void release() override { calls.emplace_back("release"); }
    void retake() override { calls.emplace_back("retake"); }
};

TEST(SignalWatch, AContinueRetakesTheTerminalOnceAndAStopBesideItIsStillReported) {
    KeptDisposition cont(SIGCONT), term(SIGTERM);
    RecordingHolder holder;
    auto watch = process_signals().watch_terminal_stops(holder);
    ASSERT_TRUE(watch.has_value()) << watch.error().display();
    EXPECT_EQ(watch->check(), std::nullopt);
    EXPECT_TRUE(holder.calls.empty());

    // The SIGTERM sits between two continues, and one check() has to handle all three: the
    // continues fold into one retake and the stop is still returned.
    ASSERT_EQ(::raise(SIGCONT), 0);
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_EQ(::raise(SIGCONT), 0);
    EXPECT_EQ(watch->check(), Stop::by_signal(SIGTERM));
    EXPECT_EQ(holder.calls, (std::vector<std::string>{"retake"}));
}

// Where the lent suspension writes what it was asked to do; it continues the process as the
// shell would, with a SIGCONT.
std::vector<std::string>* g_suspend_calls = nullptr;
// A plain function carries no state, so it writes through g_suspend_calls, which must be set
// before this can run.
void recording_suspend() {
    g_suspend_calls->emplace_back("suspend");
    ::raise(SIGCONT);
}

TEST(SignalWatch, AStopGivesTheTerminalBackFirstAndTakesItAgainOnceAfterwards) {
    KeptDisposition tstp(SIGTSTP), cont(SIGCONT);
    RecordingHolder holder;
    // Pointing at the holder's own list puts "suspend" in one sequence with "release" and
    // "retake".
    g_suspend_calls = &holder.calls;
    Signals& signals = process_signals();
    // The Signals object is shared by the process, so the destructor takes the suspension back
    // even when an ASSERT leaves the test early.
    struct Unlent {
        Signals& signals;
        ~Unlent() { signals.set_suspend(nullptr); }
    } unlent{signals};
    signals.set_suspend(&recording_suspend);
    auto watch = signals.watch_terminal_stops(holder);
    ASSERT_TRUE(watch.has_value()) << watch.error().display();

    ASSERT_EQ(::raise(SIGTSTP), 0);
    EXPECT_EQ(watch->check(), std::nullopt);
    // The suspension raised SIGCONT itself, yet there is one retake: returning from the stop and
    // the continue do not count separately.
    EXPECT_EQ(holder.calls, (std::vector<std::string>{"release", "suspend", "retake"}));

    // Without a suspension to lend, the holder still gets the terminal back in one piece.
    signals.set_suspend(nullptr);
    holder.calls.clear();
    ASSERT_EQ(::raise(SIGTSTP), 0);
    EXPECT_EQ(watch->check(), std::nullopt);
    EXPECT_EQ(holder.calls, (std::vector<std::string>{"release", "retake"}));
}

TEST(SignalWatch, RefusesSignalsItDoesNotHandle) {
    // SIGINT can be watched, as other tests show, so a single unfit signal refuses the whole list.
    auto refused = testing::SignalWatch::install({SIGINT, SIGSEGV});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), "signal 11 cannot be watched");
}

}  // namespace
}  // namespace korvane::util
