#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/url.hpp"
#include "util/clock.hpp"

namespace korvane::api {

/// A cookie store following the storage and retrieval rules of RFC 6265 (without a public
/// suffix list): host-only and domain cookies, paths, Secure, Expires and Max-Age with deletion,
/// and replacement of a cookie with the same name, domain and path. Bounded as browsers bound
/// theirs, so that an instance that keeps setting new cookies can neither grow the store nor
/// make a Cookie header that servers refuse: see the limits below. Shared by reference between
/// an HTTP client and its owner; every call takes the store's own lock. Expiry counts on the
/// calendar of the clock it is given.
class CookieStore {
  public:
    using Clock = std::chrono::system_clock;

    /// An empty store whose cookies expire by `clock`, which must outlive it.
    explicit CookieStore(const util::Clock& clock) : clock_(&clock) {}

    /// The most bytes of a cookie's name and value together; a longer cookie is ignored (the
    /// browsers' rule, RFC 6265bis).
    static constexpr std::size_t kMaxCookieSize = 4096;
    /// The most cookies kept for one domain, as browsers keep per host.
    static constexpr std::size_t kMaxCookiesPerDomain = 180;
    /// The most bytes of every cookie of the store written as one Cookie header ("a=1; b=2"),
    /// and so of any header the store gives. Servers commonly refuse a header line, or all the
    /// headers of a request, past 8 KiB; this leaves room below that for the request line and
    /// the other headers, and still holds a cookie of the largest size beside a session's own.
    static constexpr std::size_t kMaxHeaderSize = 6144;

    /// Takes one Set-Cookie header value that a response from `url` carried. A cookie that the
    /// rules refuse (no "=", an empty name, a Domain the host does not belong to, a name and
    /// value longer than `kMaxCookieSize`) is dropped silently; an expiry in the past deletes the
    /// stored cookie of the same name, domain and path. When the new cookie takes its domain
    /// past `kMaxCookiesPerDomain` or the store past `kMaxHeaderSize`, expired cookies go first,
    /// then the cookies set longest ago (a cookie set again counts as set then), until both
    /// hold.
    void store(const Url& url, std::string_view set_cookie);

    /// `store` of each value in turn, all counted as set at one moment (the pairs of a Cookie
    /// header kept from an earlier run): when the bounds drop some of them, the later ones go
    /// first, so that a text past the bounds keeps its beginning. How many live cookies the
    /// bounds dropped or left out.
    std::size_t store_together(const Url& url, std::span<const std::string> set_cookies);

    /// The Cookie header for a request to `url`: the matching cookies as name=value pairs joined
    /// by "; ", longer paths first, then older cookies first; none when no cookie matches.
    [[nodiscard]] std::optional<std::string> cookie_header(const Url& url) const;

  private:
    struct Cookie {
        std::string name;
        std::string value;
        std::string domain;
        std::string path;
        bool host_only = true;
        bool secure = false;
        std::optional<Clock::time_point> expires;
        // Orders the Cookie header; kept when the cookie is replaced.
        std::uint64_t creation = 0;
        // When the instance last set the cookie; the oldest goes first when the store is full.
        std::uint64_t last_set = 0;
    };

    // Whether the cookie is past `kMaxCookieSize`, and so ignored.
    static bool too_large(const Cookie& cookie);
    // The cookie a Set-Cookie value sets, or none when the rules refuse it (its size aside).
    static std::optional<Cookie> parse(const Url& url, std::string_view set_cookie,
                                       Clock::time_point now);
    // Stores the cookie as set at `set`, then keeps the bounds; the caller holds the lock. How
    // many live cookies the bounds dropped.
    std::size_t insert_locked(Cookie cookie, std::uint64_t set, Clock::time_point now);
    // Drops cookies until the domain of the cookie just stored and the whole store are within
    // their bounds; the caller holds the lock. How many live cookies it dropped.
    std::size_t evict_over_bounds(const std::string& domain, Clock::time_point now);
    std::vector<Cookie>::iterator erase_cookie(std::vector<Cookie>::iterator at);

    const util::Clock* clock_;
    mutable std::mutex mutex_;
    std::vector<Cookie> cookies_;
    // The name=value bytes of every stored cookie, "=" included.
    std::size_t pair_bytes_ = 0;
    std::uint64_t next_creation_ = 0;
    std::uint64_t next_set_ = 0;
};

/// Parses a cookie date (the Expires attribute) by the lenient algorithm of RFC 6265 §5.1.1.
std::optional<CookieStore::Clock::time_point> parse_cookie_date(std::string_view text);

}  // namespace korvane::api
