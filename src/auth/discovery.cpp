#include "auth/discovery.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>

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

constexpr std::array<std::string_view, 3> kCompletionPaths = {
    "/external_login_complete.do", "/login_with_sso.do", "/auth_redirect.do"};
constexpr std::array<std::string_view, 4> kPageMarkers = {
    "login_with_sso.do", "glide_sso_id", "external_login_complete.do", "multi_sso"};

// The first request and up to five same-origin redirects.
constexpr int kMaxRequests = 6;
constexpr auto kRequestTimeout = std::chrono::seconds(5);

bool is_header_text(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b == '\t' || (b >= 0x20 && b <= 0x7E);
    });
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

bool mentions_entra_host(std::string_view lower_text) {
    return std::any_of(kEntraHosts.begin(), kEntraHosts.end(), [&](std::string_view host) {
        return lower_text.find(host) != std::string_view::npos;
    });
}

bool same_origin(const api::Url& a, const api::Url& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() &&
           a.port_or_known_default() == b.port_or_known_default();
}

bool is_sso_completion_path(const api::Url& url) {
    const std::string path = util::ascii_lower(url.path());
    return std::find(kCompletionPaths.begin(), kCompletionPaths.end(), path) !=
           kCompletionPaths.end();
}

LoginDiscovery classify_sso_host(const api::Url& url) {
    if (!url.host()) return ExternalSso{};
    std::string host = util::ascii_lower(*url.host());
    if (std::find(kEntraHosts.begin(), kEntraHosts.end(), host) != kEntraHosts.end() ||
        ends_with(host, fmt::format(".{}", kEntraDomain))) {
        return MicrosoftEntra{};
    }
    return ExternalSso{std::move(host)};
}

Result<LoginDiscovery> discover_login_method(std::string_view instance,
                                             std::shared_ptr<api::Transport> transport,
                                             const util::Wait& wait) {
    auto normalized = api::client::normalize_instance_url(instance);
    if (!normalized) return fail(std::move(normalized.error()));
    auto base = api::Url::parse(*normalized);
    if (!base)
        return fail(CliError::invalid_input(fmt::format("invalid instance URL: {}", base.error())));
    auto current = api::Url::parse(kLoginPath, &*base);
    if (!current) {
        return fail(CliError::invalid_input(fmt::format("invalid login URL: {}", current.error())));
    }

    // Redirects are followed here, not by the client: each hop is judged before it is taken.
    api::HttpClient client(
        api::HttpClientOptions{{}, kRequestTimeout, api::RedirectPolicy::None, nullptr},
        std::move(transport));

    for (int requests = 0;; ++requests) {
        if (requests == kMaxRequests) {
            return fail(CliError::unexpected("login discovery exceeded the redirect limit"));
        }
        api::Request request;
        request.url = *current;
        request.headers = {{"accept", "text/html,application/xhtml+xml"}};
        auto response = client.send(std::move(request), wait);
        if (!response) return fail(std::move(response.error()));
        const std::uint16_t status = response->status;

        if (status >= 300 && status <= 399) {
            auto location = response->header("location");
            if (!location) return fail(CliError::unexpected("login redirect omitted its location"));
            if (!is_header_text(*location)) {
                return fail(CliError::unexpected("login redirect was not valid text"));
            }
            // An Entra host anywhere in the value counts, a query parameter included.
            if (mentions_entra_host(util::ascii_lower(*location))) return MicrosoftEntra{};
            auto target = api::Url::parse(*location, &*current);
            if (!target) {
                return fail(CliError::unexpected(
                    fmt::format("invalid login redirect: {}", target.error())));
            }
            // Always against the instance itself, not the previous hop: a chain that leaves the
            // instance once is no longer the instance's own login page.
            if (!same_origin(*target, *base)) return classify_sso_host(*target);
            if (is_sso_completion_path(*target)) return ExternalSso{};
            current = std::move(target);
            continue;
        }
        if (status >= 200 && status <= 299) {
            const std::string page = util::ascii_lower(response->body);
            if (mentions_entra_host(page)) return MicrosoftEntra{};
            for (auto marker : kPageMarkers) {
                if (page.find(marker) != std::string::npos) return ExternalSso{};
            }
            return NoSsoRedirect{};
        }
        return fail(CliError::unexpected(
            fmt::format("login discovery returned HTTP {} {}", status, reason_phrase(status))));
    }
}

std::string_view reason_phrase(std::uint16_t status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return "<unknown status code>";
    }
}

}  // namespace korvane::auth
