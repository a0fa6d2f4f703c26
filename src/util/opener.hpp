#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/environment.hpp"
#include "util/process.hpp"
#include "util/unique_fd.hpp"
#include "util/wait.hpp"

// The desktop's URL opener (`xdg-open`), as every caller starts it: without a shell, its
// standard streams on /dev/null so that nothing it says lands in the program's output or on the
// workspace's screen, in a process group of its own (the terminal's keys do not reach it, and
// reading the terminal stops it instead of taking keys from the program), and with the run's
// environment less the program's own `KORVANE_` variables, as it and the browser it starts are
// the user's programs. It is never waited for to the end: one that starts the browser in the
// foreground ends only when the browser does. A failure is a text ("xdg-open: {os error}" when
// it could not be started, "xdg-open {exit status}" when it failed); each caller puts it into
// its own message.

namespace korvane::util {

/// A started opener. Dropping it while it still runs lets it go, neither waited for nor ended
/// (it may be the user's browser by now); hand it to `Openers` to have it collected when it ends.
class StartedOpener {
  public:
    /// Starts the opener on `url`; `cancel` waits through `waiter`, which must outlive it. The
    /// error is the failure text.
    static std::expected<StartedOpener, std::string> start(const Environment& env,
                                                           const Waiter& waiter,
                                                           std::string_view url);

    /// Readable once the opener has ended; -1 after its end was collected by `failure`.
    [[nodiscard]] int exit_fd() const { return done_ ? -1 : child_.exit_fd(); }

    /// Once the opener has ended: its failure text, given a single time; none while it runs,
    /// after it succeeded, and after its end was collected. Never blocks.
    std::optional<std::string> failure();

    /// Whether its end has been collected.
    [[nodiscard]] bool ended() const { return done_; }

    /// Ends the opener with all it started (its process group): SIGTERM, half a second, then
    /// SIGKILL; it is collected then. For an opening given up before it was reported.
    void cancel();

  private:
    explicit StartedOpener(ChildProcess child) : child_(std::move(child)) {}
    ChildProcess child_;
    bool done_ = false;
};

/// The openers of a run that are still running, each collected as soon as it ends, so that none
/// is left a zombie while the run goes on. As a stop source of a wait it stops nothing: its
/// descriptor is readable once one of them has ended, and `check` collects every one that has.
/// Those still running when it is destroyed are let go: the system reaps them once the program
/// has ended.
class Openers final : public StopSource {
  public:
    /// The openers it starts are given `waiter` (the run's), which must outlive them.
    explicit Openers(const Waiter& waiter);
    Openers(const Openers&) = delete;
    Openers& operator=(const Openers&) = delete;
    ~Openers() override;

    /// Starts the opener on `url` and keeps it. The error is the failure text of one that could
    /// not be started; how a started one ends is not looked at.
    std::expected<void, std::string> start(const Environment& env, std::string_view url);

    /// Keeps an opener started elsewhere; one whose end was collected already is dropped.
    void keep(StartedOpener opener);

    [[nodiscard]] int fd() const override { return ready_.get(); }
    /// Collects the openers that have ended; never a stop.
    std::optional<Stop> check() override;

  private:
    const Waiter* waiter_;
    // Readable while a kept opener's exit descriptor is (an epoll set of them).
    UniqueFd ready_;
    std::vector<StartedOpener> running_;
};

}  // namespace korvane::util
