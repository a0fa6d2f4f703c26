#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/cli_error.hpp"
#include "util/stop.hpp"
#include "util/wait.hpp"

namespace korvane::api {

/// One header line. Names are written in lower case by everything in this layer.
using Header = std::pair<std::string, std::string>;

/// A request body produced piece by piece (attachment uploads), so that a large file is never
/// held in memory.
struct StreamBody {
    /// Fills up to `size` bytes and returns how many were written; 0 means the end. An error
    /// abandons the transfer and is handed back unchanged.
    std::function<Result<std::size_t>(char* buffer, std::size_t size)> read;
    /// The total size when known (sent as content-length); otherwise the body is chunked.
    std::optional<std::uint64_t> size;
    /// Starts the body again from its first byte; needed to repeat it after a 307 or 308
    /// redirect. Without it such a redirect fails.
    std::function<Result<void>()> rewind;
};

/// No body, a body held in memory, or a streamed body.
using RequestBody = std::variant<std::monostate, std::string, StreamBody>;

/// The most of a 2xx body that is held in memory: far above any real page (a thousand records of
/// every field), far below what would exhaust the machine. A larger body fails the transfer.
/// Bodies that go to a `BodySink` (downloads) are not held and have no bound.
inline constexpr std::size_t kMaxHeldBody = 256 * 1024 * 1024;
/// The most that is read of the body of a response outside 200 to 299: what an error message
/// needs (a JSON error whose message is used whole) and no more. Reading stops there and the
/// response is returned with the part read (`BodyState::Cut`).
inline constexpr std::size_t kMaxErrorBody = 64 * 1024;

/// Receives the body of a 2xx response piece by piece. It is never called for any other status,
/// so a download never writes an error page. An error abandons the transfer.
using BodySink = std::function<Result<void>(std::string_view chunk)>;

/// Whether a request with this method changes the platform: anything but GET and HEAD. Such a
/// request is sent once, and never turned into another method by a redirect.
inline bool is_write(std::string_view method) { return method != "GET" && method != "HEAD"; }

/// One HTTP exchange as the transport sends it: no defaults are added and no redirect is
/// followed at this level.
struct TransferRequest {
    std::string method = "GET";
    /// The serialised URL, query included.
    std::string url;
    /// Sent in this order, names as given. The transport adds only "Host" (libcurl writes that
    /// one itself) and, for a body, "content-length" or "transfer-encoding".
    std::vector<Header> headers;
    RequestBody body;
    /// Total time from sending until the body has been read.
    std::chrono::milliseconds timeout{30'000};
    /// When set, a 2xx body goes here instead of into `Response::body`.
    BodySink sink;
};

/// How much of its body a response holds. Only a response outside 200 to 299 can hold less
/// than the whole of it: a 2xx body that cannot be read whole fails the transfer instead.
enum class BodyState : std::uint8_t {
    Whole,
    /// The first `kMaxErrorBody` bytes: the rest was not read.
    Cut,
    /// Nothing: the body broke off or its length could not be read (see
    /// `HttpClientOptions::keep_unread_error_replies`).
    Unread,
};

/// A complete response. Header names are lower case, in the order received.
struct Response {
    std::uint16_t status = 0;
    std::vector<Header> headers;
    /// The whole body; empty when a sink took it.
    std::string body;
    /// The URL that answered (after redirects, at the client level).
    std::string url;
    BodyState body_state = BodyState::Whole;
    /// Set at the client level when a redirect led to another origin, so that the credentials
    /// were not sent from there on: that origin ("https://host:port"). A refusal of the request
    /// is then no verdict on the credential.
    std::optional<std::string> credentials_withheld_at = std::nullopt;

    /// The first value of a header, by lower-case name.
    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
    /// Every value of a header, by lower-case name, in order.
    [[nodiscard]] std::vector<std::string_view> header_values(std::string_view name) const;
    [[nodiscard]] bool is_success() const { return status >= 200 && status <= 299; }
};

/// The transfer failed: nothing usable was received.
struct TransferFailure {
    /// The HTTP client's failure description (kind text, URL, cause).
    HttpFailure failure;
    /// The error of a body source or sink that ended the transfer, when that was the reason.
    std::optional<CliError> callback_error;
    /// When the failure came after the whole head of a response outside 200 to 299 (its body
    /// broke off, or its length could not be read): that response, its body `Unread`.
    std::optional<Response> unread_reply = std::nullopt;
};

/// The outcome of one exchange: the response, the failure, or the stop that abandoned it.
using TransferResult = std::variant<Response, TransferFailure, util::Stop>;

/// Sends one request and waits for its whole response. One implementation talks to the network;
/// tests substitute their own.
class Transport {
  public:
    virtual ~Transport() = default;
    /// Sends the request and waits for its response beside what `wait` describes: a stop source
    /// that stops, or the deadline passing (a time limit), abandons the request at once (its
    /// connection is dropped) and gives the stop. A stop source that is due or has news is heard
    /// before anything is sent. A transfer waits for no descriptor of its own beyond its
    /// connection: `wait.fds` must be empty. A body held in memory is bounded: a 2xx body past
    /// `kMaxHeldBody` fails with "error decoding response body", any other is read up to
    /// `kMaxErrorBody`. Never throws; every outcome is a value.
    virtual TransferResult perform(const TransferRequest& request, const util::Wait& wait) = 0;
};

/// Kind texts of `HttpFailure`.
namespace failure_kind {
inline constexpr std::string_view kBuilder = "builder error";
inline constexpr std::string_view kRequest = "error sending request";
inline constexpr std::string_view kBody = "request or response body error";
inline constexpr std::string_view kDecode = "error decoding response body";
inline constexpr std::string_view kRedirect = "error following redirect";
}  // namespace failure_kind

}  // namespace korvane::api
