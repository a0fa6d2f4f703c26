#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "util/environment.hpp"
#include "util/process.hpp"

// The desktop's URL opener (`xdg-open`), as every caller starts it: without a shell, its
// standard streams on /dev/null so that nothing it says lands in the program's output or on the
// workspace's screen, and with the run's environment less the program's own `KORVANE_`
// variables, as it and the browser it starts are the user's programs. A failure is a text
// ("xdg-open: {os error}" when it could not be started, "xdg-open {exit status}" when it
// failed); each caller puts it into its own message.

namespace korvane::util {

/// Hands `url` to the opener and waits for it to end. The error is the failure text.
std::expected<void, std::string> open_url(const Environment& env, std::string_view url);

/// An opener that is not waited for: one that runs the browser in the foreground would hold the
/// caller until the browser closes. Dropping it while it still runs ends it (SIGTERM, half a
/// second, then SIGKILL); the browser it started is not ended, as only the opener is signalled.
class StartedOpener {
  public:
    /// Starts the opener on `url`. The error is the failure text.
    static std::expected<StartedOpener, std::string> start(const Environment& env,
                                                           std::string_view url);

    /// Readable once the opener has ended; -1 after its end was collected by `failure` (or
    /// when the system gives no such descriptor).
    [[nodiscard]] int exit_fd() const { return done_ ? -1 : child_.exit_fd(); }

    /// Once the opener has ended: its failure text, given a single time; none while it runs,
    /// after it succeeded, and after its end was collected. Never blocks.
    std::optional<std::string> failure();

  private:
    explicit StartedOpener(ChildProcess child) : child_(std::move(child)) {}
    ChildProcess child_;
    bool done_ = false;
};

}  // namespace korvane::util
