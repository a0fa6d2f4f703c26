#include "util/signals.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <utility>

#include "util/os_error.hpp"

namespace korvane::util {
namespace {

// The write end of the self-pipe, for the handler; -1 while no pipe exists. A handler can reach
// nothing but a global, which is also why only one `Signals` may exist at a time.
std::atomic<int> g_write_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<bool> g_exists{false};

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
    // The signals this scope took over, with the disposition each had before.
    std::vector<std::pair<int, struct sigaction>> saved;

    [[nodiscard]] bool watches(int signal) const {
        return std::any_of(saved.begin(), saved.end(),
                           [signal](const auto& entry) { return entry.first == signal; });
    }
};

void restore(const Owner& owner) {
    // In reverse, so that a signal named twice ends with its first saved disposition.
    for (auto it = owner.saved.rbegin(); it != owner.saved.rend(); ++it) {
        ::sigaction(it->first, &it->second, nullptr);
    }
}

bool is_stop_signal(int signal) {
    return std::find(Signals::kStops.begin(), Signals::kStops.end(), signal) !=
           Signals::kStops.end();
}

}  // namespace

struct Signals::State {
    int read_fd = -1;
    int write_fd = -1;
    // Live scopes, outermost first; a scope that ends out of order leaves an empty slot.
    std::vector<std::optional<Owner>> owners;
    // Signals read from the pipe that belong to another scope than the one that read them.
    std::vector<int> pending;
    Suspend suspend = nullptr;

    // Creates the pipe on first use: a run that never watches a signal never pays for it.
    // 0 or the errno of the failure.
    int ensure_pipe() {
        if (read_fd >= 0) return 0;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return errno;
        read_fd = fds[0];
        write_fd = fds[1];
        g_write_fd.store(fds[1]);
        return 0;
    }

    // Moves every byte of the pipe to the pending list.
    void read_pipe() {
        unsigned char buffer[64];
        for (;;) {
            const ssize_t n = ::read(read_fd, buffer, sizeof buffer);
            if (n > 0) {
                pending.insert(pending.end(), buffer, buffer + n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            return;
        }
    }

    // The innermost live scope that watches `signal`, or -1.
    [[nodiscard]] int topmost_watcher(int signal) const {
        for (int i = static_cast<int>(owners.size()) - 1; i >= 0; --i) {
            const auto& owner = owners[static_cast<std::size_t>(i)];
            if (owner && owner->watches(signal)) return i;
        }
        return -1;
    }
};

Signals::Signals() : state_(std::make_unique<State>()) {
    [[maybe_unused]] const bool existed = g_exists.exchange(true);
    // Two facilities would steal each other's bytes from the one pipe the handler knows.
    if (existed) std::terminate();
}

Signals::~Signals() {
    g_write_fd.store(-1);
    if (state_->read_fd >= 0) ::close(state_->read_fd);
    if (state_->write_fd >= 0) ::close(state_->write_fd);
    g_exists.store(false);
}

Result<SignalScope> Signals::watch(std::initializer_list<int> signals) {
    for (int signal : signals) {
        if (std::find(kWatchable.begin(), kWatchable.end(), signal) == kWatchable.end()) {
            return fail(
                CliError::invalid_input(fmt::format("signal {} cannot be watched", signal)));
        }
    }
    State& s = *state_;
    auto failed = [](int error) {
        return fail(CliError::unexpected(
            fmt::format("failed to watch for signals: {}", os_error_text(error))));
    };
    if (int error = s.ensure_pipe()) return failed(error);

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
    return SignalScope(s, static_cast<int>(s.owners.size()) - 1);
}

Result<SignalScope> Signals::watch_stops() {
    return watch({kStops[0], kStops[1], kStops[2], kStops[3]});
}

Result<SignalScope> Signals::watch_terminal_stops(TerminalHolder& holder) {
    auto scope = TRY(watch({kStops[0], kStops[1], kStops[2], kStops[3], SIGTSTP, SIGCONT}));
    scope.holder_ = &holder;
    return scope;
}

void Signals::set_suspend(Suspend suspend) { state_->suspend = suspend; }

SignalScope::SignalScope(SignalScope&& other) noexcept
    : state_(other.state_),
      depth_(std::exchange(other.depth_, -1)),
      first_(other.first_),
      resized_(other.resized_),
      holder_(other.holder_) {}

SignalScope::~SignalScope() {
    if (depth_ < 0) return;
    Signals::State& s = *state_;
    // An outer scope that ended first would put back the dispositions it saved (the default
    // action) under the inner one, and the inner one, ending later, its own (the handler) with
    // no scope left to read what it writes: a Ctrl-C then would be dropped.
    assert(static_cast<std::size_t>(depth_) + 1 == s.owners.size() &&
           "signal scopes must end last-in first-out");
    auto& slot = s.owners[static_cast<std::size_t>(depth_)];
    restore(*slot);
    slot.reset();
    while (!s.owners.empty() && !s.owners.back()) s.owners.pop_back();

    // What is still unread goes to the scopes that remain; a signal nobody watches any more is
    // old news, and must not reach a scope made later.
    s.read_pipe();
    std::erase_if(s.pending, [&s](int signal) { return s.topmost_watcher(signal) < 0; });
    if (!s.pending.empty()) {
        std::vector<unsigned char> bytes(s.pending.begin(), s.pending.end());
        [[maybe_unused]] const ssize_t n = ::write(s.write_fd, bytes.data(), bytes.size());
        s.pending.clear();
    }
}

int SignalScope::fd() const { return state_->read_fd; }

bool SignalScope::watches(int signal) const {
    if (depth_ < 0) return false;
    const auto& owner = state_->owners[static_cast<std::size_t>(depth_)];
    return owner && owner->watches(signal);
}

std::vector<int> SignalScope::drain() {
    std::vector<int> mine;
    if (depth_ < 0) return mine;
    Signals::State& s = *state_;
    s.read_pipe();
    std::erase_if(s.pending, [&](int signal) {
        const int watcher = s.topmost_watcher(signal);
        if (watcher < 0) return true;  // old news: nobody watches it any more
        if (watcher != depth_) return false;
        mine.push_back(signal);
        return true;
    });
    if (!mine.empty() && !first_) first_ = mine.front();
    return mine;
}

std::optional<Stop> SignalScope::check() {
    std::optional<Stop> stop;
    bool continued = false;
    const Signals::State& s = *state_;
    std::vector<int> signals = drain();
    for (std::size_t i = 0; i < signals.size(); ++i) {
        const int signal = signals[i];
        if (signal == SIGWINCH) resized_ = true;
        if (signal == SIGTSTP) {
            // A second SIGTSTP before the terminal was taken again finds it given back already.
            if (holder_ && !continued) holder_->release();
            if (s.suspend != nullptr) s.suspend();
            continued = true;
            // The SIGCONT that ended the stop is usually in the pipe by now: it is this stop's,
            // and the terminal is taken again once for both.
            const std::vector<int> more = drain();
            signals.insert(signals.end(), more.begin(), more.end());
        }
        if (signal == SIGCONT) continued = true;
        if (!stop && is_stop_signal(signal)) stop = Stop::by_signal(signal);
    }
    if (continued && holder_) holder_->retake();
    return stop;
}

Signals& process_signals() {
    static Signals signals;
    return signals;
}

}  // namespace korvane::util
