/*
 * Turns a profile's settings into a ready HTTP client. The sign-in method decides whether the
 * secret becomes an authorization header or a cookie session, and the checks on URL, username and
 * header values all come before the client object is built, so a failed `create` leaves none
 * behind.
 */
#include "api/client.hpp"

#include <fmt/format.h>

#include "api/rules.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace korvane::api {

// The two API URLs are built from the member `instance_url_`, not from the parameter, which has
// been moved from by then. This relies on `instance_url_` being declared before them in the class.
ApiClient::ApiClient(std::string instance_url, std::optional<SessionCookies> session,
                     HttpClient http, AuthMethod method)
    : instance_url_(std::move(instance_url)),
      table_api_url_(instance_url_ + "/api/now/table"),
      attachment_api_url_(instance_url_ + "/api/now/attachment"),
      session_(std::move(session)),
      http_(std::move(http)),
      auth_method_(method) {}

Result<ApiClient> ApiClient::create(std::string_view instance,
                                    std::optional<std::string_view> username,
                                    std::string_view secret, AuthMethod method,
                                    std::optional<std::string_view> user_token,
                                    const util::Clock& clock,
                                    std::shared_ptr<Transport> transport) {
    auto instance_url = TRY(client::normalize_instance_url(instance));

    std::optional<SessionCookies> session;
    std::optional<std::string> authorization;
    switch (method) {
        case AuthMethod::Browser: {
            // `authorization` stays empty for this method alone, which is what lets the user token
            // be used further down.
            session = TRY(SessionCookies::from_cookie_text(instance_url, secret, clock));
            break;
        }
        case AuthMethod::Basic:
            // Trimming serves only the blank test; the username is encoded as given, so "ann" with
            // secret "pw" encodes "ann:pw".
            if (!username || util::trim(*username).empty()) {
                return fail(CliError::invalid_input(
                    "Basic authentication requires a username. Set KORVANE_USERNAME."));
            }
            authorization = "Basic " + util::base64_encode(fmt::format("{}:{}", *username, secret));
            break;
        case AuthMethod::Bearer:
        case AuthMethod::OAuth:
            authorization = fmt::format("Bearer {}", secret);
            break;
    }

    HttpClientOptions options;
    if (authorization) {
        // A line break in a header value could start another header, so the value is checked
        // before it is added. The message leaves the secret out.
        if (!util::is_header_value_safe(*authorization)) {
            return fail(CliError::unexpected("failed to parse header value"));
        }
        options.default_headers.emplace_back("authorization", std::move(*authorization));
    } else if (user_token) {
        if (!util::is_header_value_safe(*user_token)) {
            return fail(CliError::invalid_input("stored browser user token is invalid"));
        }
        options.default_headers.emplace_back("x-usertoken", std::string(*user_token));
    }
    options.default_headers.emplace_back("accept", "application/json");
    options.timeout = std::chrono::seconds(30);
    // Every caller maps a status outside 200 to 299 with `error_from_response`, which needs the
    // status, not the body.
    options.keep_unread_error_replies = true;
    // `session` is set in the browser case only, so it may be dereferenced here. The jar has to be
    // taken before `session` is moved into the result.
    if (method == AuthMethod::Browser) {
        options.redirects = RedirectPolicy::None;
        options.cookies = session->jar();
    }
    return ApiClient(std::move(instance_url), std::move(session),
                     HttpClient(std::move(options), clock, std::move(transport)), method);
}

std::optional<std::string> ApiClient::session_cookie_if_changed() const {
    if (!session_) return std::nullopt;
    return session_->cookie_header_if_changed();
}

namespace client {

std::string record_url(const ApiClient& client, std::string_view table, std::string_view sys_id) {
    return fmt::format("{}/{}.do?sys_id={}", client.instance_url(), table, sys_id);
}

}  // namespace client

}  // namespace korvane::api
