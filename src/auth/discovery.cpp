/*
 * Works out an instance's login method by requesting one page and judging what comes back. Each
 * response either settles the answer or names the next hop: a redirect is judged first by its raw
 * text, then by its origin, then by its path, and only one that passes all three is followed. A
 * successful page is searched for known markers, and other statuses are errors. The order of the
 * tests matters, since Entra is looked for before the general SSO signs. Text is lowered before
 * each comparison, so the tables of hosts, paths and markers must stay in lower case.
 */
#include "auth/discovery.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>

#include "api/error_mapping.hpp"
#include "api/http_client.hpp"
#include "api/rules.hpp"
#include "util/text.hpp"

namespace korvane::auth {
namespace {

// Microsoft Entra's public sign-in service. The suffix test uses the domain of the first, so that
// regional and tenant-specific hosts under it count too.
constexpr std::array<std::string_view, 3> kEntraHosts = {
    "login.microsoftonline.com", "login.microsoft.com", "login.windows.net"};
constexpr std::string_view kEntraDomain = "microsoftonline.com";

// Compared with the whole path of a redirect, whereas the markers below may occur anywhere in a
// page.
constexpr std::array<std::string_view, 3> kCompletionPaths = {
    "/external_login_complete.do", "/login_with_sso.do", "/auth_redirect.do"};
constexpr std::array<std::string_view, 4> kPageMarkers = {
    "login_with_sso.do", "glide_sso_id", "external_login_complete.do", "multi_sso"};

// The first request and up to five same-origin redirects.
constexpr int kMaxRequests = 6;
constexpr auto kRequestTimeout = std::chrono::seconds(5);

// Accepts tab and 0x20 to 0x7E. Other control characters are refused, line breaks among them, and
// so are bytes from 0x80 up: a UTF-8 "é" (0xC3 0xA9) fails at its first byte. An empty value
// passes.
bool is_header_text(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b == '\t' || (b >= 0x20 && b <= 0x7E);
    });
}

// The size test must come first: with a suffix longer than the text the subtraction would wrap
// around and `substr` would throw.
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A plain substring search; the caller has to pass text already in lower case.
bool mentions_entra_host(std::string_view lower_text) {
    return std::any_of(kEntraHosts.begin(), kEntraHosts.end(), [&](std::string_view host) {
        return lower_text.find(host) != std::string_view::npos;
    });
}

// Default ports are filled in, so an https URL with an explicit 443 and one without a port are the
// same origin.
bool same_origin(const api::Url& a, const api::Url& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() &&
           a.port_or_known_default() == b.port_or_known_default();
}

bool is_sso_completion_path(const api::Url& url) {
    const std::string path = util::ascii_lower(url.path());
    return std::find(kCompletionPaths.begin(), kCompletionPaths.end(), path) !=
           kCompletionPaths.end();
}

// Expects a URL outside the instance's origin. An unknown provider is returned with its host,
// which the sign-in's advice then names.
LoginDiscovery classify_sso_host(const api::Url& url) {
    if (!url.host()) return ExternalSso{};
    std::string host = util::ascii_lower(*url.host());
    // The added dot keeps the match on a label boundary: "eu.microsoftonline.com" counts,
    // "notmicrosoftonline.com" does not.
    if (std::find(kEntraHosts.begin(), kEntraHosts.end(), host) != kEntraHosts.end() ||
        ends_with(host, fmt::format(".{}", kEntraDomain))) {
        return MicrosoftEntra{};
    }
    return ExternalSso{std::move(host)};
}

}  // namespace

Result<LoginDiscovery> discover_login_method(std::string_view instance, const util::Clock& clock,
                                             std::shared_ptr<api::Transport> transport,
                                             const util::Wait& wait) {
    auto normalized = TRY(api::client::normalize_instance_url(instance));
    auto base = api::Url::parse(normalized);
    if (!base)
        return fail(CliError::invalid_input(fmt::format("invalid instance URL: {}", base.error())));
    auto current = api::Url::parse(kLoginPath, &*base);
    if (!current) {
        return fail(CliError::invalid_input(fmt::format("invalid login URL: {}", current.error())));
    }

    // Redirects are followed here, not by the client: each hop is judged before it is taken.
    api::HttpClient client(
        api::HttpClientOptions{{}, kRequestTimeout, api::RedirectPolicy::None, nullptr}, clock,
        std::move(transport));

    // Requests 0 to 5 are sent. If the sixth response is still a redirect to follow, the counter
    // reaches 6 and the loop fails before sending a seventh, which also ends redirect cycles.
    for (int requests = 0;; ++requests) {
        if (requests == kMaxRequests) {
            return fail(CliError::unexpected("login discovery exceeded the redirect limit"));
        }
        api::Request request;
        // Copied, not moved: `current` is still needed to resolve a relative Location.
        request.url = *current;
        request.headers = {{"accept", "text/html,application/xhtml+xml"}};
        auto response = TRY(client.send(std::move(request), wait));
        const std::uint16_t status = response.status;

        if (status >= 300 && status <= 399) {
            auto location = response.header("location");
            if (!location) return fail(CliError::unexpected("login redirect omitted its location"));
            // Checked before the value is parsed or can appear in an error message.
            if (!is_header_text(*location)) {
                return fail(CliError::unexpected("login redirect was not valid text"));
            }
            // An Entra host anywhere in the value counts, a query parameter included.
            if (mentions_entra_host(util::ascii_lower(*location))) return MicrosoftEntra{};
            // Resolved against the page that sent it, so a relative Location works at each hop;
            // the origin test below uses `base` instead.
            auto target = api::Url::parse(*location, &*current);
            if (!target) {
                return fail(CliError::unexpected(
                    fmt::format("invalid login redirect: {}", target.error())));
            }
            // Always against the instance itself, not the previous hop: a chain that leaves the
            // instance once is no longer the instance's own login page.
            if (!same_origin(*target, *base)) return classify_sso_host(*target);
            // The target is on the instance itself here, so there is no provider host to report.
            if (is_sso_completion_path(*target)) return ExternalSso{};
            current = std::move(target);
            continue;
        }
        if (status >= 200 && status <= 299) {
            const std::string page = util::ascii_lower(response.body);
            // A page can contain both an Entra host and a general marker; the more specific answer
            // wins.
            if (mentions_entra_host(page)) return MicrosoftEntra{};
            for (auto marker : kPageMarkers) {
                if (page.find(marker) != std::string::npos) return ExternalSso{};
            }
            return NoSsoRedirect{};
        }
        // Reached for statuses outside 200 to 399. After a rejected password,
        // `explain_basic_rejection` drops this error and keeps the rejection.
        return fail(CliError::unexpected(fmt::format("login discovery returned HTTP {} {}", status,
                                                     api::client::reason_phrase(status))));
    }
}

}  // namespace korvane::auth
