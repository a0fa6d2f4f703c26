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

/// Every allocation `work` makes, however soon it is freed again.
struct HeapTraffic {
    std::size_t allocations = 0;
    std::size_t bytes = 0;
};

/// The allocations `work` makes: a count that the machine's load does not change. As
/// `peak_heap_growth`, only in the sanitizer builds; elsewhere none.
std::optional<HeapTraffic> heap_traffic(const std::function<void()>& work);

/// The shortest processor time the calling thread spends in `runs` runs of `work`, in seconds:
/// the time other programs hold the processor is not counted, and what they cost the thread
/// besides (shared caches) only ever adds time, so the shortest run is the closest to the work's
/// own cost.
double best_seconds(const std::function<void()>& work, int runs = 3);

}  // namespace korvane::testing
