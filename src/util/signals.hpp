#pragma once

#include <signal.h>

#include <array>
#include <initializer_list>
#include <optional>
#include <vector>

#include "util/cli_error.hpp"

// The one signal self-pipe of the process. While an owner lives, the signals it asked for no
// longer act at once: their handler only writes the signal's number, one byte, to a pipe that
// any wait can watch. Whoever waits reads the pipe through its owner and decides what the signal
// means (stop a watch, abandon a download, redraw after a resize). Only the program's entry ends
// the process for a signal, after every owner has cleaned up.

namespace korvane::util {

/// Owns the handlers of a few signals for a scope. Owners nest: an inner owner takes over the
/// signals it names and gives them back (to the outer owner, or to the disposition the process
/// had) when it is dropped. A signal that the process ignores when the owner is made (a
/// background job's SIGINT) stays ignored and is never reported. Move-only; used from the
/// thread that made it (the handlers themselves may run on any thread).
class SignalWatch {
  public:
    /// The signals an owner may watch.
    static constexpr std::array<int, 4> kWatchable = {SIGINT, SIGTERM, SIGHUP, SIGWINCH};

    /// Installs the handlers for `signals` (each one of `kWatchable`).
    /// Errors: InvalidInput "signal {n} cannot be watched" for any other signal; Unexpected
    /// "failed to watch for signals: {os error}" when the pipe or a handler cannot be set up
    /// (nothing is left installed then).
    static Result<SignalWatch> install(std::initializer_list<int> signals);

    SignalWatch(SignalWatch&& other) noexcept;
    SignalWatch& operator=(SignalWatch&&) = delete;
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;
    /// Restores the dispositions the signals had when this owner was made. Signals that arrived
    /// for an outer owner and were read here are handed back to the pipe.
    ~SignalWatch();

    /// The read end of the process's self-pipe: readable once a watched signal arrived. The same
    /// descriptor for every owner; close-on-exec, non-blocking.
    [[nodiscard]] int fd() const;

    /// Reads the pipe without blocking and returns this owner's signals that arrived since the
    /// last drain, in the order they arrived (a signal that arrives twice is listed twice).
    /// Signals of an outer owner read on the way are kept for it.
    std::vector<int> drain();

    /// The first of this owner's signals that any `drain` returned; none while none arrived.
    [[nodiscard]] std::optional<int> first_received() const { return first_; }

    /// Whether this owner watches `signal` (it may be ignored and thus never reported).
    [[nodiscard]] bool watches(int signal) const;

  private:
    explicit SignalWatch(int depth) : depth_(depth) {}

    // The position of this owner in the stack of live owners (0 is the outermost).
    int depth_ = -1;
    std::optional<int> first_;
};

}  // namespace korvane::util
