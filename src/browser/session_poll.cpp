/*
 * Repeats look, time check and pause in that order, so at least one look happens and a session
 * found after the limit has passed is still returned.
 */
#include "browser/session_poll.hpp"

#include "browser/stages.hpp"

namespace korvane::browser {

Result<BrowserSession> poll_for_session(SessionPoll& sign_in, const SignInWaits& waits,
                                        util::SteadyTime limit,
                                        std::chrono::milliseconds interval) {
    while (true) {
        auto polled = TRY(sign_in.poll());
        if (polled) return std::move(*polled);
        if (waits.now() >= limit) return fail(sign_in_timeout_error(sign_in.awaited()));
        TRY(waits.pause(interval));
    }
}

}  // namespace korvane::browser
