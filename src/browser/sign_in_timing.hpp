#pragma once

#include <chrono>

namespace korvane::browser {

/// The pace of a browser sign-in. Tests shorten the limits; the program uses the defaults.
struct SignInTiming {
    /// Between two polls of the browser.
    std::chrono::milliseconds poll_interval{750};
    /// From the first wait for the instance page to the time-out error (whole seconds count).
    std::chrono::seconds limit{300};
    /// Between two attempts to open Firefox's BiDi channel.
    std::chrono::milliseconds channel_retry{200};
    /// From Firefox's start to giving up on its BiDi channel.
    std::chrono::seconds channel_limit{20};
};

}  // namespace korvane::browser
