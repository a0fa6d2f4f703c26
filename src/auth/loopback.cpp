#include "auth/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <expected>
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

// A listening socket on the family's loopback address, or the errno of the step that failed.
std::expected<util::UniqueFd, int> listen_on_loopback(int family, std::uint16_t port) {
    util::UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(errno);
    // A sign-in right after another finds the port in TIME_WAIT; a live listener still refuses.
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int bound = 0;
    if (family == AF_INET6) {
        // IPv6 alone, whatever the system's default for new sockets.
        if (::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) {
            return std::unexpected(errno);
        }
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    if (bound != 0) return std::unexpected(errno);
    if (::listen(fd.get(), 16) != 0) return std::unexpected(errno);
    return fd;
}

}  // namespace

Result<CallbackListener> CallbackListener::bind(std::uint16_t port) {
    auto fd = listen_on_loopback(AF_INET, port);
    if (!fd) {
        return fail(
            CliError::unexpected(fmt::format("failed to listen for OAuth callback on port {}: {}",
                                             port, util::os_error_text(fd.error()))));
    }
    std::vector<util::UniqueFd> fds;
    fds.push_back(std::move(*fd));
    return CallbackListener(std::move(fds));
}

Result<CallbackListener> CallbackListener::bind_localhost(std::uint16_t port,
                                                          std::string_view redirect_uri) {
    const auto failure = [redirect_uri](std::string_view address, std::uint16_t on, int error) {
        return fail(CliError::unexpected(
            fmt::format("failed to listen for OAuth callback on {}:{} for redirect URI {}: {}",
                        address, on, redirect_uri, util::os_error_text(error))));
    };
    auto v4 = listen_on_loopback(AF_INET, port);
    if (!v4) return failure("127.0.0.1", port, v4.error());
    std::vector<util::UniqueFd> fds;
    fds.push_back(std::move(*v4));
    CallbackListener listener(std::move(fds));
    // The browser may try [::1] first: whoever held it there would be sent the code.
    const std::uint16_t chosen = listener.port();
    auto v6 = listen_on_loopback(AF_INET6, chosen);
    // Without IPv6 (no such family, or no ::1 on the loopback interface) no browser can go there.
    if (v6) {
        listener.fds_.push_back(std::move(*v6));
    } else if (v6.error() != EAFNOSUPPORT && v6.error() != EADDRNOTAVAIL) {
        return failure("[::1]", chosen, v6.error());
    }
    return listener;
}

std::uint16_t CallbackListener::port() const {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(fds_.front().get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return 0;
    }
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
    // From here on the request is the redirect's, and its outcome ends the sign-in.
    const auto judged = [](CallbackDecision decision) {
        decision.on_callback_path = true;
        return decision;
    };

    std::map<std::string, std::string, std::less<>> params;
    for (auto& [name, value] : url->query_pairs()) params[std::move(name)] = std::move(value);

    if (auto error = params.find("error"); error != params.end()) {
        auto description = params.find("error_description");
        const std::string& reason =
            description != params.end() ? description->second : error->second;
        // Whoever can send the browser to the receiver writes the reason.
        return judged(
            {fail(CliError::auth(fmt::format("OAuth authorization was denied: {}", reason))
                      .as_one_line()),
             CallbackReply::Failure});
    }
    auto code = params.find("code");
    if (code == params.end()) return judged(refuse("OAuth callback omitted code"));
    auto state = params.find("state");
    if (state == params.end()) return judged(refuse("OAuth callback omitted state"));
    // A forged redirect must not be told that it worked.
    if (!constant_time_equal(state->second, expected_state)) {
        return judged(refuse("OAuth state mismatch; authorization was rejected for safety",
                             CallbackReply::Failure));
    }
    return judged({CallbackParams{std::move(code->second), std::move(state->second)},
                   CallbackReply::Success});
}

std::string callback_reply_bytes(CallbackReply reply) {
    if (reply == CallbackReply::None) return {};
    if (reply == CallbackReply::NotFound) {
        return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    const bool success = reply == CallbackReply::Success;
    const std::string page = fmt::format(
        fmt::runtime(kPage), success ? "Authorization complete. You can close this tab."
                                     : "Authorization failed. Return to your terminal.");
    return fmt::format(
        "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
        "Connection: close\r\n\r\n{}",
        success ? "200 OK" : "400 Bad Request", page.size(), page);
}

CallbackReceiver::CallbackReceiver(CallbackListener listener, std::string_view expected_path,
                                   std::string_view expected_state,
                                   std::chrono::milliseconds read_limit)
    : listener_(std::move(listener)),
      expected_path_(expected_path),
      expected_state_(expected_state),
      read_limit_(read_limit) {}

void CallbackReceiver::finish() {
    listener_.reset();
    connections_.clear();
}

bool CallbackReceiver::accept_pending(int listening, util::SteadyTime now, int& error) {
    // A few per wake: a flood of connections must not keep the receiver from reading the ones
    // it has. The listener stays readable for the rest.
    for (std::size_t taken = 0; taken < kCallbackConnections; ++taken) {
        util::UniqueFd fd(::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) {
            error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK) return true;
            // The peer gave up between the poll and the accept: keep listening.
            if (error == EINTR || error == ECONNABORTED) continue;
            return false;
        }
        if (connections_.size() == kCallbackConnections) connections_.erase(connections_.begin());
        connections_.push_back(
            Connection{std::move(fd), std::string(), 0, util::time_after(now, read_limit_)});
    }
    return true;
}

CallbackReceiver::Reading CallbackReceiver::read_more(Connection& c, int& error) {
    // The request line is read whole, up to the buffer's size: a line cut short would hand over
    // a truncated code.
    if (c.request.empty()) c.request.resize(kCallbackBufferSize);
    for (;;) {
        const ssize_t n =
            ::recv(c.fd.get(), c.request.data() + c.filled, c.request.size() - c.filled, 0);
        if (n > 0) {
            const auto start = c.request.begin() + static_cast<std::ptrdiff_t>(c.filled);
            c.filled += static_cast<std::size_t>(n);
            const auto end = c.request.begin() + static_cast<std::ptrdiff_t>(c.filled);
            if (std::find(start, end, '\n') != end) return Reading::Complete;
            if (c.filled == c.request.size()) return Reading::Overlong;
            continue;
        }
        // A connection that ends before it said anything was opened ahead of a visit (or given
        // up); what came before the end of one that did is its request.
        if (n == 0) return c.filled == 0 ? Reading::Gone : Reading::Complete;
        error = errno;
        if (error == EINTR) continue;
        if (error == EAGAIN || error == EWOULDBLOCK) return Reading::Waiting;
        return c.filled == 0 ? Reading::Gone : Reading::Failed;
    }
}

Result<std::optional<CallbackParams>> CallbackReceiver::receive(const util::Waiter& waiter,
                                                                const util::Wait& wait) {
    const util::Clock& clock = waiter.clock();
    for (;;) {
        const util::SteadyTime now = clock.now();
        std::erase_if(connections_, [now](const Connection& c) { return c.read_by <= now; });
        if (wait.deadline && *wait.deadline <= now) {
            finish();
            return fail(CliError::stopped(util::Stop::time_limit()));
        }
        util::Wait mine{.fds = {}, .deadline = wait.deadline, .stops = wait.stops};
        if (listener_) {
            for (const util::UniqueFd& fd : listener_->fds()) {
                mine.fds.push_back(util::readable(fd.get()));
            }
        }
        for (const Connection& c : connections_) {
            mine.fds.push_back(util::readable(c.fd.get()));
            if (!mine.deadline || c.read_by < *mine.deadline) mine.deadline = c.read_by;
        }
        mine.fds.insert(mine.fds.end(), wait.fds.begin(), wait.fds.end());
        auto woken = waiter.wait(mine);
        if (!woken) {
            finish();
            return fail(CliError::stopped(woken.error()));
        }

        // The connections first: one accepted now must not evict one that has its request in.
        for (std::size_t i = 0; i < connections_.size();) {
            Connection& c = connections_[i];
            if (!woken->has(c.fd.get())) {
                ++i;
                continue;
            }
            int error = 0;
            const Reading reading = read_more(c, error);
            if (reading == Reading::Waiting) {
                ++i;
                continue;
            }
            if (reading == Reading::Gone) {
                connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            if (reading == Reading::Overlong) {
                finish();
                return fail(CliError::auth("invalid OAuth callback request"));
            }
            if (reading == Reading::Failed) {
                finish();
                return fail(CliError::unexpected(
                    fmt::format("failed to read OAuth callback: {}", util::os_error_text(error))));
            }
            auto decision = judge_callback_request(std::string_view(c.request.data(), c.filled),
                                                   expected_path_, expected_state_);
            if (!decision.on_callback_path) {
                send_reply(c.fd.get(), CallbackReply::NotFound);
                connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            if (decision.reply != CallbackReply::None) send_reply(c.fd.get(), decision.reply);
            finish();
            if (!decision.result) return fail(std::move(decision.result.error()));
            return std::optional<CallbackParams>(std::move(*decision.result));
        }
        for (std::size_t i = 0; listener_ && i < listener_->fds().size(); ++i) {
            const int listening = listener_->fds()[i].get();
            if (!woken->has(listening)) continue;
            int error = 0;
            if (!accept_pending(listening, clock.now(), error)) {
                finish();
                return fail(CliError::unexpected(
                    fmt::format("OAuth callback failed: {}", util::os_error_text(error))));
            }
        }
        for (const util::Watched& theirs : wait.fds) {
            if (woken->has(theirs.fd)) return std::optional<CallbackParams>();
        }
    }
}

}  // namespace korvane::auth
