#include "auth/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "api/url.hpp"
#include "auth/pkce.hpp"
#include "util/os_error.hpp"
#include "util/text.hpp"

namespace korvane::auth {

namespace {

constexpr std::string_view kPage =
    "<!doctype html><meta charset=utf-8><title>Korvane CLI</title><style>body{{font:18px "
    "system-ui;max-width:42rem;margin:15vh auto;padding:2rem;color:#172b4d}}strong{{color:#"
    "2e844a}}</style><strong>{}</strong>";

CallbackDecision refuse(std::string text, CallbackReply reply = CallbackReply::None) {
    return {fail(CliError::auth(std::move(text))), reply};
}

// Waits until `fd` has input, the caller's hook abandons the wait, or the deadline passes.
enum class Ready { Fd, TimedOut, Abandoned };

Ready wait_readable(int fd, std::chrono::steady_clock::time_point deadline,
                    const api::WaitOptions& wait) {
    bool fd_ready = false;
    bool abandoned = false;
    api::WaitOptions mine;
    mine.extra_fds.push_back(fd);
    mine.extra_fds.insert(mine.extra_fds.end(), wait.extra_fds.begin(), wait.extra_fds.end());
    mine.poll_interval = wait.poll_interval;
    mine.on_wake = [&](std::span<const int> ready) {
        std::vector<int> theirs;
        for (int r : ready) {
            if (r == fd) {
                fd_ready = true;
            } else {
                theirs.push_back(r);
            }
        }
        // The caller hears of its own descriptors, and of the ticks.
        if (wait.on_wake && (!theirs.empty() || ready.empty()) &&
            wait.on_wake(theirs) == api::Wake::Abandon) {
            abandoned = true;
        }
        return fd_ready || abandoned ? api::Wake::Abandon : api::Wake::GoOn;
    };
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Ready::TimedOut;
    api::wait_idle(std::chrono::ceil<std::chrono::milliseconds>(deadline - now), mine);
    if (abandoned) return Ready::Abandoned;
    return fd_ready ? Ready::Fd : Ready::TimedOut;
}

CallbackOutcome stop_of(Ready ready) {
    return ready == Ready::TimedOut ? CallbackStop::TimedOut : CallbackStop::Abandoned;
}

// Sends the page and lets the peer read it: what the browser sent after its request line is
// read away first, since closing a socket with unread input resets the connection, and a reset
// can keep the browser from showing the page.
void send_reply(int fd, CallbackReply reply) {
    const std::string bytes = callback_reply_bytes(reply);
    std::string_view left = bytes;
    while (!left.empty()) {
        const ssize_t n = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A browser that went away, or one that does not read, changes nothing.
        if (n <= 0) return;
        left.remove_prefix(static_cast<std::size_t>(n));
    }
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    for (int i = 0; i < 16; ++i) {
        const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n <= 0) break;
    }
}

}  // namespace

Result<CallbackListener> CallbackListener::bind(std::uint16_t port) {
    const auto failure = [port](int error) {
        return fail(
            CliError::unexpected(fmt::format("failed to listen for OAuth callback on port {}: {}",
                                             port, util::os_error_text(error))));
    };
    util::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return failure(errno);
    // A sign-in right after another finds the port in TIME_WAIT; a live listener still refuses.
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return failure(errno);
    }
    if (::listen(fd.get(), 16) != 0) return failure(errno);
    return CallbackListener(std::move(fd));
}

std::uint16_t CallbackListener::port() const {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    return ntohs(address.sin_port);
}

CallbackDecision judge_callback_request(std::string_view request, std::string_view expected_path,
                                        std::string_view expected_state) {
    const std::string text = util::utf8_lossy(request);
    std::string_view line = text;
    if (auto lf = line.find('\n'); lf != std::string_view::npos) line = line.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto words = util::split_whitespace(line);
    if (words.size() < 2) return refuse("invalid OAuth callback request");

    auto url = api::Url::parse(fmt::format("http://127.0.0.1{}", words[1]));
    if (!url) return refuse(fmt::format("invalid OAuth callback: {}", url.error()));
    if (url->path() != expected_path) return refuse("OAuth callback path did not match");

    std::map<std::string, std::string, std::less<>> params;
    for (auto& [name, value] : url->query_pairs()) params[std::move(name)] = std::move(value);

    if (auto error = params.find("error"); error != params.end()) {
        auto description = params.find("error_description");
        const std::string& reason =
            description != params.end() ? description->second : error->second;
        return refuse(fmt::format("OAuth authorization was denied: {}", reason),
                      CallbackReply::Failure);
    }
    auto code = params.find("code");
    if (code == params.end()) return refuse("OAuth callback omitted code");
    auto state = params.find("state");
    if (state == params.end()) return refuse("OAuth callback omitted state");
    // A forged redirect must not be told that it worked.
    if (!constant_time_equal(state->second, expected_state)) {
        return refuse("OAuth state mismatch; authorization was rejected for safety",
                      CallbackReply::Failure);
    }
    return {CallbackParams{std::move(code->second), std::move(state->second)},
            CallbackReply::Success};
}

std::string callback_reply_bytes(CallbackReply reply) {
    if (reply == CallbackReply::None) return {};
    const bool success = reply == CallbackReply::Success;
    const std::string page = fmt::format(
        fmt::runtime(kPage), success ? "Authorization complete. You can close this tab."
                                     : "Authorization failed. Return to your terminal.");
    return fmt::format(
        "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
        "Connection: close\r\n\r\n{}",
        success ? "200 OK" : "400 Bad Request", page.size(), page);
}

Result<CallbackOutcome> receive_oauth_callback(CallbackListener listener,
                                               std::string_view expected_path,
                                               std::string_view expected_state,
                                               std::chrono::milliseconds limit,
                                               const api::WaitOptions& wait) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    util::UniqueFd connection;
    int error = 0;
    while (!connection) {
        const Ready ready = wait_readable(listener.fd(), deadline, wait);
        if (ready != Ready::Fd) return stop_of(ready);
        connection.reset(::accept4(listener.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!connection) {
            error = errno;
            // The peer gave up between the poll and the accept: keep listening.
            if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR ||
                error == ECONNABORTED) {
                continue;
            }
            return fail(CliError::unexpected(
                fmt::format("OAuth callback failed: {}", util::os_error_text(error))));
        }
    }
    // Nothing after this one connection is accepted.
    { const CallbackListener closed = std::move(listener); }

    // The request line is read whole, up to the buffer's size: a line cut short would hand over a
    // truncated code.
    std::string request(kCallbackBufferSize, '\0');
    std::size_t filled = 0;
    for (;;) {
        const ssize_t n =
            ::recv(connection.get(), request.data() + filled, request.size() - filled, 0);
        if (n > 0) {
            const auto start = request.begin() + static_cast<std::ptrdiff_t>(filled);
            filled += static_cast<std::size_t>(n);
            if (std::find(start, request.begin() + static_cast<std::ptrdiff_t>(filled), '\n') !=
                request.begin() + static_cast<std::ptrdiff_t>(filled)) {
                break;
            }
            if (filled == request.size()) {
                return fail(CliError::auth("invalid OAuth callback request"));
            }
            continue;
        }
        if (n == 0) break;
        error = errno;
        if (error == EINTR) continue;
        if (error != EAGAIN && error != EWOULDBLOCK) {
            return fail(CliError::unexpected(
                fmt::format("failed to read OAuth callback: {}", util::os_error_text(error))));
        }
        const Ready ready = wait_readable(connection.get(), deadline, wait);
        if (ready != Ready::Fd) return stop_of(ready);
    }
    request.resize(filled);

    auto decision = judge_callback_request(request, expected_path, expected_state);
    if (decision.reply != CallbackReply::None) send_reply(connection.get(), decision.reply);
    if (!decision.result) return fail(std::move(decision.result.error()));
    return CallbackOutcome(std::move(*decision.result));
}

}  // namespace korvane::auth
