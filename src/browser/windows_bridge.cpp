#include "browser/windows_bridge.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "browser/bridge_outcome.hpp"
#include "browser/bridge_output.hpp"
#include "browser/bridge_script.hpp"
#include "browser/choice.hpp"
#include "util/os_error.hpp"
#include "util/process.hpp"
#include "util/unique_fd.hpp"
#include "util/wipe.hpp"

namespace korvane::browser {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 4096;

// Reads what is there without blocking: the byte count (0 at end of file), none when nothing
// is there yet, or the errno.
std::expected<std::optional<std::size_t>, int> read_some(int fd, std::span<char> buffer) {
    while (true) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
        if (errno != EINTR) return std::unexpected(errno);
    }
}

}  // namespace

Result<BrowserSession> windows_bridge_sign_in(std::string_view instance_url,
                                              std::optional<std::string_view> preference,
                                              StageReporter& reporter,
                                              std::optional<util::SignalScope> signals,
                                              const SignInTiming& timing) {
    auto powershell = find_in_path("powershell.exe");
    if (!powershell) powershell = find_in_path("pwsh.exe");
    if (!powershell) return fail(bridge_errors::powershell_missing());

    const std::string script = build_bridge_script(instance_url, preference, USER_TOKEN_EXPRESSION);
    std::vector<std::string> argv = {*powershell};
    argv.insert(argv.end(), kBridgePowerShellArguments.begin(), kBridgePowerShellArguments.end());
    // PowerShell and the Windows side need nothing of the program's own settings or secrets.
    const util::SpawnOptions options{.environment = util::process_environment().for_child(),
                                     .pipe_stdin = true,
                                     .pipe_stdout = true,
                                     .pipe_stderr = true,
                                     .new_process_group = true,
                                     .on_drop = util::OnDrop::Terminate};
    auto child = util::spawn(argv, options);
    if (!child) return fail(bridge_errors::start_failed(util::os_error_text(child.error())));

    util::UniqueFd in = child->take_stdin();
    util::UniqueFd out = child->take_stdout();
    util::UniqueFd err = child->take_stderr();
    for (int fd : {in.get(), out.get(), err.get()}) {
        if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
            return fail(bridge_errors::start_failed(util::os_error_text(errno)));
        }
    }

    // Everything is waited for in one poll: the script going in, both output streams coming
    // out (so that neither can fill its pipe and stall PowerShell), the end of PowerShell,
    // the signals and the limit.
    BridgeOutputReader output;
    std::string stderr_bytes;
    std::size_t sent = 0;
    bool exited = false;
    auto deadline = Clock::now() + timing.limit;
    std::array<char, kReadChunk> buffer{};
    const int exit_fd = child->exit_fd();
    while (out || err || !exited) {
        std::vector<pollfd> fds;
        const auto watch = [&fds](int fd, short events) {
            if (fd < 0) return -1;
            fds.push_back({fd, events, 0});
            return static_cast<int>(fds.size() - 1);
        };
        const int in_at = watch(in.get(), POLLOUT);
        const int out_at = watch(out.get(), POLLIN);
        const int err_at = watch(err.get(), POLLIN);
        const int signal_at = watch(signals ? signals->fd() : -1, POLLIN);
        const int exit_at = watch(exited ? -1 : exit_fd, POLLIN);

        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Without a pidfd the end of PowerShell is looked for now and then.
        if (!exited && exit_fd < 0) left = std::min<long long>(left, 50);
        const int timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            return fail(bridge_errors::bridge_failed(util::os_error_text(errno)));
        }
        const auto ready = [&fds](int at) { return at >= 0 && fds[at].revents != 0; };

        if (ready(signal_at)) {
            if (auto arrived = signals->drain(); !arrived.empty()) {
                // Given back before PowerShell is ended, so that a second Ctrl-C acts at once.
                signals.reset();
                return fail(CliError::stopped(util::Stop::by_signal(arrived.front())));
            }
        }
        if (ready(in_at)) {
            const std::size_t size = std::min<std::size_t>(script.size() - sent, 1 << 16);
            const ssize_t n = ::write(in.get(), script.data() + sent, size);
            if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
                return fail(bridge_errors::send_failed(util::os_error_text(errno)));
            }
            if (n == 0) return fail(bridge_errors::send_failed("the pipe took no bytes"));
            if (n > 0) sent += static_cast<std::size_t>(n);
            // Closing it is what tells PowerShell the whole script is in.
            if (sent == script.size()) in.reset();
        }
        if (ready(out_at)) {
            auto n = read_some(out.get(), buffer);
            if (!n) return fail(bridge_errors::bridge_failed(util::os_error_text(n.error())));
            if (*n == 0) out.reset();
            if (n->value_or(0) > 0) {
                output.append({buffer.data(), **n});
                output.report_new_stages(reporter, false);
                // The script's own limit starts there; this one is only the backstop behind it.
                if (output.take_page_wait_start()) deadline = Clock::now() + timing.limit;
            }
        }
        if (ready(err_at)) {
            auto n = read_some(err.get(), buffer);
            if (!n) return fail(bridge_errors::bridge_failed(util::os_error_text(n.error())));
            if (*n == 0) err.reset();
            if (n->value_or(0) > 0) stderr_bytes.append(buffer.data(), **n);
        }
        if (ready(exit_at)) exited = true;
        if (!exited && exit_fd < 0) {
            auto ended = child->try_wait();
            if (!ended) {
                return fail(bridge_errors::bridge_failed(util::os_error_text(ended.error())));
            }
            exited = ended->has_value();
        }
        if (Clock::now() >= deadline && (out || err || !exited)) {
            return fail(sign_in_timeout_error(output.awaited()));
        }
    }
    output.report_new_stages(reporter, true);

    // PowerShell has ended but is not reaped yet, so its group id still names its group: what
    // it left running there goes with it.
    if (auto ended = child->terminate(std::chrono::milliseconds(0)); !ended) {
        return fail(bridge_errors::bridge_failed(util::os_error_text(ended.error())));
    }

    auto json = bridge_outcome(output.text(), stderr_bytes);
    if (!json) return fail(std::move(json.error()));
    auto session = BrowserSession::from_json(*json);
    util::wipe(*json);
    if (!session) return fail(bridge_errors::invalid_session_data(session.error()));
    return std::move(*session);
}

}  // namespace korvane::browser
