#pragma once

#include <cstdint>
#include <string>

namespace korvane::util {

/// Why a run, or one step of it, ended before it was done: a signal (Ctrl-C, SIGTERM, SIGHUP,
/// SIGQUIT), the user's cancel key in the workspace, or a time limit that ran out. A stop is no
/// failure: every layer hands it up unchanged so that every owner on the way cleans up; only the
/// program's entry turns a signal into the process's end, and only the workspace turns the cancel
/// key into "Cancelled.". A layer that set a time limit of its own turns its stop into its own
/// error text.
class Stop {
  public:
    enum class Why : std::uint8_t { Signal, CancelKey, TimeLimit };

    static Stop by_signal(int signal) { return Stop(Why::Signal, signal); }
    static Stop cancel_key() { return Stop(Why::CancelKey, 0); }
    static Stop time_limit() { return Stop(Why::TimeLimit, 0); }

    [[nodiscard]] Why why() const { return why_; }
    /// The signal's number for `Why::Signal`, 0 for the others.
    [[nodiscard]] int signal() const { return signal_; }
    [[nodiscard]] bool is_signal() const { return why_ == Why::Signal; }
    [[nodiscard]] bool is_cancel_key() const { return why_ == Why::CancelKey; }
    [[nodiscard]] bool is_time_limit() const { return why_ == Why::TimeLimit; }

    /// "interrupted by signal {n}", "cancelled" or "time limit reached".
    [[nodiscard]] std::string describe() const;

    friend bool operator==(const Stop&, const Stop&) = default;

  private:
    Stop(Why why, int signal) : why_(why), signal_(signal) {}

    Why why_;
    int signal_;
};

}  // namespace korvane::util
