#include "browser/windows_bridge.hpp"

#include <fcntl.h>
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

Result<BrowserSession> windows_bridge_sign_in(const util::Environment& env,
                                              std::string_view instance_url,
                                              std::optional<std::string_view> preference,
                                              StageReporter& reporter, const SignInWaits& waits,
                                              const SignInTiming& timing) {
    auto powershell = find_in_path(env, "powershell.exe");
    if (!powershell) powershell = find_in_path(env, "pwsh.exe");
    if (!powershell) return fail(bridge_errors::powershell_missing());

    const std::string script = build_bridge_script(instance_url, preference, USER_TOKEN_EXPRESSION);
    std::vector<std::string> argv = {*powershell};
    argv.insert(argv.end(), kBridgePowerShellArguments.begin(), kBridgePowerShellArguments.end());
    // PowerShell and the Windows side need nothing of the program's own settings or secrets.
    const util::SpawnOptions options{.environment = env.for_child(),
                                     .waiter = waits.waiter(),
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

    // Everything is waited for in one wait: the script going in, both output streams coming
    // out (so that neither can fill its pipe and stall PowerShell), the end of PowerShell, the
    // stop and the limit.
    BridgeOutputReader output;
    std::string stderr_bytes;
    std::size_t sent = 0;
    bool exited = false;
    util::SteadyTime deadline = util::time_after(waits.now(), timing.limit);
    std::array<char, kReadChunk> buffer{};
    const int exit_fd = child->exit_fd();
    while (out || err || !exited) {
        std::vector<util::Watched> fds;
        if (in) fds.push_back(util::writable(in.get()));
        if (out) fds.push_back(util::readable(out.get()));
        if (err) fds.push_back(util::readable(err.get()));
        if (!exited) fds.push_back(util::readable(exit_fd));
        auto ready = TRY(waits.wait(std::move(fds), deadline));

        if (in && ready.has(in.get())) {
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
        if (out && ready.has(out.get())) {
            auto n = read_some(out.get(), buffer);
            if (!n) return fail(bridge_errors::bridge_failed(util::os_error_text(n.error())));
            if (*n == 0) out.reset();
            if (n->value_or(0) > 0) {
                output.append({buffer.data(), **n});
                output.report_new_stages(reporter, false);
                // The script's own limit starts there; this one is only the backstop behind it.
                if (output.take_page_wait_start()) {
                    deadline = util::time_after(waits.now(), timing.limit);
                }
            }
        }
        if (err && ready.has(err.get())) {
            auto n = read_some(err.get(), buffer);
            if (!n) return fail(bridge_errors::bridge_failed(util::os_error_text(n.error())));
            if (*n == 0) err.reset();
            if (n->value_or(0) > 0) stderr_bytes.append(buffer.data(), **n);
        }
        if (!exited && ready.has(exit_fd)) exited = true;
        if (waits.now() >= deadline && (out || err || !exited)) {
            return fail(sign_in_timeout_error(output.awaited()));
        }
    }
    output.report_new_stages(reporter, true);

    // PowerShell has ended but is not reaped yet, so its group id still names its group: what
    // it left running there goes with it.
    if (auto ended = child->terminate(std::chrono::milliseconds(0)); !ended) {
        return fail(bridge_errors::bridge_failed(util::os_error_text(ended.error())));
    }

    auto json = TRY(bridge_outcome(output.text(), stderr_bytes));
    auto session = BrowserSession::from_json(json);
    util::wipe(json);
    if (!session) return fail(bridge_errors::invalid_session_data(session.error()));
    return std::move(*session);
}

}  // namespace korvane::browser
