/*
 * Measures the heap use and processor time of a piece of work. In address sanitizer builds,
 * watched installs malloc and free hooks, which update global atomic counters while g_watching is
 * set; peak_heap_growth and heap_traffic then read those counters. The counters belong to the
 * whole process, so allocations of other threads count as well and two measurements must not
 * overlap. Without the hooks the work still runs and both functions return nullopt.
 */
#include "support/cost.hpp"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
// The allocator interface of the sanitizer run-time (GCC ships no header for it).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                  std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#define KORVANE_HEAP_HOOKS 1
#endif

namespace korvane::testing {
namespace {

#ifdef KORVANE_HEAP_HOOKS
std::atomic<bool> g_watching{false};
// Signed, because freeing a block allocated before the watch began can take it below zero.
std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};
std::atomic<std::int64_t> g_allocations{0};
std::atomic<std::int64_t> g_allocated{0};

void on_malloc(const volatile void*, std::size_t size) {
    if (!g_watching.load(std::memory_order_relaxed)) return;
    ++g_allocations;
    g_allocated += static_cast<std::int64_t>(size);
    // fetch_add returns the old total, so the size is added once more to get the new one.
    const std::int64_t live =
        g_live.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
    std::int64_t peak = g_peak.load();
    // A failed exchange reloads peak, so the loop ends once this total is stored or another thread
    // has stored one at least as high. With 100 bytes allocated and freed, then 60 allocated, the
    // peak stays 100 while g_allocated reaches 160.
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
}

// Called before the block is released, while its size can still be asked.
void on_free(const volatile void* p) {
    if (p == nullptr || !g_watching.load(std::memory_order_relaxed)) return;
    g_live.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(p)));
}
#endif

}  // namespace

namespace {

// Runs `work` with every allocation counted; false when they cannot be (and `work` ran anyway).
bool watched(const std::function<void()>& work) {
#ifdef KORVANE_HEAP_HOOKS
    // Hooks cannot be removed, so they are installed once and switched on and off.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    if (installed) {
        // The counters are cleared before the switch goes on, so each measurement starts from
        // zero.
        g_live = 0;
        g_peak = 0;
        g_allocations = 0;
        g_allocated = 0;
        g_watching = true;
        work();
        g_watching = false;
        return true;
    }
#endif
    work();
    return false;
}

}  // namespace

std::optional<std::size_t> peak_heap_growth(const std::function<void()>& work) {
    if (!watched(work)) return std::nullopt;
#ifdef KORVANE_HEAP_HOOKS
    return static_cast<std::size_t>(std::max<std::int64_t>(0, g_peak.load()));
#else
    return std::nullopt;
#endif
}

std::optional<HeapTraffic> heap_traffic(const std::function<void()>& work) {
    if (!watched(work)) return std::nullopt;
#ifdef KORVANE_HEAP_HOOKS
    return HeapTraffic{static_cast<std::size_t>(g_allocations.load()),
                       static_cast<std::size_t>(g_allocated.load())};
#else
    return std::nullopt;
#endif
}

double best_seconds(const std::function<void()>& work, int runs) {
    const auto thread_seconds = [] {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    };
    double best = 0;
    for (int i = 0; i < runs; ++i) {
        const double start = thread_seconds();
        work();
        const double took = thread_seconds() - start;
        // The first run sets the value, since the initial 0 would win every minimum: runs of 5, 4
        // and 6 ms give 4 ms.
        best = i == 0 ? took : std::min(best, took);
    }
    return best;
}

}  // namespace korvane::testing
