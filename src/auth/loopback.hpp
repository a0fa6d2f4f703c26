#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/transport.hpp"
#include "util/cli_error.hpp"
#include "util/unique_fd.hpp"

// The one-request HTTP receiver on the loopback interface that the browser is redirected to at
// the end of an OAuth authorization.

namespace korvane::auth {

/// A listening TCP socket on 127.0.0.1, owned until the receiver takes it.
class CallbackListener {
  public:
    /// Binds 127.0.0.1 (never another interface, whatever host the redirect URI names) and the
    /// port, and listens. Error: Unexpected "failed to listen for OAuth callback on port {}: {}"
    /// with the port and the system error.
    static Result<CallbackListener> bind(std::uint16_t port);

    [[nodiscard]] int fd() const { return fd_.get(); }
    /// The bound port (the one chosen by the system when 0 was asked for).
    [[nodiscard]] std::uint16_t port() const;

  private:
    explicit CallbackListener(util::UniqueFd fd) : fd_(std::move(fd)) {}
    util::UniqueFd fd_;
};

/// What the browser brought back.
struct CallbackParams {
    std::string code;
    std::string state;
};

/// Which page the receiver answers with, if any.
enum class CallbackReply { None, Success, Failure };

/// What one request decides: the result and the page to send.
struct CallbackDecision {
    Result<CallbackParams> result;
    CallbackReply reply = CallbackReply::None;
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

/// The most the receiver reads while looking for the end of the request line.
inline constexpr std::size_t kCallbackBufferSize = 16384;

/// Why the receiver stopped without a request.
enum class CallbackStop { TimedOut, Abandoned };

/// The parameters, or why the wait ended first.
using CallbackOutcome = std::variant<CallbackParams, CallbackStop>;

/// Accepts one connection, reads its request line (at most `kCallbackBufferSize` bytes, until the
/// first line feed or the peer's end), answers as `judge_callback_request` decides, and closes
/// the connection and the listener, whatever the outcome. All of it happens within `limit`; the
/// hook of `wait` is told about its extra descriptors and may end the wait early. Errors:
/// Unexpected "OAuth callback failed: {}" (accept), "failed to read OAuth callback: {}" (read),
/// with the system error; Auth "invalid OAuth callback request" for a request line longer than the
/// buffer; and those of `judge_callback_request`.
Result<CallbackOutcome> receive_oauth_callback(CallbackListener listener,
                                               std::string_view expected_path,
                                               std::string_view expected_state,
                                               std::chrono::milliseconds limit,
                                               const api::WaitOptions& wait = {});

}  // namespace korvane::auth
