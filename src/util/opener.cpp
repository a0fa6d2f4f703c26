/*
 * Runs `xdg-open` on a URL as a child process and polls for its end. Starting one gives a
 * `StartedOpener`, whose `failure` asks the child for its status and sets `done_` once there is an
 * answer; from then on it reports nothing more. `Openers` keeps such children in `running_` and
 * their exit descriptors in an epoll set, so that a wait wakes when one ends and `check` drops it.
 */
#include "util/opener.hpp"

#include <fmt/format.h>
#include <sys/epoll.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "util/os_error.hpp"

namespace korvane::util {

namespace {

constexpr std::string_view kOpener = "xdg-open";

std::vector<std::string> opener_argv(std::string_view url) {
    return {std::string(kOpener), std::string(url)};
}

SpawnOptions opener_options(const Environment& env, const Waiter& waiter) {
    return SpawnOptions{.environment = env.for_child(),
                        .waiter = waiter,
                        .null_stdin = true,
                        .null_stdout = true,
                        .null_stderr = true,
                        .new_process_group = true,
                        .on_drop = OnDrop::Release,
                        .terminate_grace = std::chrono::milliseconds(500)};
}

std::string os_failure(int error) { return fmt::format("{}: {}", kOpener, os_error_text(error)); }

std::optional<std::string> end_failure(const ExitStatus& status) {
    if (status.success()) return std::nullopt;
    return fmt::format("{} {}", kOpener, status.describe());
}

}  // namespace

std::expected<StartedOpener, std::string> StartedOpener::start(const Environment& env,
                                                               const Waiter& waiter,
                                                               std::string_view url) {
    auto child = spawn(opener_argv(url), opener_options(env, waiter));
    if (!child) return std::unexpected(os_failure(child.error()));
    return StartedOpener(std::move(*child));
}

std::optional<std::string> StartedOpener::failure() {
    if (done_) return std::nullopt;
    auto status = child_.try_wait();
    // The outer `status` holds an error when the wait itself failed; the inner one is empty while
    // the child runs. Only the second case returns here: a failed wait counts as the end, reported
    // once and not tried again.
    if (status && !*status) return std::nullopt;
    done_ = true;
    if (!status) return os_failure(status.error());
    return end_failure(**status);
}

void StartedOpener::cancel() {
    if (done_) return;
    // Set before the child is ended, so that a later `failure` gives none and a second `cancel`
    // does nothing.
    done_ = true;
    (void)child_.terminate(std::chrono::milliseconds(500));
}

Openers::Openers(const Waiter& waiter) : waiter_(&waiter), ready_(::epoll_create1(EPOLL_CLOEXEC)) {}

// A last pass collects those that have ended; the rest go with `running_`, under the
// `OnDrop::Release` chosen at spawn.
Openers::~Openers() { (void)check(); }

std::expected<void, std::string> Openers::start(const Environment& env, std::string_view url) {
    auto started = StartedOpener::start(env, *waiter_, url);
    if (!started) return std::unexpected(std::move(started.error()));
    keep(std::move(*started));
    return {};
}

void Openers::keep(StartedOpener opener) {
    if (opener.ended()) return;
    // Without an epoll set or an exit descriptor the opener is still kept: it wakes no wait, but
    // the next `check` polls it like the others.
    if (ready_ && opener.exit_fd() >= 0) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = opener.exit_fd();
        (void)::epoll_ctl(ready_.get(), EPOLL_CTL_ADD, opener.exit_fd(), &event);
    }
    running_.push_back(std::move(opener));
}

std::optional<Stop> Openers::check() {
    // Collecting an opener closes its exit descriptor, which takes it out of the epoll set. Only
    // the end matters here: whether it could be started was known at once.
    std::erase_if(running_, [](StartedOpener& opener) {
        (void)opener.failure();
        return opener.ended();
    });
    return std::nullopt;
}

}  // namespace korvane::util
