#pragma once

#include <signal.h>

#include <array>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "util/cli_error.hpp"
#include "util/wait.hpp"

// The process's one signal self-pipe. While a scope watches a signal, the signal no longer acts
// at once: its handler only writes the signal's number, one byte, to a pipe that any wait can
// watch. Whoever waits reads the pipe through its scope and decides what the signal means (stop
// a watch, abandon a download, leave Ctrl-C to a running editor). Only the program's entry ends
// the process for a signal, after every owner has cleaned up.

namespace korvane::util {

class SignalScope;

/// What holds the terminal in a mode of its own (keys one by one, no echo, the alternate screen)
/// while a scope of `Signals::watch_terminal_stops` lasts, and gives it back while the process
/// is stopped: the scope's `check` calls it around the stop.
class TerminalHolder {
  public:
    virtual ~TerminalHolder() = default;
    /// Before the process stops: gives the terminal back as on leaving.
    virtual void release() = 0;
    /// After the process has continued: takes the terminal again and shows at once what it
    /// showed. Also called after a stop that could not be seen coming (SIGSTOP), when nothing
    /// was released: the shell may have reset the terminal meanwhile.
    virtual void retake() = 0;
};

/// The signal facility of a run: made once by the program's entry and lent to whoever waits.
/// Scopes nest: an inner scope takes over the signals it names and gives them back (to the outer
/// scope, or to the disposition the process had) when it ends. Only one may exist in a process
/// at a time (a signal handler has nowhere else to write). Used from the thread that made it;
/// the handlers themselves may run on any thread.
class Signals {
  public:
    /// The signals a scope may watch.
    static constexpr std::array<int, 7> kWatchable = {SIGINT,   SIGTERM, SIGHUP, SIGQUIT,
                                                      SIGWINCH, SIGTSTP, SIGCONT};
    /// The signals that stop a run when they arrive from outside: Ctrl-C, SIGTERM, SIGHUP and
    /// SIGQUIT. A scope reports these as a stop.
    static constexpr std::array<int, 4> kStops = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

    Signals();
    Signals(const Signals&) = delete;
    Signals& operator=(const Signals&) = delete;
    /// Every scope must have ended first.
    ~Signals();

    /// Installs the handlers for `signals` (each one of `kWatchable`) until the scope ends. A
    /// signal that the process ignores when the scope is made (a background job's SIGINT) stays
    /// ignored and is never reported.
    /// Errors: InvalidInput "signal {n} cannot be watched" for any other signal; Unexpected
    /// "failed to watch for signals: {os error}" when the pipe or a handler cannot be set up
    /// (nothing is left installed then).
    Result<SignalScope> watch(std::initializer_list<int> signals);
    /// `watch` of the stop signals.
    Result<SignalScope> watch_stops();
    /// `watch_stops`, and SIGTSTP and SIGCONT for `holder`, which must outlive the scope: a
    /// SIGTSTP (sent from outside: the holder's mode has no signal keys) is read by the scope's
    /// `check`, which releases the holder, stops the process (the lent `Suspend`) and retakes
    /// the holder once the process continues; a SIGCONT alone retakes it too.
    Result<SignalScope> watch_terminal_stops(TerminalHolder& holder);

    /// Stops the process as SIGTSTP's default action does and returns once it has been
    /// continued.
    using Suspend = void (*)();
    /// Lends the way the process stops for a SIGTSTP that a scope read. Only the entry stops
    /// the process, so only the entry has one to lend; without it such a SIGTSTP releases and
    /// retakes the holder and the run goes on.
    void set_suspend(Suspend suspend);

  private:
    friend class SignalScope;
    struct State;
    std::unique_ptr<State> state_;
};

/// The signals one scope watches, and the stop source of a wait that they may end. Move-only.
class SignalScope final : public StopSource {
  public:
    SignalScope(SignalScope&& other) noexcept;
    SignalScope& operator=(SignalScope&&) = delete;
    SignalScope(const SignalScope&) = delete;
    SignalScope& operator=(const SignalScope&) = delete;
    /// Restores the dispositions the signals had when the scope was made. Signals that arrived
    /// for an outer scope and were read here are handed back to the pipe.
    ~SignalScope() override;

    /// The read end of the self-pipe: readable once a watched signal arrived. The same
    /// descriptor for every scope; close-on-exec, non-blocking.
    [[nodiscard]] int fd() const override;

    /// Drains the pipe; the first stop signal (see `Signals::kStops`) that arrived, as a stop. A
    /// SIGWINCH read on the way is remembered for `take_resized`; a SIGTSTP or SIGCONT is dealt
    /// with as `Signals::watch_terminal_stops` says (a SIGTSTP without a holder only suspends).
    std::optional<Stop> check() override;

    /// Whether a SIGWINCH was read by `check` since the last call.
    bool take_resized() { return std::exchange(resized_, false); }

    /// Reads the pipe without blocking and returns this scope's signals that arrived since the
    /// last drain, in the order they arrived (a signal that arrives twice is listed twice).
    /// Signals of an outer scope read on the way are kept for it.
    std::vector<int> drain();

    /// The first of this scope's signals that any `drain` or `check` returned; none while none
    /// arrived.
    [[nodiscard]] std::optional<int> first_received() const { return first_; }

    /// Whether this scope watches `signal` (it may be ignored and thus never reported).
    [[nodiscard]] bool watches(int signal) const;

  private:
    friend class Signals;
    SignalScope(Signals::State& state, int depth) : state_(&state), depth_(depth) {}

    Signals::State* state_;
    // The position of this scope in the stack of live scopes (0 is the outermost).
    int depth_ = -1;
    std::optional<int> first_;
    bool resized_ = false;
    TerminalHolder* holder_ = nullptr;
};

/// The process's one facility, made at the first call; the entry lends it to the run.
Signals& process_signals();

}  // namespace korvane::util
