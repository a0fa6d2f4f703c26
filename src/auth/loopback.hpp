#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/cli_error.hpp"
#include "util/unique_fd.hpp"
#include "util/wait.hpp"

// The HTTP receiver on the loopback interface that the browser is redirected to at the end of an
// OAuth authorization. It answers one request on the redirect's path; stray connections beside
// it (a browser's speculative ones, a favicon request) are served and closed without ending the
// wait.

namespace korvane::auth {

/// The listening TCP sockets on the loopback addresses a redirect names, all on one port, owned
/// until the receiver takes them.
class CallbackListener {
  public:
    /// Binds 127.0.0.1 (never another interface) and the port, and listens. Error: Unexpected
    /// "failed to listen for OAuth callback on port {}: {}" with the port and the system error.
    static Result<CallbackListener> bind(std::uint16_t port);

    /// For a redirect to `localhost`, which a browser may reach on either loopback address:
    /// binds 127.0.0.1 and the port, then [::1] (IPv6 only) and the same port (for 0, the one
    /// the system chose for 127.0.0.1), and listens on both. A machine without IPv6 (no such
    /// address family, or no ::1 to bind) listens on 127.0.0.1 alone. Any other failure on
    /// either address, a port already taken among them, fails at once with nothing left
    /// listening: Unexpected "failed to listen for OAuth callback on {}:{} for redirect URI {}:
    /// {}" with the address ("127.0.0.1" or "[::1]"), the port, `redirect_uri` and the system
    /// error.
    static Result<CallbackListener> bind_localhost(std::uint16_t port,
                                                   std::string_view redirect_uri);

    /// The listening sockets, 127.0.0.1's first.
    [[nodiscard]] const std::vector<util::UniqueFd>& fds() const { return fds_; }
    /// The bound port (the one chosen by the system when 0 was asked for).
    [[nodiscard]] std::uint16_t port() const;

  private:
    explicit CallbackListener(std::vector<util::UniqueFd> fds) : fds_(std::move(fds)) {}
    std::vector<util::UniqueFd> fds_;
};

/// What the browser brought back.
struct CallbackParams {
    std::string code;
    std::string state;
};

/// Which page the receiver answers with, if any.
enum class CallbackReply { None, Success, Failure, NotFound };

/// What one request decides: the result and the page to send.
struct CallbackDecision {
    Result<CallbackParams> result;
    CallbackReply reply = CallbackReply::None;
    /// Whether the request names the callback path at all. One that does not (another path, a
    /// line that is no request) is not the browser's redirect: the receiver answers it with
    /// `CallbackReply::NotFound` and waits on, whatever `result` says.
    bool on_callback_path = false;
};

/// Judges the bytes of one request: its first line's target must have the expected path; an
/// `error` parameter is a denial (failure page); then `code` and `state` must be present and the
/// state must equal the expected one (compared in constant time) before the success page is
/// chosen. Errors (all Auth): "invalid OAuth callback request", "invalid OAuth callback: {}",
/// "OAuth callback path did not match", "OAuth authorization was denied: {}", "OAuth callback
/// omitted code", "OAuth callback omitted state", "OAuth state mismatch; authorization was
/// rejected for safety" (failure page).
CallbackDecision judge_callback_request(std::string_view request, std::string_view expected_path,
                                        std::string_view expected_state);

/// The complete HTTP/1.1 response for a page (empty for `CallbackReply::None`).
std::string callback_reply_bytes(CallbackReply reply);

/// The most the receiver reads of one connection while looking for the end of the request line.
inline constexpr std::size_t kCallbackBufferSize = 16384;

/// The most connections read at once. A browser opens one or two beside the one it sends the
/// redirect on; a ninth evicts the one accepted first, which has had the longest to speak, so
/// that no number of silent connections keeps the redirect from being read. Memory stays at
/// most this many buffers.
inline constexpr std::size_t kCallbackConnections = 8;

/// How long an accepted connection has to send its request line before it is closed unanswered.
/// A browser sends its request as soon as it has connected; a connection opened ahead of a visit
/// that may never come is closed, which a browser notices and reconnects for a real visit.
inline constexpr std::chrono::milliseconds kCallbackReadLimit{10'000};

/// The receiver of one sign-in: the listener, taken over, and the connections it accepted and is
/// reading. Its listener and connections close when it has an outcome or is dropped.
class CallbackReceiver {
  public:
    CallbackReceiver(CallbackListener listener, std::string_view expected_path,
                     std::string_view expected_state,
                     std::chrono::milliseconds read_limit = kCallbackReadLimit);

    /// Waits through `waiter` until the request on the callback path has been read and answered
    /// as `judge_callback_request` decides, a descriptor of `wait.fds` (the caller's own, such
    /// as a child's end) is ready, the deadline of `wait` passes, or one of its stop sources
    /// stops the wait. Meanwhile it accepts connections on every listening socket (at most
    /// `kCallbackConnections` at once, whichever socket they came to), reads each request line (at
    /// most `kCallbackBufferSize` bytes, until the first line feed or the peer's end), answers a
    /// request for another path with 404 and closes it, and closes without a reply a connection
    /// that ends or fails before sending anything, or that sends no line within the read limit.
    /// Returns the parameters; none when a descriptor of `wait.fds` is ready (the receiver keeps
    /// its state: call again to wait on). Once it returned anything else it is done.
    /// Errors: `CliError::stopped` with the stop, or with a time-limit stop at the deadline;
    /// Unexpected "OAuth callback failed: {}" (accept), "failed to read OAuth callback: {}" (a
    /// read failing after part of a request), with the system error; Auth "invalid OAuth
    /// callback request" for a request line longer than the buffer; and those of
    /// `judge_callback_request` for the request on the callback path.
    Result<std::optional<CallbackParams>> receive(const util::Waiter& waiter,
                                                  const util::Wait& wait);

  private:
    struct Connection {
        util::UniqueFd fd;
        std::string request;
        std::size_t filled = 0;
        util::SteadyTime read_by;
    };
    // What reading a connection came to.
    enum class Reading { Waiting, Gone, Complete, Overlong, Failed };

    // Accepts what waits on one listening socket; false, with the errno, when accepting failed.
    bool accept_pending(int listening, util::SteadyTime now, int& error);
    Reading read_more(Connection& connection, int& error);
    // Closes the listener and every connection: the receiver is done.
    void finish();

    std::optional<CallbackListener> listener_;
    std::string expected_path_;
    std::string expected_state_;
    std::chrono::milliseconds read_limit_;
    // In the order accepted.
    std::vector<Connection> connections_;
};

}  // namespace korvane::auth
