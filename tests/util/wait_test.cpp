/*
 * Runs Waiter against real pipes and the steady clock. A wait takes descriptors, an optional
 * deadline and stop sources, and gives back either what woke it, which may be a timeout, or a Stop
 * as the error value. Pipe makes descriptors ready on demand, and Source plays a stop source that
 * counts how often it is asked. The last test calls the timeout arithmetic directly, with a
 * made-up time in place of the clock.
 */
#include "util/wait.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <vector>

#include "util/unique_fd.hpp"

// The one wait: what it answers for ready descriptors, deadlines and stop sources. Nothing here
// depends on the machine being quick: every case is driven by the descriptors and the clock, and
// time is only ever checked from below.

namespace korvane::util {
namespace {

using namespace std::chrono_literals;

struct Pipe {
    UniqueFd read;
    UniqueFd write;
    Pipe() {
        int fds[2];
        // Non-blocking, because Source::check() reads until the pipe is empty and would otherwise
        // hang on the last read.
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
    void put(char byte = 'x') const { EXPECT_EQ(::write(write.get(), &byte, 1), 1); }
};

// A source that reads its pipe and stops when it reads the byte it was told to stop on; and
// that can be due at a given time with nothing arriving.
class Source final : public StopSource {
  public:
    // A descriptor of -1 makes a source that can only be due, with nothing to read.
    Source(int fd, char stop_on) : fd_(fd), stop_on_(stop_on) {}
    [[nodiscard]] int fd() const override { return fd_; }
    [[nodiscard]] std::optional<SteadyTime> due() const override { return due_; }
    std::optional<Stop> check() override {
        ++checks;
        // A due time counts once. Left in the past, it would keep cutting the following timeouts
        // to zero.
        due_.reset();
        char byte = 0;
        // Emptying the pipe keeps old bytes from making it ready again. The stop byte ends the
        // loop early and leaves anything behind it unread.
        while (fd_ >= 0 && ::read(fd_, &byte, 1) == 1) {
            if (byte == stop_on_) return Stop::cancel_key();
        }
        // Applies to any check that met no stop byte; whether the due time has come is not looked
        // at here.
        if (stop_when_due) return Stop::time_limit();
        return std::nullopt;
    }

    void due_at(SteadyTime when) { due_ = when; }
    int checks = 0;
    bool stop_when_due = false;

  private:
    int fd_;
    char stop_on_;
    std::optional<SteadyTime> due_;
};

class Waiting : public ::testing::Test {
  protected:
    // Declared before waiter_, which is constructed from it.
    SystemClock clock_;
    Waiter waiter_{clock_};
};

TEST_F(Waiting, ReturnsEveryReadyDescriptorInTheOrderOfTheDescription) {
    Pipe a, b, c;
    // Filled in the opposite order to the description, so the result cannot owe its order to
    // arrival.
    c.put();
    a.put();
    const Woken woken = waiter_.wait(
        {.fds = {readable(a.read.get()), readable(b.read.get()), readable(c.read.get())}});
    ASSERT_TRUE(woken);
    EXPECT_EQ(woken->fds, (std::vector<int>{a.read.get(), c.read.get()}));
    EXPECT_TRUE(woken->has(c.read.get()));
    EXPECT_FALSE(woken->has(b.read.get()));
}

TEST(WaitingDeathTest, RefusesADescriptorThatIsNone) {
#ifdef NDEBUG
    GTEST_SKIP() << "asserts are off in this build";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // As a child's exit descriptor once the child has been reaped: poll(2) would pass it over.
    const auto on_none = [] {
        // With a deadline of now, a wait that accepted -1 would return and fail the test rather
        // than hang.
        const SystemClock clock;
        (void)Waiter(clock).wait({.fds = {readable(-1)}, .deadline = clock.now()});
    };
    EXPECT_DEATH(on_none(), "a wait watches only open descriptors");
}

TEST_F(Waiting, WriteInterestAndAHungUpPeerCountAsReady) {
    Pipe room;
    // An empty pipe has room, so this wait ends at once although it has no deadline.
    const Woken writable_now = waiter_.wait({.fds = {writable(room.write.get())}});
    ASSERT_TRUE(writable_now);
    EXPECT_EQ(writable_now->fds, std::vector<int>{room.write.get()});

    // A reader whose writer went away must hear of it, or its owner would never see the end.
    Pipe closed;
    closed.write.reset();
    // Nothing was ever written, so only the hang-up can end this wait.
    const Woken hung_up = waiter_.wait({.fds = {readable(closed.read.get())}});
    ASSERT_TRUE(hung_up);
    EXPECT_EQ(hung_up->fds, std::vector<int>{closed.read.get()});
}

TEST_F(Waiting, TheDeadlineEndsAQuietWaitWithNothingReady) {
    Pipe quiet;
    const auto start = clock_.now();
    const Woken woken =
        waiter_.wait({.fds = {readable(quiet.read.get())}, .deadline = start + 150ms});
    // Running out of time is a normal result, not the error value, which is kept for a Stop.
    ASSERT_TRUE(woken);
    EXPECT_TRUE(woken->timed_out());
    EXPECT_GE(clock_.now() - start, 150ms);
}

TEST_F(Waiting, APastDeadlineStillLooksOnceAtWhatIsReady) {
    Pipe ready, quiet;
    ready.put();
    // A past deadline means no sleeping, but the descriptors are still polled once.
    const auto past = clock_.now() - 1s;
    const Woken found = waiter_.wait({.fds = {readable(ready.read.get())}, .deadline = past});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->fds, std::vector<int>{ready.read.get()});
    const Woken none = waiter_.wait({.fds = {readable(quiet.read.get())}, .deadline = past});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->timed_out());
}

TEST_F(Waiting, AStopWinsOverReadinessAndReadsOnlyWhatItsSourceOwns) {
    Pipe data, keys;
    data.put();
    keys.put('a');
    keys.put('\x1b');
    Source source(keys.read.get(), '\x1b');
    // Both pipes are ready in the same wait. The source skips 'a', meets its stop byte, and its
    // Stop replaces the list of ready descriptors.
    const Woken woken = waiter_.wait({.fds = {readable(data.read.get())}, .stops = {&source}});
    EXPECT_EQ(woken, std::unexpected(Stop::cancel_key()));
    // The data was not the source's to read.
    char byte = 0;
    EXPECT_EQ(::read(data.read.get(), &byte, 1), 1);
}

TEST_F(Waiting, ASourceWithNewsThatDoesNotStopLetsTheWaitGoOn) {
    Pipe data, keys;
    keys.put('a');
    Source source(keys.read.get(), '\x1b');
    const Woken woken = waiter_.wait(
        {.fds = {readable(data.read.get())}, .deadline = clock_.now() + 50ms, .stops = {&source}});
    ASSERT_TRUE(woken);
    EXPECT_TRUE(woken->timed_out());
    // The one check emptied the pipe, so the source stayed quiet until the deadline. A second
    // check would mean it was asked without news.
    EXPECT_EQ(source.checks, 1);
}

TEST_F(Waiting, ASourceThatIsDueIsAskedWithNothingArriving) {
    Pipe keys;
    Source source(keys.read.get(), '\x1b');
    source.stop_when_due = true;
    const auto start = clock_.now();
    source.due_at(start + 60ms);
    // The deadline lies far behind the due time, so the wait has to wake for the source at 60 ms.
    const Woken woken = waiter_.wait({.deadline = start + 10s, .stops = {&source}});
    EXPECT_EQ(woken, std::unexpected(Stop::time_limit()));
    EXPECT_GE(clock_.now() - start, 60ms);
    EXPECT_EQ(source.checks, 1);
}

TEST_F(Waiting, NoDeadlineIsTooFar) {
    Pipe ready;
    ready.put();
    // The distance to the largest time point is far more than a poll timeout can hold, so this
    // checks that it does no harm.
    const Woken woken =
        waiter_.wait({.fds = {readable(ready.read.get())}, .deadline = SteadyTime::max()});
    ASSERT_TRUE(woken);
    EXPECT_EQ(woken->fds, std::vector<int>{ready.read.get()});

    const auto now = clock_.now();
    // A plain addition would overflow the clock's count, so the result stays at the maximum. A
    // negative delay gives now, not an earlier time.
    EXPECT_EQ(time_after(now, std::chrono::milliseconds::max()), SteadyTime::max());
    EXPECT_EQ(time_after(now, 5s), now + 5s);
    EXPECT_EQ(time_after(now, -5s), now);
}

TEST(WaitingPieces, TimeoutsRoundUpAndStopAtTheCap) {
    // An hour past the epoch, so that now - 1s is still a positive time.
    const auto now = SteadyTime() + 1h;
    Source due_soon(-1, 0);
    due_soon.due_at(now + std::chrono::microseconds(1500));
    // With no deadline and no due source the cap itself, 1000, is the timeout.
    EXPECT_EQ(waiting::timeout_ms({}, now, 1000), 1000);
    EXPECT_EQ(waiting::timeout_ms({.deadline = now + 5s}, now, 1000), 1000);
    EXPECT_EQ(waiting::timeout_ms({.deadline = now + 300ms}, now, 1000), 300);
    EXPECT_EQ(waiting::timeout_ms({.deadline = now - 1s}, now, 1000), 0);
    // The earliest time wins, 1.5 ms over 300 ms, and is rounded up to 2. Rounded down to 1, the
    // wait would wake before the source is due.
    EXPECT_EQ(waiting::timeout_ms({.deadline = now + 300ms, .stops = {&due_soon}}, now, 1000), 2);
    // A source without a descriptor adds nothing to the list to poll, though its due time still
    // counts.
    EXPECT_EQ(waiting::stop_fds({.stops = {&due_soon}}), std::vector<int>{});
}

}  // namespace
}  // namespace korvane::util
