#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "util/clock.hpp"
#include "util/stop.hpp"

// The one way the program waits. A wait is described once (the descriptors it waits for, with
// read or write interest; a deadline; the sources that may stop it) and answered once (the ready
// descriptors, or nothing ready at the deadline, or the stop). Every wait of the program takes
// that description: a prompt reading a key, the OAuth receiver, the browser channels, the
// Windows bridge, a child's end, the workspace's event loop, a keychain call (the Secret
// Service store turns its own GLib main context through it), and a request (the transfer layer
// polls its connection beside the same description). Nothing polls on a fixed tick: a wait ends
// at an event or at the next deadline someone asked for.

namespace korvane::util {

/// What a wait watches a descriptor for. A descriptor in error, hung up or closed counts as
/// ready for either, so that its owner reads (or writes) and sees the end.
enum class Interest : std::uint8_t { Read, Write };

struct Watched {
    int fd = -1;
    Interest interest = Interest::Read;
};

/// A descriptor watched for input.
inline Watched readable(int fd) { return {fd, Interest::Read}; }
/// A descriptor watched for room to write.
inline Watched writable(int fd) { return {fd, Interest::Write}; }

/// Something whose news may stop a wait: the signal self-pipe, the workspace's terminal. It owns
/// its descriptor and reads it itself; the wait only tells it when to look.
class StopSource {
  public:
    virtual ~StopSource() = default;
    /// The descriptor watched for input; -1 for none.
    [[nodiscard]] virtual int fd() const = 0;
    /// When the source must be asked although nothing arrived: a key decoder that tells a lone
    /// Esc from a sequence by time, or news the source already holds (then now). None when only
    /// input matters.
    [[nodiscard]] virtual std::optional<SteadyTime> due() const { return std::nullopt; }
    /// Reads what arrived and says whether it stops the wait. Called when the descriptor polls
    /// ready (it does not block then) and when `due` has passed; afterwards `due` lies ahead or is
    /// none. What it reads and does not stop for is its own to keep.
    virtual std::optional<Stop> check() = 0;
};

/// What one wait waits for.
struct Wait {
    /// The descriptors whose readiness ends the wait.
    std::vector<Watched> fds = {};
    /// When the wait ends with nothing ready; none waits as long as it takes.
    std::optional<SteadyTime> deadline = std::nullopt;
    /// The sources that may stop the wait; they must outlive it.
    std::vector<StopSource*> stops = {};
};

/// What a wait found.
struct Ready {
    /// The ready descriptors of `Wait::fds`, in that order; empty when the deadline passed.
    std::vector<int> fds;

    [[nodiscard]] bool has(int fd) const;
    [[nodiscard]] bool timed_out() const { return fds.empty(); }
};

/// The answer of a wait: what is ready, or why it stopped.
using Woken = std::expected<Ready, Stop>;

/// Waits as described. One per run, lent with its clock.
class Waiter {
  public:
    explicit Waiter(const Clock& clock) : clock_(&clock) {}

    /// Waits until a descriptor of `wait.fds` is ready (all of those ready then are returned),
    /// the deadline passes (nothing ready), or a stop source stops it. A stop wins over
    /// readiness seen at the same moment. A deadline already past still looks once at what is
    /// ready. Any deadline, however far, is waited without overflow. A failure of poll(2) itself
    /// other than an interruption cannot happen with valid descriptors; it ends the wait as if
    /// every descriptor were ready, so that their owners see the fault.
    [[nodiscard]] Woken wait(const Wait& wait) const;

    [[nodiscard]] const Clock& clock() const { return *clock_; }

  private:
    const Clock* clock_;
};

/// The pieces of `Waiter::wait` for a loop that polls descriptors of its own beside a
/// description (the transfer layer, whose connection only libcurl knows).
namespace waiting {

/// The descriptors of the stop sources that have one, in order.
std::vector<int> stop_fds(const Wait& wait);

/// Asks the sources whose descriptor is among `ready` or whose `due` is not after `now`, in the
/// description's order; the first stop, if any.
std::optional<Stop> check_stops(const Wait& wait, std::span<const int> ready, SteadyTime now);

/// The descriptors of `fds` that are ready for reading now (input, a hang-up or an error), in
/// that order; the look does not block.
std::vector<int> ready_now(std::span<const int> fds);

/// Milliseconds from `now` to the earliest of the deadline and the sources' `due` (0 when one
/// has passed), at most `cap`; `cap` when there is none.
int timeout_ms(const Wait& wait, SteadyTime now, int cap);

}  // namespace waiting

}  // namespace korvane::util
