/*
 * Joins the sign-in's stop source to the run's waiter, so that one stop signal ends the current
 * wait and, being kept in `stop_`, every later one with the same error.
 */
#include "browser/sign_in_wait.hpp"

#include <utility>

namespace korvane::browser {

std::optional<util::SteadyTime> SignInStop::due() const {
    // The earliest time there is, so a wait begun after the stop is due at once, although `fd()`
    // is -1 by then.
    if (stop_) return util::SteadyTime::min();
    return std::nullopt;
}

std::optional<util::Stop> SignInStop::check() {
    if (stop_) return stop_;
    if (!scope_) return std::nullopt;
    stop_ = scope_->check();
    // Given back before anything is cleaned up, so that a second signal acts at once.
    if (stop_) scope_.reset();
    return stop_;
}

Result<util::Ready> SignInWaits::wait(std::vector<util::Watched> fds,
                                      std::optional<util::SteadyTime> deadline) const {
    auto woken =
        waiter_->wait(util::Wait{.fds = std::move(fds), .deadline = deadline, .stops = {stop_}});
    if (!woken) return fail(CliError::stopped(woken.error()));
    return std::move(*woken);
}

Result<void> SignInWaits::pause(std::chrono::milliseconds duration) const {
    TRY(wait({}, util::time_after(now(), duration)));
    return {};
}

}  // namespace korvane::browser
