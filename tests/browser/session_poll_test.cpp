/*
 * Checks poll_for_session against a scripted SessionPoll and a StopSource whose answer is fixed
 * when it is built. The table pairs a script of looks with a limit and a stop, and the loop
 * compares both the result and the number of looks taken. The limit is either the present moment
 * or an hour away, so no row depends on how fast the machine runs. The scripted awaited step ends
 * up in the time-out error, which ties that error to a particular look.
 */
#include "browser/session_poll.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <variant>

#include "browser/stages.hpp"
#include "support/cli_error_print.hpp"

namespace korvane::browser {
namespace {

using namespace std::chrono_literals;

struct Nothing {};
// What one look at the browser finds, in order.
using Look = std::variant<Nothing, BrowserSession, CliError>;

// A browser that shows what the script says, one look at a time; each look moves the awaited
// step on, so that the time-out error shows which look it followed.
class ScriptedPoll final : public SessionPoll {
  public:
    explicit ScriptedPoll(std::deque<Look> looks) : looks_(std::move(looks)) {}

    // The counter goes up before the script is read, so the first look is "step 1" and taken()
    // agrees with the step's number. An exhausted script keeps finding nothing, so a surplus look
    // shows up as a wrong count instead of a crash.
    Result<std::optional<BrowserSession>> poll() override {
        ++taken_;
        awaited_ = "step " + std::to_string(taken_);
        Look look = looks_.empty() ? Look{Nothing{}} : std::move(looks_.front());
        // pop_front() on an empty deque is undefined behaviour, hence the same test as on the line
        // above.
        if (!looks_.empty()) looks_.pop_front();
        if (auto* session = std::get_if<BrowserSession>(&look)) return std::move(*session);
        if (auto* error = std::get_if<CliError>(&look)) return fail(std::move(*error));
        return std::nullopt;
    }
    // The view points into awaited_, which the next poll() assigns anew, so a caller must use or
    // copy it before looking again.
    [[nodiscard]] std::string_view awaited() const override { return awaited_; }
    [[nodiscard]] int taken() const { return taken_; }

  private:
    std::deque<Look> looks_;
    std::string awaited_ = "nothing yet";
    int taken_ = 0;
};

// Stops every wait once it is armed.
class ArmedStop final : public util::StopSource {
  public:
    explicit ArmedStop(bool armed) : armed_(armed) {}
    [[nodiscard]] int fd() const override { return -1; }
    // An armed stop is due at the default SteadyTime and check() reports signal 15 at every call,
    // so no real signal has to be raised.
    [[nodiscard]] std::optional<util::SteadyTime> due() const override {
        if (!armed_) return std::nullopt;
        return util::SteadyTime{};
    }
    std::optional<util::Stop> check() override {
        if (!armed_) return std::nullopt;
        return util::Stop::by_signal(15);
    }

  private:
    bool armed_;
};

// The rows fix the order inside one round: look first, then the limit, then the pause. A session
// found by the look wins although the limit has passed, and an armed stop still allows one look,
// so the session scripted second is not reached and the count stays 1.
TEST(PollForSession, LooksUntilASessionTheLimitOrAnError) {
    const BrowserSession session{"a=1", "tok"};
    const CliError refused = CliError::unexpected("browser closed its sign-in channel");
    const CliError stopped = CliError::stopped(util::Stop::by_signal(15));
    struct Row {
        std::string_view name;
        std::deque<Look> looks;
        bool limit_passed;
        bool stop_armed;
        Result<BrowserSession> expected;
        int looks_taken;
    };
    const Row rows[] = {
        {"session after two empty looks",
         {Nothing{}, Nothing{}, session},
         false,
         false,
         session,
         3},
        {"a session found at the limit still counts", {session}, true, false, session, 1},
        {"nothing at the limit names the step of the last look",
         {Nothing{}},
         true,
         false,
         fail(sign_in_timeout_error("step 1")),
         1},
        {"the look's error, unchanged", {Nothing{}, refused}, false, false, fail(refused), 2},
        {"a stop during the pause, unchanged", {Nothing{}, session}, false, true, fail(stopped), 1},
    };
    const util::SystemClock clock;
    const util::Waiter waiter(clock);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedPoll poll(row.looks);
        ArmedStop stop(row.stop_armed);
        const SignInWaits waits(waiter, stop);
        // A passed limit is the time read just before the call, so it is already reached when the
        // first look ends.
        const util::SteadyTime limit = row.limit_passed ? waits.now() : waits.now() + 1h;
        EXPECT_EQ(poll_for_session(poll, waits, limit, 1ms), row.expected);
        EXPECT_EQ(poll.taken(), row.looks_taken);
    }
}

}  // namespace
}  // namespace korvane::browser
