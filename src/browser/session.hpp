#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/cli_error.hpp"

// What every browser path hands back, and the checks they share on what a page shows them.

namespace korvane::browser {

/// The session taken over from a browser. Both values are sent as HTTP header values.
struct BrowserSession {
    /// A Cookie request header: "name=value" pairs joined by "; ".
    std::string cookie;
    /// The value requests send in `X-UserToken`.
    std::string user_token;

    /// Reads the JSON form: an object with the string members "cookie" and "user_token" (both
    /// required, neither repeated, others ignored) or an array of the two strings, cookie first;
    /// nothing but white space after it. The error is the JSON reader's text, which never
    /// quotes a secret ("missing field `user_token`", "duplicate field `cookie`", ...).
    static std::expected<BrowserSession, std::string> from_json(std::string_view bytes);

    friend bool operator==(const BrowserSession&, const BrowserSession&) = default;
};

/// A JavaScript expression that evaluates to the page's user token: the first non-empty `g_ck`
/// global, else the value of the `sysparm_ck` field (by id, else the first input of that name),
/// looked up in the window and then depth first in its frames; frames of another origin are
/// skipped. The empty text when there is none.
extern const std::string_view USER_TOKEN_EXPRESSION;

/// The instance a browser path signs in to: its base URL, its host and whether it is served
/// over https (which decides whether Secure cookies may be taken).
struct InstanceHost {
    std::string url;
    std::string host;
    bool https = false;
};

/// Errors: InvalidInput "invalid instance URL: {}" with the parser's error, "instance URL has
/// no hostname".
Result<InstanceHost> instance_host(std::string_view instance_url);

/// "{instance}/nav_to.do?uri=incident_list.do": a page that needs a signed-in session, so the
/// instance sends the browser through its normal login first.
std::string login_page_url(std::string_view instance_url);

/// True when `url` is an absolute URL with a host equal to `instance_host` ignoring ASCII case;
/// scheme, port and path do not matter.
bool url_on_instance(std::string_view url, std::string_view instance_host);

/// The string at "/result/result/value" of an evaluation reply, when it is not empty and every
/// byte is a tab or from 0x20 to 0xFF except 0x7F (a usable header value); otherwise none.
std::optional<std::string> evaluated_user_token(const nlohmann::json& reply);

}  // namespace korvane::browser
