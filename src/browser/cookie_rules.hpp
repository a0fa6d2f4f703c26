#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/clock.hpp"

// Which of a browser's cookies belong to the instance's REST session. Every browser path reads
// its cookies in the DevTools shape ({name, value, domain, path, secure, expires}) and hands them
// here; whatever does not pass is never sent, stored or shown.

namespace korvane::browser {

/// What one poll knows when it judges the cookies it just read.
struct CookieContext {
    /// The instance host, as the instance base URL gives it.
    std::string host;
    /// The instance is served over https (Secure cookies may then be taken).
    bool https = false;
    /// Unix seconds with sub-second precision; 0 before 1970.
    double now = 0;
};

/// A cookie taken over, with the length of its path in bytes for ordering.
struct AcceptedCookie {
    std::string name;
    std::string value;
    std::size_t path_length = 0;

    friend bool operator==(const AcceptedCookie&, const AcceptedCookie&) = default;
};

/// The time of `clock` as `CookieContext::now` wants it.
double unix_now(const util::Clock& clock);

/// The cookie when it belongs to the REST session: string `name`, `value` and `domain`; a name
/// that is not empty and has no CR, LF, ';' or '='; a value without CR, LF or ';'; a domain
/// (leading dots removed) equal to the host ignoring ASCII case, or a parent domain of it; a path
/// (default "/") that is a plain prefix of "/api/now/"; not `secure` unless the instance uses
/// https; `expires` (default -1) at most 0 or later than now. Otherwise none.
std::optional<AcceptedCookie> accept_cookie(const CookieContext& context,
                                            const nlohmann::json& cookie);

/// The Cookie header built from the array at "/result/cookies" of a protocol reply: the accepted
/// cookies, longest path first, then by name in byte order (stable, duplicates kept), as
/// "name=value" joined by "; ". None when the list is missing, not an array, or nothing passes.
/// Expiry is judged at the time of `clock` (the run's).
std::optional<std::string> session_cookie_header(const nlohmann::json& reply, std::string_view host,
                                                 bool https, const util::Clock& clock);
/// The same at a given time (tests).
std::optional<std::string> session_cookie_header(const nlohmann::json& reply,
                                                 const CookieContext& context);

}  // namespace korvane::browser
