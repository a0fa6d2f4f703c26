#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/cookie_store.hpp"
#include "api/transport.hpp"
#include "api/url.hpp"
#include "util/cli_error.hpp"
#include "util/clock.hpp"

namespace korvane::api {

enum class RedirectPolicy : std::uint8_t {
    /// Follow up to 10 redirects in a row (see `HttpClient::send`).
    Follow,
    /// Hand every 3xx response back unchanged.
    None,
};

struct HttpClientOptions {
    /// Sent with every request unless the request sets the same name. Lower-case names.
    std::vector<Header> default_headers;
    /// Total time of one `send`, redirects included, until the last body has been read.
    std::chrono::milliseconds timeout{30'000};
    RedirectPolicy redirects = RedirectPolicy::Follow;
    /// When set, every response's Set-Cookie headers are stored here and every request carries
    /// the matching Cookie header.
    std::shared_ptr<CookieStore> cookies;
    /// A response outside 200 to 299 whose body broke off, or whose length could not be read,
    /// is still that response (its body empty and `BodyState::Unread`) instead of a body error:
    /// for a client whose callers map such a response by its status alone.
    bool keep_unread_error_replies = false;
};

/// One request as the program builds it; the client adds its default headers and cookies.
struct Request {
    std::string method = "GET";
    Url url;
    /// Replace default headers of the same name. Lower-case names.
    std::vector<Header> headers;
    RequestBody body;
    /// Replaces the client's time-out for this request (attachment transfers).
    std::optional<std::chrono::milliseconds> timeout;
    /// Takes the body of a 2xx response instead of `Response::body`.
    BodySink sink;
};

/// An HTTP client: default headers, a time-out, a redirect policy and an optional cookie store
/// over one transport. Cheap to lend by reference; used from one thread at a time.
class HttpClient {
  public:
    /// The time-out counts on `clock` (the run's), which must outlive the client. Without a
    /// transport, the network transport is created on the first request, on the same clock.
    HttpClient(HttpClientOptions options, const util::Clock& clock,
               std::shared_ptr<Transport> transport = nullptr);

    /// Sends the request and returns the final response, whatever its status.
    /// Redirects (301, 302, 303, 307, 308 with a Location that parses) are followed when the
    /// policy says so: at most 10 in a row; credentials (authorization, cookie, x-usertoken) are
    /// dropped for the rest of the chain once scheme, host or port change (the response then
    /// names the origin in `Response::credentials_withheld_at`); GET and HEAD follow every
    /// redirect; any other method (a write) follows only 307 and 308, with its method and body,
    /// and is never sent on after a 301, 302 or 303; only http and https targets.
    /// Errors: Http with "error sending request", "request or response body error" (the
    /// transfer broke after the status; see `HttpClientOptions::keep_unread_error_replies`),
    /// "error decoding response body" (a 2xx body past `kMaxHeldBody`), "error following
    /// redirect" (too many, another scheme, or a 301, 302 or 303 answering a write: "{kind} for
    /// url ({url}): {status} {reason} to ({location}) not followed: a {method} is repeated only
    /// for a 307 or 308"), "builder error"; the error of a body source or sink unchanged; and
    /// `CliError::stopped` when the wait's stop sources or deadline abandoned the request.
    [[nodiscard]] Result<Response> send(Request request, const util::Wait& wait = {}) const;

    [[nodiscard]] const HttpClientOptions& options() const { return options_; }
    [[nodiscard]] const util::Clock& clock() const { return *clock_; }

  private:
    HttpClientOptions options_;
    const util::Clock* clock_;
    mutable std::shared_ptr<Transport> transport_;
};

/// Parses `text` as an absolute URL for a request; a failure is Http "builder error".
Result<Url> request_url(std::string_view text);

}  // namespace korvane::api
