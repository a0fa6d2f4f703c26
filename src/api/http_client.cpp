/*
 * Sends one request and follows its redirects itself, one transfer per hop, so that it can decide
 * at each hop which headers, cookies and body go on. A hop is assembled from the client's
 * defaults, the request and the cookie store, handed to the transport, and its answer is either
 * returned or turned into the next URL. The deadline, the request being rewritten and the record
 * of dropped credentials live across hops. A response with a failing status is still a successful
 * result here; turning it into an error is left to the error mapping.
 */
#include "api/http_client.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "api/curl_transport.hpp"
#include "api/error_mapping.hpp"
#include "util/text.hpp"

namespace korvane::api {

namespace {

constexpr int kMaxRedirects = 10;

CliError http_error(std::string_view kind, std::optional<std::string> url, std::string cause) {
    return CliError::http(HttpFailure{std::string(kind), std::move(url), std::move(cause)});
}

bool is_credential_header(std::string_view name) {
    return name == "authorization" || name == "cookie" || name == "x-usertoken";
}

// The failure carries the URL that answered, and the detail names the target, so the user sees
// both ends: "302 Found to (target) not followed: a POST is repeated only for a 307 or 308".
CliError write_not_redirected(const std::string& url, std::uint16_t status, const Url& target,
                              std::string_view method) {
    HttpFailure failure{std::string(failure_kind::kRedirect), url,
                        "a write is not sent on after this redirect"};
    failure.detail =
        fmt::format("{} {} to ({}) not followed: a {} is repeated only for a 307 or 308", status,
                    client::reason_phrase(status), target.href(), method);
    return CliError::http(std::move(failure));
}

// Ports are compared after filling in the scheme's default, so an https URL with an explicit 443
// equals one without a port. A move from http to https on the same host is a different origin.
bool same_origin_tuple(const Url& a, const Url& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() &&
           a.port_or_known_default() == b.port_or_known_default();
}

bool has_name(const std::vector<Header>& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const Header& h) { return util::ascii_iequals(h.first, name); });
}

}  // namespace

// `transport` may be null; the first `send` then creates one. The clock is kept as a pointer and
// must outlive the client.
HttpClient::HttpClient(HttpClientOptions options, const util::Clock& clock,
                       std::shared_ptr<Transport> transport)
    : options_(std::move(options)), clock_(&clock), transport_(std::move(transport)) {}

Result<Response> HttpClient::send(Request request, const util::Wait& wait) const {
    // The transport is made on first use and kept for later requests. If making it fails, the
    // member stays null and the next call tries again. The deadline is taken afterwards, so this
    // set-up does not eat into the request's time.
    if (!transport_) {
        transport_ = TRY(make_curl_transport(*clock_));
    }
    const auto timeout = request.timeout.value_or(options_.timeout);
    const auto deadline = clock_->now() + timeout;
    // Once set, this stays set for the rest of the exchange: a redirect back to the first origin
    // does not bring the credentials back.
    bool credentials_dropped = false;
    std::optional<std::string> withheld_at;

    for (int redirects = 0;; ++redirects) {
        TransferRequest hop;
        hop.method = request.method;
        hop.url = request.url.href();
        // Starts afresh on each hop and turns true only when a header was really held back, so a
        // request that carried no credential is not reported as having lost one.
        bool withheld = false;
        auto left_behind = [&](const Header& header) {
            const bool drop = credentials_dropped && is_credential_header(header.first);
            withheld = withheld || drop;
            return drop;
        };
        for (const auto& header : options_.default_headers) {
            // A header of the request replaces the default of the same name. The name test comes
            // first, so a replaced default is not counted as withheld; its replacement is judged
            // in the next loop.
            if (has_name(request.headers, header.first) || left_behind(header)) continue;
            hop.headers.push_back(header);
        }
        for (const auto& header : request.headers) {
            if (left_behind(header)) continue;
            hop.headers.push_back(header);
        }
        // An explicit cookie header wins over the store. The store is asked with the current hop's
        // URL, not the first one.
        if (options_.cookies && !has_name(hop.headers, "cookie")) {
            if (auto cookie = options_.cookies->cookie_header(request.url)) {
                hop.headers.emplace_back("cookie", std::move(*cookie));
            }
        }
        // Copied, not moved, because a 307 or 308 may need the same body again.
        hop.body = request.body;
        hop.sink = request.sink;
        // Redirects share the time-out of the whole exchange.
        const auto left =
            redirects == 0 ? timeout
                           : std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_->now());
        // Rounding up above means 0.4 ms left still gives a 1 ms transfer, and only a spent
        // deadline fails here. With 30 s allowed and 12 s used by the first hop, the second gets
        // 18 s. A time-out of zero fails before anything is sent.
        if (left.count() <= 0) {
            HttpFailure late{std::string(failure_kind::kRequest), hop.url, "operation timed out"};
            late.reason = "the request timed out";
            return fail(CliError::http(std::move(late)));
        }
        hop.timeout = left;

        TransferResult result = transport_->perform(hop, wait);
        if (const auto* stop = std::get_if<util::Stop>(&result))
            return fail(CliError::stopped(*stop));
        if (auto* failure = std::get_if<TransferFailure>(&result)) {
            // An error in `callback_error` goes out unchanged, ahead of the transport's own
            // failure and of any kept reply.
            if (failure->callback_error) return fail(std::move(*failure->callback_error));
            if (!failure->unread_reply || !options_.keep_unread_error_replies) {
                return fail(CliError::http(std::move(failure->failure)));
            }
            // Moved out first: assigning it straight into `result` would destroy it on the way.
            Response reply = std::move(*failure->unread_reply);
            result = std::move(reply);
        }
        Response response = std::move(std::get<Response>(result));
        // Stored before the redirect is looked at, so a cookie set by a 302 can go out with the
        // very next hop. `request.url` is still the URL that answered.
        if (options_.cookies) {
            for (auto value : response.header_values("set-cookie")) {
                options_.cookies->store(request.url, value);
            }
        }

        if (withheld) response.credentials_withheld_at = withheld_at;

        const std::uint16_t status = response.status;
        const bool redirect =
            status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        if (options_.redirects == RedirectPolicy::None || !redirect) return response;
        const auto location = response.header("location");
        if (!location) return response;
        auto target = Url::parse(util::utf8_lossy(*location), &request.url);
        // A Location that is no URL is not followed: the 3xx itself is the answer.
        if (!target) return response;
        // The counter starts at 0, so ten redirects are followed and the eleventh fails, after
        // eleven transfers. A 3xx without a usable Location has already been returned above.
        if (redirects == kMaxRedirects) {
            return fail(http_error(failure_kind::kRedirect, hop.url, "too many redirects"));
        }
        if (target->scheme() != "http" && target->scheme() != "https") {
            return fail(
                http_error(failure_kind::kRedirect, target->href(), "URL scheme is not allowed"));
        }
        // Only 307 and 308 promise that the target takes the same method and body; after a 301
        // or 302 clients differ, and a 303 asks for a GET, so a write sent on there would either
        // be repeated where nobody asked for it or read a page and take it for its answer.
        if (is_write(request.method) && status != 307 && status != 308) {
            return fail(write_not_redirected(hop.url, status, *target, request.method));
        }

        // A streamed body has been read by the hop just made and must go back to its start before
        // the next one; an error from rewinding ends the exchange.
        if (auto* stream = std::get_if<StreamBody>(&request.body)) {
            if (!stream->rewind) {
                return fail(http_error(failure_kind::kRedirect, target->href(),
                                       "a streamed body cannot be sent again"));
            }
            TRY(stream->rewind());
        }
        // Compares neighbouring hops, and only the first change of origin is recorded: going from
        // A to B to C keeps B as the origin named in the report.
        if (!credentials_dropped && !same_origin_tuple(request.url, *target)) {
            credentials_dropped = true;
            withheld_at = target->origin();
        }
        // Comes last because the steps above still read both the old URL and `target`, which this
        // move empties.
        request.url = std::move(*target);
    }
}

// The failure carries no URL, since the text did not parse into one; the parser's message is its
// cause.
Result<Url> request_url(std::string_view text) {
    auto url = Url::parse(text);
    if (!url) return fail(http_error(failure_kind::kBuilder, std::nullopt, url.error()));
    return std::move(*url);
}

}  // namespace korvane::api
