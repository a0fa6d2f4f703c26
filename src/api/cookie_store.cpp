/*
 * Keeps the cookies that responses set and builds the Cookie header for a request. A Set-Cookie
 * text is parsed without touching the store, then inserted under the mutex, where it replaces or
 * deletes the cookie of the same name, domain and path; after an insertion the bounds on count and
 * size are restored by eviction. Lookups filter by expiry, host, path and channel. A running byte
 * total, a creation number and a set number per cookie carry the state that eviction and header
 * order depend on.
 */
#include "api/cookie_store.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include "util/text.hpp"

namespace korvane::api {

namespace {

using Clock = CookieStore::Clock;

std::string_view trim_wsp(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Compares characters directly because `std::isdigit` is undefined for negative `char` values and
// depends on the locale.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The colon (0x3A) is left out on purpose: "10:18:14" has to stay one token for `parse_time`.
bool is_date_delimiter(unsigned char c) {
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) ||
           (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// Reads 1 to `max` digits at the start of `token`; the rest must be empty or start with a
// non-digit.
std::optional<int> leading_number(std::string_view token, std::size_t min, std::size_t max,
                                  std::size_t& used) {
    std::size_t n = 0;
    int value = 0;
    while (n < token.size() && is_digit(token[n])) {
        // A longer run of digits is refused, not cut: "2024" with a maximum of 2 gives nothing, so
        // a year is not taken for a day. "15th" gives 15, with `used` at 2.
        if (n == max) return std::nullopt;
        value = value * 10 + (token[n] - '0');
        ++n;
    }
    if (n < min) return std::nullopt;
    used = n;
    return value;
}

// Reads "h:m:s" with one or two digits each and ignores text after the seconds. Ranges are left to
// the caller, so 99:99:99 passes here. The outputs are written only on success, so a failed token
// changes nothing.
bool parse_time(std::string_view token, int& h, int& m, int& s) {
    int parts[3];
    std::size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        std::size_t used = 0;
        auto n = leading_number(token.substr(pos), 1, 2, used);
        if (!n) return false;
        parts[i] = *n;
        pos += used;
        if (i < 2) {
            if (pos >= token.size() || token[pos] != ':') return false;
            ++pos;
        }
    }
    h = parts[0];
    m = parts[1];
    s = parts[2];
    return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the end; January and February
    // belong to the year before.
    y -= m <= 2;
    // Rounds down for negative years too, so that `yoe` stays within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Months run from March = 0, and the fraction gives the days before each: April is (153 + 2) /
    // 5 = 31, May (306 + 2) / 5 = 61.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1970-01-01 the era is 4 and `doe` 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool domain_match(std::string_view host, std::string_view domain) {
    if (host == domain) return true;
    // The host must be strictly longer, or the index below would wrap. With domain "b.test",
    // "a.b.test" has a dot at index 8 - 6 - 1 = 1 and matches; "ab.test" has an "a" at index 0 and
    // does not.
    if (host.size() <= domain.size() || !host.ends_with(domain)) return false;
    if (host[host.size() - domain.size() - 1] != '.') return false;
    // Serialised IP addresses (dotted IPv4, bracketed IPv6) match only themselves.
    const bool ip = host.starts_with('[') || std::all_of(host.begin(), host.end(), [](char c) {
                        return is_digit(c) || c == '.';
                    });
    return !ip;
}

// "/app" covers "/app/x" but not "/apple". The index is in range because a path that starts with
// the cookie's path and differs from it is longer.
bool path_match(std::string_view request_path, std::string_view cookie_path) {
    if (request_path == cookie_path) return true;
    if (!request_path.starts_with(cookie_path)) return false;
    return cookie_path.ends_with('/') || request_path[cookie_path.size()] == '/';
}

// The path up to, but without, its last slash: "/a/b" gives "/a", while "/a" gives "/".
std::string default_path(const Url& url) {
    const std::string path = url.path_segments() ? url.path() : std::string();
    if (path.empty() || path.front() != '/') return "/";
    const std::size_t last = path.rfind('/');
    if (last == 0) return "/";
    return path.substr(0, last);
}

std::string request_path(const Url& url) {
    std::string path = url.path_segments() ? url.path() : std::string();
    return path.empty() ? std::string("/") : path;
}

}  // namespace

// Splits the text into tokens and lets each fill the first open slot it fits, tried as time, day,
// month, then year. In "Wed, 09 Jun 2021 10:18:14 GMT" the weekday and zone fit none and are
// dropped; 2021 is too long for a day and becomes the year. The result is always read as UTC.
std::optional<Clock::time_point> parse_cookie_date(std::string_view text) {
    static constexpr std::array<std::string_view, 12> kMonths = {
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    bool found_time = false;
    bool found_day = false;
    bool found_month = false;
    bool found_year = false;
    int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;

    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && is_date_delimiter(static_cast<unsigned char>(text[pos]))) ++pos;
        std::size_t end = pos;
        while (end < text.size() && !is_date_delimiter(static_cast<unsigned char>(text[end]))) {
            ++end;
        }
        const std::string_view token = text.substr(pos, end - pos);
        pos = end;
        if (token.empty()) continue;

        std::size_t used = 0;
        if (!found_time && parse_time(token, hour, minute, second)) {
            found_time = true;
        } else if (!found_day && leading_number(token, 1, 2, used)) {
            day = *leading_number(token, 1, 2, used);
            found_day = true;
        } else if (!found_month && token.size() >= 3 &&
                   std::find(kMonths.begin(), kMonths.end(),
                             util::ascii_lower(token.substr(0, 3))) != kMonths.end()) {
            month = static_cast<int>(std::find(kMonths.begin(), kMonths.end(),
                                               util::ascii_lower(token.substr(0, 3))) -
                                     kMonths.begin()) +
                    1;
            found_month = true;
        } else if (!found_year && leading_number(token, 2, 4, used)) {
            year = *leading_number(token, 2, 4, used);
            found_year = true;
        }
    }
    if (!found_time || !found_day || !found_month || !found_year) return std::nullopt;
    // Two-digit years: 70 becomes 1970 and 69 becomes 2069. A three-digit year passes unchanged
    // and is refused by the 1601 limit below.
    if (year >= 70 && year <= 99) year += 1900;
    if (year >= 0 && year <= 69) year += 2000;
    if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int month_days = kDays[month - 1] + (month == 2 && is_leap(year) ? 1 : 0);
    // A day that the month lacks, such as 30 February, refuses the whole date instead of rolling
    // over into March.
    if (day > month_days) return std::nullopt;
    const std::int64_t days =
        days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second;
    // The clock counts nanoseconds in 64 bits (1677 to 2262); dates are valid up to 9999, so a
    // date past either end is clamped, never converted: an overflow would turn a far-future
    // cookie into an expired one.
    using std::chrono::duration_cast;
    const std::int64_t latest =
        duration_cast<std::chrono::seconds>(Clock::time_point::max().time_since_epoch()).count();
    const std::int64_t earliest =
        duration_cast<std::chrono::seconds>(Clock::time_point::min().time_since_epoch()).count();
    if (seconds >= latest) return Clock::time_point::max();
    if (seconds <= earliest) return Clock::time_point::min();
    return Clock::time_point(std::chrono::seconds(seconds));
}

// Needs no lock, as it reads only its arguments. No result means the cookie is refused; an unknown
// or malformed attribute is merely skipped.
std::optional<CookieStore::Cookie> CookieStore::parse(const Url& url, std::string_view set_cookie,
                                                      Clock::time_point now) {
    if (!url.host()) return std::nullopt;
    const std::size_t first_semi = set_cookie.find(';');
    const std::string_view pair = set_cookie.substr(0, first_semi);
    // Only the first "=" separates, so "a=b=c" has the name "a" and the value "b=c".
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    Cookie cookie;
    cookie.name = trim_wsp(pair.substr(0, eq));
    cookie.value = trim_wsp(pair.substr(eq + 1));
    if (cookie.name.empty()) return std::nullopt;

    std::optional<Clock::time_point> expires;
    std::optional<Clock::time_point> max_age;
    std::optional<std::string> domain;
    std::optional<std::string> path;
    std::string_view rest = first_semi == std::string_view::npos
                                ? std::string_view()
                                : set_cookie.substr(first_semi + 1);
    bool more = first_semi != std::string_view::npos;
    while (more) {
        const std::size_t semi = rest.find(';');
        const std::string_view av = rest.substr(0, semi);
        // Updated before the attribute is handled, so the last one, which no semicolon follows, is
        // still processed. When an attribute repeats, a later usable value replaces the earlier
        // one.
        more = semi != std::string_view::npos;
        if (more) rest = rest.substr(semi + 1);
        const std::size_t av_eq = av.find('=');
        const std::string name = util::ascii_lower(trim_wsp(av.substr(0, av_eq)));
        const std::string_view value =
            av_eq == std::string_view::npos ? std::string_view() : trim_wsp(av.substr(av_eq + 1));
        if (name == "expires") {
            if (auto date = parse_cookie_date(value)) expires = date;
        } else if (name == "max-age") {
            const bool negative = value.starts_with('-');
            const std::string_view digits = negative ? value.substr(1) : value;
            if (!digits.empty() && std::all_of(digits.begin(), digits.end(), is_digit) &&
                (value.front() == '-' || is_digit(value.front()))) {
                std::int64_t delta = 0;
                for (char c : digits) {
                    // Capped at 100 years after each digit, so a long number can neither overflow
                    // `delta` nor push the sum with `now` past the clock's range.
                    delta = std::min<std::int64_t>(delta * 10 + (c - '0'), 100LL * 365 * 86400);
                }
                // Zero or a negative age gives the earliest time, which `insert_locked` treats as
                // expired and so as a request to delete the stored cookie.
                max_age = (negative || delta == 0) ? Clock::time_point::min()
                                                   : now + std::chrono::seconds(delta);
            }
        } else if (name == "domain") {
            if (!value.empty()) {
                std::string_view d = value;
                if (d.starts_with('.')) d.remove_prefix(1);
                domain = util::ascii_lower(d);
            }
        } else if (name == "path") {
            // A Path that is empty or lacks the leading slash counts as the default path, even if
            // an earlier Path was usable.
            path =
                (!value.empty() && value.front() == '/') ? std::string(value) : default_path(url);
        } else if (name == "secure") {
            cookie.secure = true;
        }
    }

    const std::string& host = *url.host();
    if (domain && !domain->empty()) {
        // A Domain that does not cover the responding host refuses the cookie altogether; it does
        // not fall back to host-only.
        if (!domain_match(host, *domain)) return std::nullopt;
        cookie.host_only = false;
        cookie.domain = *domain;
    } else {
        // Also reached for a Domain of just ".", which is empty once its dot is removed.
        cookie.host_only = true;
        cookie.domain = host;
    }
    cookie.path = path ? *path : default_path(url);
    // Max-Age wins over Expires whatever their order. With neither, the cookie has no expiry and
    // stays until it is replaced, deleted or evicted.
    cookie.expires = max_age ? max_age : expires;
    return cookie;
}

void CookieStore::store(const Url& url, std::string_view set_cookie) {
    const Clock::time_point now = clock_->calendar_now();
    auto cookie = parse(url, set_cookie, now);
    if (!cookie || too_large(*cookie)) return;
    std::lock_guard lock(mutex_);
    insert_locked(std::move(*cookie), next_set_++, now);
}

// All cookies of one call share a clock reading and a set number, so eviction sees them as equally
// old. The result counts oversized and evicted cookies, which may include ones stored earlier;
// unparsable and expired ones are not counted.
std::size_t CookieStore::store_together(const Url& url, std::span<const std::string> set_cookies) {
    const Clock::time_point now = clock_->calendar_now();
    std::lock_guard lock(mutex_);
    const std::uint64_t set = next_set_++;
    std::size_t dropped = 0;
    for (const std::string& set_cookie : set_cookies) {
        auto cookie = parse(url, set_cookie, now);
        if (!cookie) continue;
        if (too_large(*cookie)) {
            ++dropped;
            continue;
        }
        dropped += insert_locked(std::move(*cookie), set, now);
    }
    return dropped;
}

bool CookieStore::too_large(const Cookie& cookie) {
    return cookie.name.size() + cookie.value.size() > kMaxCookieSize;
}

// The caller must hold `mutex_`. Returns how many unexpired cookies had to go to make room, which
// may include the new one.
std::size_t CookieStore::insert_locked(Cookie cookie, std::uint64_t set, Clock::time_point now) {
    auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) {
        return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
    });
    const bool expired = cookie.expires && *cookie.expires <= now;
    if (same != cookies_.end()) {
        if (expired) {
            erase_cookie(same);
            return 0;
        }
        // A replaced cookie keeps its creation number and with it its place in the header; only
        // `last_set` is renewed.
        cookie.creation = same->creation;
        erase_cookie(same);
    } else {
        if (expired) return 0;
        cookie.creation = next_creation_++;
    }
    cookie.last_set = set;
    // Counts "name=value" with its equals sign and must mirror what `erase_cookie` subtracts.
    pair_bytes_ += cookie.name.size() + 1 + cookie.value.size();
    // Copied because the cookie is moved away before the eviction needs its domain.
    const std::string domain = cookie.domain;
    cookies_.push_back(std::move(cookie));
    return evict_over_bounds(domain, now);
}

// Removals go through here so that `pair_bytes_` stays in step with the vector. Erasing
// invalidates `at` and later iterators, so callers that go on iterating must use the returned one.
std::vector<CookieStore::Cookie>::iterator CookieStore::erase_cookie(
    std::vector<Cookie>::iterator at) {
    pair_bytes_ -= at->name.size() + 1 + at->value.size();
    return cookies_.erase(at);
}

std::size_t CookieStore::evict_over_bounds(const std::string& domain, Clock::time_point now) {
    auto in_domain = [&] {
        return static_cast<std::size_t>(std::count_if(
            cookies_.begin(), cookies_.end(), [&](const Cookie& c) { return c.domain == domain; }));
    };
    // "; " between the pairs.
    auto header_size = [&] {
        // Covers the whole store, so a header for one URL cannot be longer. "a=1" and "bb=22" give
        // 3 + 5 + 2 = 10, the length of "a=1; bb=22". The empty case is separate because the
        // unsigned size minus 1 would wrap.
        return cookies_.empty() ? 0 : pair_bytes_ + 2 * (cookies_.size() - 1);
    };
    auto over = [&] {
        return in_domain() > kMaxCookiesPerDomain || header_size() > kMaxHeaderSize;
    };
    // Expired cookies may stay stored while the bounds hold; `cookie_header` passes over them.
    if (!over()) return 0;
    // Expired cookies are no loss: they are not counted.
    for (auto it = cookies_.begin(); it != cookies_.end();) {
        it = it->expires && *it->expires <= now ? erase_cookie(it) : std::next(it);
    }
    // Of cookies set at one moment, the one created last goes first.
    auto older = [](const Cookie& a, const Cookie& b) {
        return a.last_set != b.last_set ? a.last_set < b.last_set : a.creation > b.creation;
    };
    // Would return `end()` if nothing matched, which must not be erased. The loops below call it
    // only while a bound is exceeded, when a matching cookie exists.
    auto oldest_where = [&](auto&& pick) {
        auto oldest = cookies_.end();
        for (auto it = cookies_.begin(); it != cookies_.end(); ++it) {
            if (pick(*it) && (oldest == cookies_.end() || older(*it, *oldest))) oldest = it;
        }
        return oldest;
    };
    std::size_t dropped = 0;
    // Only the domain just added to can have grown past its count. This runs before the size loop,
    // as its removals may already bring the total down far enough.
    for (; in_domain() > kMaxCookiesPerDomain; ++dropped) {
        erase_cookie(oldest_where([&](const Cookie& c) { return c.domain == domain; }));
    }
    // Takes the oldest cookie of the whole store, so a large new cookie can push out those of
    // other domains.
    for (; header_size() > kMaxHeaderSize; ++dropped) {
        erase_cookie(oldest_where([](const Cookie&) { return true; }));
    }
    return dropped;
}

std::optional<std::string> CookieStore::cookie_header(const Url& url) const {
    const Clock::time_point now = clock_->calendar_now();
    if (!url.host()) return std::nullopt;
    const std::string& host = *url.host();
    const std::string path = request_path(url);
    const bool secure_channel = url.scheme() == "https" || url.scheme() == "wss";

    std::lock_guard lock(mutex_);
    // These pointers lead into `cookies_`, so the lock has to be held until the header is built.
    std::vector<const Cookie*> matching;
    for (const auto& cookie : cookies_) {
        if (cookie.expires && *cookie.expires <= now) continue;
        // A host-only cookie needs the exact host; one set with a Domain also goes to subdomains.
        if (cookie.host_only ? host != cookie.domain : !domain_match(host, cookie.domain)) continue;
        if (!path_match(path, cookie.path)) continue;
        if (cookie.secure && !secure_channel) continue;
        matching.push_back(&cookie);
    }
    if (matching.empty()) return std::nullopt;
    // Longer paths come first, so a cookie for "/app" precedes one of the same name for "/". Equal
    // lengths go by creation, oldest first.
    std::stable_sort(matching.begin(), matching.end(), [](const Cookie* a, const Cookie* b) {
        if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
        return a->creation < b->creation;
    });
    std::string header;
    for (const Cookie* cookie : matching) {
        if (!header.empty()) header += "; ";
        header += cookie->name;
        header += '=';
        header += cookie->value;
    }
    return header;
}

}  // namespace korvane::api
