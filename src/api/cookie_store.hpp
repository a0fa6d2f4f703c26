#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/url.hpp"

namespace korvane::api {

/// A cookie store following the storage and retrieval rules of RFC 6265 (without a public
/// suffix list): host-only and domain cookies, paths, Secure, Expires and Max-Age with deletion,
/// and replacement of a cookie with the same name, domain and path. Shared by reference between
/// an HTTP client and its owner; every call takes the store's own lock.
class CookieStore {
  public:
    using Clock = std::chrono::system_clock;

    /// Takes one Set-Cookie header value that a response from `url` carried. A cookie that the
    /// rules refuse (no "=", an empty name, a Domain the host does not belong to) is dropped
    /// silently; an expiry in the past deletes the stored cookie of the same name, domain and
    /// path.
    void store(const Url& url, std::string_view set_cookie, Clock::time_point now = Clock::now());

    /// The Cookie header for a request to `url`: the matching cookies as name=value pairs joined
    /// by "; ", longer paths first, then older cookies first; none when no cookie matches.
    [[nodiscard]] std::optional<std::string> cookie_header(
        const Url& url, Clock::time_point now = Clock::now()) const;

  private:
    struct Cookie {
        std::string name;
        std::string value;
        std::string domain;
        std::string path;
        bool host_only = true;
        bool secure = false;
        std::optional<Clock::time_point> expires;
        std::uint64_t creation = 0;
    };

    mutable std::mutex mutex_;
    std::vector<Cookie> cookies_;
    std::uint64_t next_creation_ = 0;
};

/// Parses a cookie date (the Expires attribute) by the lenient algorithm of RFC 6265 §5.1.1.
std::optional<CookieStore::Clock::time_point> parse_cookie_date(std::string_view text);

}  // namespace korvane::api
