/*
 * Turns an answer the platform gave with a failing status into one error, in two separate choices:
 * what the text says and which kind of error carries it. The text comes from the JSON body if that
 * can be read, then from the raw body, then from the bare status. The status picks the kind, and
 * the authentication method can override it, because a browser session reports its expiry in other
 * ways than a plain credential does. A separate table names statuses in words, and the HTTP client
 * uses it when it explains a redirect it refuses to follow.
 */
#include "api/error_mapping.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "util/json_reader.hpp"
#include "util/text.hpp"

namespace korvane::api::client {

namespace {

// Gives a text only for a body shaped like `{"error": {"message": "No record", "detail": "Check
// the id"}}`, which becomes "No record: Check the id". Each level is checked for its type before
// it is read, so a proxy's HTML page, a JSON array or an `error` that is a plain string gives
// nullopt and the caller falls back to the raw body.
std::optional<std::string> json_error_message(const std::string& text) {
    // The platform's JSON never starts with a byte-order mark; a body that does is no JSON.
    const auto parsed = util::read_json(text, {.byte_order_mark = util::ByteOrderMark::Refuse});
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto& body = *parsed;
    const auto error = body.find("error");
    if (error == body.end() || !error->is_object()) return std::nullopt;
    const auto message = error->find("message");
    if (message == error->end() || !message->is_string()) return std::nullopt;
    std::string result = message->get<std::string>();
    const auto detail = error->find("detail");
    // The emptiness test keeps a blank detail from leaving a dangling ": " after the message. A
    // detail that is null or an object is passed over, and the message stands alone.
    if (detail != error->end() && detail->is_string() &&
        !detail->get_ref<const std::string&>().empty()) {
        result = fmt::format("{}: {}", result, detail->get_ref<const std::string&>());
    }
    return result;
}

constexpr std::string_view kRedirectedTo = "the instance redirected the request to";

// Covers the status alone; what the authentication method changes is added by
// `error_from_response`. A 429 drops the message and gives the fixed rate-limit error, while the
// default keeps the number beside the text, so 400, 500 and an unfollowed 302 stay
// distinguishable.
CliError error_for_status(std::uint16_t status, std::string message) {
    switch (status) {
        case 401:
        case 403:
            return CliError::auth(std::move(message));
        case 404:
            return CliError::not_found(std::move(message));
        case 409:
            return CliError::conflict(std::move(message));
        case 429:
            return CliError::rate_limit();
        default:
            return CliError::api(std::move(message), status);
    }
}

}  // namespace

CliError error_from_response(AuthMethod method, const Response& response) {
    const std::uint16_t status = response.status;
    const bool browser = method == AuthMethod::Browser;
    // A 3xx counts here because an answer that is still a redirect stands for a lost session when
    // the client is a browser one. A 403 is left out on purpose: it is handled further down with a
    // differently built text.
    const bool session_expired = browser && (status == 401 || (status >= 300 && status <= 399));

    // A body that broke off counts as none; one cut at its bound is no whole JSON document, only
    // its text is of use.
    const std::string text =
        response.body_state == BodyState::Unread ? std::string() : util::utf8_lossy(response.body);
    std::optional<std::string> from_json;
    // Text cut at its bound would not parse as a whole document, so the JSON reader is tried only
    // on a complete body.
    if (response.body_state == BodyState::Whole) from_json = json_error_message(text);
    std::string message;
    if (from_json) {
        message = std::move(*from_json);
    } else if (const std::string_view trimmed = util::trim(text); !trimmed.empty()) {
        // Trimming comes before cutting, so leading blank lines of an HTML page do not use up the
        // 500 characters. The result is copied because `trimmed` only views `text`.
        message = std::string(util::take_chars(trimmed, 500));
    } else {
        // Reached for an empty, unread or whitespace-only body: a 502 without content reads "HTTP
        // 502".
        message = fmt::format("HTTP {}", status);
    }

    // Whatever the platform said, the report shows it as the one line it stands on.
    if (status == 401 && response.credentials_withheld_at && !browser) {
        // The credential never reached the server that refused the request, so signing in again
        // would change nothing: what needs changing is where the profile points.
        const std::string& origin = *response.credentials_withheld_at;
        return CliError::auth(fmt::format("{} {}, and the credential was not sent there; the "
                                          "profile's instance may need to be {} ({})",
                                          kRedirectedTo, origin, origin, message))
            .as_one_line();
    }
    // `message` is copied here, not moved, because the browser case below still needs the bare
    // text after `mapped` has been built.
    CliError mapped = error_for_status(status, message).as_one_line();

    constexpr std::string_view kExpired = "browser session expired or was rejected: ";
    // Wraps the display text of the mapped error, so whatever that kind adds to the message stays
    // visible. A 302 is mapped to Api first and still leaves here as Auth.
    if (session_expired) {
        return CliError::auth(fmt::format("{}{}", kExpired, mapped.display())).as_one_line();
    }
    // Only a 403 can get this far as Auth with a browser session, since a 401 has already returned
    // above. It takes the bare message, not the display text, after the prefix.
    if (browser && mapped.kind() == CliError::Kind::Auth) {
        return CliError::auth(fmt::format("{}{}", kExpired, message)).as_one_line();
    }
    return mapped;
}

// The views point at string literals, so callers may keep them for as long as the program runs. A
// status outside the table, such as 599, gets the placeholder and not an empty view, which keeps a
// sentence built around it readable.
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

}  // namespace korvane::api::client
