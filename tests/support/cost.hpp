#pragma once

#include <cstddef>
#include <functional>
#include <optional>

// What a piece of work costs, for tests that check how it grows with its input.

namespace korvane::testing {

/// The most heap memory in use while `work` runs, beyond what was in use when it started, in
/// bytes. Only the sanitizer builds can watch every allocation: elsewhere `work` still runs and
/// the result is none.
std::optional<std::size_t> peak_heap_growth(const std::function<void()>& work);

/// The shortest wall time of `runs` runs of `work`, in seconds: other work on the machine only
/// ever adds time, so the shortest run is the closest to the work's own cost.
double best_seconds(const std::function<void()>& work, int runs = 3);

}  // namespace korvane::testing
