#include "util/signals.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

#include "util/os_error.hpp"

namespace korvane::util {
namespace {

// The write end of the self-pipe, for the handler; -1 until the pipe exists.
std::atomic<int> g_write_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_watched_signal(int signal) {
    const int saved = errno;
    const int fd = g_write_fd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signal);
        // A full pipe already holds enough news; the byte may be lost.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

struct Owner {
    // The signals this owner took over, with the disposition each had before.
    std::vector<std::pair<int, struct sigaction>> saved;

    [[nodiscard]] bool watches(int signal) const {
        return std::any_of(saved.begin(), saved.end(),
                           [signal](const auto& entry) { return entry.first == signal; });
    }
};

// Everything the owners share; reached only from ordinary code, never from the handler.
struct State {
    std::mutex mutex;
    int read_fd = -1;
    int write_fd = -1;
    // Live owners, outermost first; a dropped owner out of order leaves an empty slot.
    std::vector<std::optional<Owner>> owners;
    // Signals read from the pipe that belong to another owner than the one that read them.
    std::vector<int> pending;
};

State& state() {
    static State instance;
    return instance;
}

// Creates the pipe on first use; 0 or the errno of the failure. Called with the mutex held.
int ensure_pipe(State& s) {
    if (s.read_fd >= 0) return 0;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return errno;
    s.read_fd = fds[0];
    s.write_fd = fds[1];
    g_write_fd.store(fds[1]);
    return 0;
}

// Moves every byte of the pipe to the pending list. Called with the mutex held.
void read_pipe(State& s) {
    unsigned char buffer[64];
    for (;;) {
        const ssize_t n = ::read(s.read_fd, buffer, sizeof buffer);
        if (n > 0) {
            s.pending.insert(s.pending.end(), buffer, buffer + n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return;
    }
}

// The innermost live owner that watches `signal`, or -1.
int topmost_watcher(const State& s, int signal) {
    for (int i = static_cast<int>(s.owners.size()) - 1; i >= 0; --i) {
        const auto& owner = s.owners[static_cast<std::size_t>(i)];
        if (owner && owner->watches(signal)) return i;
    }
    return -1;
}

void restore(const Owner& owner) {
    // In reverse, so that a signal named twice ends with its first saved disposition.
    for (auto it = owner.saved.rbegin(); it != owner.saved.rend(); ++it) {
        ::sigaction(it->first, &it->second, nullptr);
    }
}

}  // namespace

Result<SignalWatch> SignalWatch::install(std::initializer_list<int> signals) {
    for (int signal : signals) {
        if (std::find(kWatchable.begin(), kWatchable.end(), signal) == kWatchable.end()) {
            return fail(
                CliError::invalid_input(fmt::format("signal {} cannot be watched", signal)));
        }
    }
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto failed = [](int error) {
        return fail(CliError::unexpected(
            fmt::format("failed to watch for signals: {}", os_error_text(error))));
    };
    if (int error = ensure_pipe(s)) return failed(error);

    Owner owner;
    for (int signal : signals) {
        if (owner.watches(signal)) continue;
        struct sigaction previous {};
        if (::sigaction(signal, nullptr, &previous) != 0) {
            const int error = errno;
            restore(owner);
            return failed(error);
        }
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = on_watched_signal;
        sigemptyset(&action.sa_mask);
        // Reads and writes elsewhere simply go on; only the waits look at the pipe.
        action.sa_flags = SA_RESTART;
        if (::sigaction(signal, &action, nullptr) != 0) {
            const int error = errno;
            restore(owner);
            return failed(error);
        }
        owner.saved.emplace_back(signal, previous);
    }
    s.owners.emplace_back(std::move(owner));
    return SignalWatch(static_cast<int>(s.owners.size()) - 1);
}

SignalWatch::SignalWatch(SignalWatch&& other) noexcept
    : depth_(std::exchange(other.depth_, -1)), first_(other.first_) {}

SignalWatch::~SignalWatch() {
    if (depth_ < 0) return;
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto& slot = s.owners[static_cast<std::size_t>(depth_)];
    restore(*slot);
    slot.reset();
    while (!s.owners.empty() && !s.owners.back()) s.owners.pop_back();

    // What is still unread goes to the owners that remain; a signal nobody watches any more is
    // old news, and must not reach an owner made later.
    read_pipe(s);
    std::erase_if(s.pending, [&s](int signal) { return topmost_watcher(s, signal) < 0; });
    if (!s.pending.empty()) {
        std::vector<unsigned char> bytes(s.pending.begin(), s.pending.end());
        [[maybe_unused]] const ssize_t n = ::write(s.write_fd, bytes.data(), bytes.size());
        s.pending.clear();
    }
}

int SignalWatch::fd() const { return state().read_fd; }

bool SignalWatch::watches(int signal) const {
    if (depth_ < 0) return false;
    State& s = state();
    std::lock_guard lock(s.mutex);
    const auto& owner = s.owners[static_cast<std::size_t>(depth_)];
    return owner && owner->watches(signal);
}

std::vector<int> SignalWatch::drain() {
    std::vector<int> mine;
    if (depth_ < 0) return mine;
    State& s = state();
    std::lock_guard lock(s.mutex);
    read_pipe(s);
    std::erase_if(s.pending, [&](int signal) {
        const int watcher = topmost_watcher(s, signal);
        if (watcher < 0) return true;  // old news: nobody watches it any more
        if (watcher != depth_) return false;
        mine.push_back(signal);
        return true;
    });
    if (!mine.empty() && !first_) first_ = mine.front();
    return mine;
}

}  // namespace korvane::util
