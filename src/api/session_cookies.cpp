/*
 * Loads the text of a Cookie header into a cookie store and later reads the header back, to tell
 * whether the session's cookies have changed since. Loading checks and splits the text, stores the
 * pairs as if the API URL had set them and keeps the header that results as the baseline. Later
 * reads ask the shared store afresh and compare with that baseline, which stays as it was built.
 */
#include "api/session_cookies.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "util/text.hpp"

namespace korvane::api {

namespace {

bool has_control_byte(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char ch) {
        // Without the cast, a byte from 0x80 up would be negative where char is signed and would
        // count as below 0x20.
        const auto b = static_cast<unsigned char>(ch);
        return (b < 0x20 && b != '\t') || b == 0x7F;
    });
}

CliError invalid_cookie() {
    return CliError::invalid_input("stored browser session cookie is invalid");
}

}  // namespace

namespace client {

namespace {

std::optional<std::string> jar_cookie_header(const CookieStore& jar, const Url& url) {
    auto header = jar.cookie_header(url);
    if (!header) return std::nullopt;
    // One byte outside the range withholds the whole header, not just its cookie. The load check
    // lets bytes above 0x7F through, so this is where they are caught.
    const bool visible = std::all_of(header->begin(), header->end(), [](char ch) {
        const auto b = static_cast<unsigned char>(ch);
        return (b >= 0x20 && b <= 0x7E) || b == '\t';
    });
    if (!visible) return std::nullopt;
    return header;
}

}  // namespace

}  // namespace client

Result<SessionCookies> SessionCookies::from_cookie_text(std::string_view instance_url,
                                                        std::string_view cookie_text,
                                                        const util::Clock& clock) {
    // The whole text is checked before any piece is trimmed, since trimming could hide a line
    // break at the edge of a piece.
    if (has_control_byte(cookie_text)) return fail(invalid_cookie());
    auto api_url = Url::parse(fmt::format("{}/api/now/", instance_url));
    if (!api_url) {
        return fail(
            CliError::invalid_input(fmt::format("invalid Korvane API URL: {}", api_url.error())));
    }
    std::vector<std::string> pairs;
    std::size_t start = 0;
    while (true) {
        const std::size_t semi = cookie_text.find(';', start);
        const std::string_view piece = util::trim(cookie_text.substr(
            start, semi == std::string_view::npos ? std::string_view::npos : semi - start));
        // The split is at the first "=", so "a=b=c" is the cookie a with value "b=c". Empty text
        // or a trailing ";" leaves an empty piece, which is refused.
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos || eq == 0) return fail(invalid_cookie());
        // Without "Path=/", the usual default path would come from the API URL, and the cookie
        // would be missing from requests elsewhere on the instance.
        pairs.push_back(fmt::format("{}={}; Path=/", piece.substr(0, eq), piece.substr(eq + 1)));
        if (semi == std::string_view::npos) break;
        start = semi + 1;
    }
    // Seeded as set at one moment: a text that an earlier run left past the store's bounds
    // keeps its first cookies, the session's own from the sign-in, and loses what came later.
    auto jar = std::make_shared<CookieStore>(clock);
    const bool cut = jar->store_together(*api_url, pairs) > 0;
    // The baseline is read from the store and not taken from the input text, so a mere difference
    // in spacing does not later count as a change.
    auto header = client::jar_cookie_header(*jar, *api_url);
    if (!header) return fail(invalid_cookie());
    return SessionCookies(std::move(*api_url), std::move(*header), std::move(jar), cut);
}

std::optional<std::string> SessionCookies::current_cookie_header() const {
    return client::jar_cookie_header(*jar_, api_url_);
}

std::optional<std::string> SessionCookies::cookie_header_if_changed() const {
    auto current = current_cookie_header();
    // A store that no longer yields a usable header gives none, the same answer as for no change.
    if (current && (cut_ || *current != cookie_header_)) return current;
    return std::nullopt;
}

}  // namespace korvane::api
