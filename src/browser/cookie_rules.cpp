/*
 * Turns the browser's reply to a cookie query into the value of one Cookie header for REST calls.
 * Each listed cookie is judged on its own against the host, scheme and time in the context; those
 * that pass are sorted and joined. A malformed reply and a list with no usable cookie both give
 * none, so callers cannot tell them apart.
 */
#include "browser/cookie_rules.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

#include "util/text.hpp"

namespace korvane::browser {
namespace {

// The REST interface lives under this path; a cookie scoped deeper would not reach every API.
constexpr std::string_view kApiPath = "/api/now/";

bool has_any_of(std::string_view text, std::string_view bytes) {
    return text.find_first_of(bytes) != std::string_view::npos;
}

// The dot in the suffix keeps the match on label borders: ".example.com" and "example.com" both
// match the host "dev.example.com", but "ample.com" does not.
bool domain_matches(std::string_view domain, std::string_view host) {
    while (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
    if (util::ascii_iequals(domain, host)) return true;
    const std::string lower_host = util::ascii_lower(host);
    const std::string suffix = "." + util::ascii_lower(domain);
    return lower_host.ends_with(suffix);
}

}  // namespace

// Seconds since the Unix epoch with their fraction, the unit `expires` is compared in; a clock set
// before 1970 counts as 0.
double unix_now(const util::Clock& clock) {
    const auto since = clock.calendar_now().time_since_epoch();
    const double seconds = std::chrono::duration<double>(since).count();
    return seconds > 0 ? seconds : 0;
}

std::optional<AcceptedCookie> accept_cookie(const CookieContext& context,
                                            const nlohmann::json& cookie) {
    if (!cookie.is_object()) return std::nullopt;
    const auto name = cookie.find("name");
    const auto value = cookie.find("value");
    const auto domain = cookie.find("domain");
    if (name == cookie.end() || !name->is_string() || value == cookie.end() ||
        !value->is_string() || domain == cookie.end() || !domain->is_string()) {
        return std::nullopt;
    }
    const auto& name_text = name->get_ref<const std::string&>();
    const auto& value_text = value->get_ref<const std::string&>();
    // These characters would end the name or the cookie early once it is written into the header.
    if (name_text.empty() || has_any_of(name_text, "\r\n;=")) return std::nullopt;
    // Unlike in a name, '=' is allowed here: the name ends at the first one, so a value such as
    // "YWI=" survives.
    if (has_any_of(value_text, "\r\n;")) return std::nullopt;
    if (!domain_matches(domain->get_ref<const std::string&>(), context.host)) return std::nullopt;

    std::string_view path = "/";
    if (auto p = cookie.find("path"); p != cookie.end() && p->is_string()) {
        path = p->get_ref<const std::string&>();
    }
    // The cookie's path must be a prefix of the API path: "/" and "/api" pass, "/api/now/table"
    // does not. A missing path counts as "/".
    if (!kApiPath.starts_with(path)) return std::nullopt;

    bool secure = false;
    if (auto s = cookie.find("secure"); s != cookie.end() && s->is_boolean())
        secure = s->get<bool>();
    if (secure && !context.https) return std::nullopt;

    double expires = -1;
    if (auto e = cookie.find("expires"); e != cookie.end() && e->is_number()) {
        expires = e->get<double>();
    }
    // A missing, zero or negative expiry marks a session cookie, which is kept. With `now` at
    // 1000, an expiry of 1000 is already too late and 1000.5 is not.
    if (expires > 0 && expires <= context.now) return std::nullopt;

    // The path length is kept for sorting: 1 for "/", 9 for "/api/now/".
    return AcceptedCookie{name_text, value_text, path.size()};
}

std::optional<std::string> session_cookie_header(const nlohmann::json& reply, std::string_view host,
                                                 bool https, const util::Clock& clock) {
    return session_cookie_header(reply, CookieContext{std::string(host), https, unix_now(clock)});
}

std::optional<std::string> session_cookie_header(const nlohmann::json& reply,
                                                 const CookieContext& context) {
    if (!reply.is_object()) return std::nullopt;
    const auto result = reply.find("result");
    if (result == reply.end() || !result->is_object()) return std::nullopt;
    const auto list = result->find("cookies");
    if (list == result->end() || !list->is_array()) return std::nullopt;

    std::vector<AcceptedCookie> accepted;
    for (const auto& cookie : *list) {
        // An unusable cookie is left out without failing the rest of the list.
        if (auto taken = accept_cookie(context, cookie)) accepted.push_back(std::move(*taken));
    }
    if (accepted.empty()) return std::nullopt;
    // The platform reads the first cookie of a name, so the most specific path must lead.
    std::stable_sort(accepted.begin(), accepted.end(),
                     [](const AcceptedCookie& a, const AcceptedCookie& b) {
                         // Longer paths first, then names: b at "/api/now/" precedes a at "/".
                         // Cookies equal in both keep the browser's order, thanks to the stable
                         // sort.
                         if (a.path_length != b.path_length) return a.path_length > b.path_length;
                         return a.name < b.name;
                     });
    std::string header;
    for (const auto& cookie : accepted) {
        if (!header.empty()) header += "; ";
        header += cookie.name;
        header += '=';
        header += cookie.value;
    }
    return header;
}

}  // namespace korvane::browser
