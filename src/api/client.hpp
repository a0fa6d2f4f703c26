#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/http_client.hpp"
#include "api/session_cookies.hpp"
#include "api/transport.hpp"
#include "util/cli_error.hpp"
#include "vocab/auth_method.hpp"

namespace korvane::api {

/// The one platform client of a command: the normalised instance URL, the Table and Attachment
/// API base URLs and an HTTP client that already carries the credential, `accept:
/// application/json`, the 30-second time-out and the redirect policy. Built once, never changed
/// (only the browser session's cookie store evolves); lent by reference.
class ApiClient {
  public:
    /// Builds the client from a resolved profile's instance (trimmed, not yet normalised),
    /// username, secret (password, access token or Cookie header text), method and user token.
    /// basic: "authorization: Basic base64(user:secret)", needs a non-blank username;
    /// bearer and oauth: "authorization: Bearer {secret}"; browser: the session cookies of
    /// `SessionCookies::from_cookie_text`, "x-usertoken" when a token is given, no redirects.
    /// Errors: those of `normalize_instance_url` and `SessionCookies::from_cookie_text`;
    /// InvalidInput "Basic authentication requires a username. Set KORVANE_USERNAME.";
    /// Unexpected "failed to parse header value" (a control character in the authorization
    /// value); InvalidInput "stored browser user token is invalid".
    /// Its time-out and its cookies count on `clock` (the run's), which must outlive it.
    /// `transport` replaces the network transport (tests); by default it is created on the
    /// first request.
    static Result<ApiClient> create(std::string_view instance,
                                    std::optional<std::string_view> username,
                                    std::string_view secret, AuthMethod method,
                                    std::optional<std::string_view> user_token,
                                    const util::Clock& clock,
                                    std::shared_ptr<Transport> transport = nullptr);

    /// Scheme, "://", host and optional port as configured, no trailing "/".
    [[nodiscard]] const std::string& instance_url() const { return instance_url_; }
    /// "{instance}/api/now/table".
    [[nodiscard]] const std::string& table_api() const { return table_api_url_; }
    /// "{instance}/api/now/attachment".
    [[nodiscard]] const std::string& attachment_api() const { return attachment_api_url_; }
    [[nodiscard]] AuthMethod auth_method() const { return auth_method_; }
    /// Present for the browser method only.
    [[nodiscard]] const std::optional<SessionCookies>& session() const { return session_; }
    [[nodiscard]] const HttpClient& http() const { return http_; }
    /// The clock the client was made with: the run's.
    [[nodiscard]] const util::Clock& clock() const { return http_.clock(); }

    /// The session's current Cookie header when the platform rotated a cookie since the client
    /// was built; none for clients without a session.
    [[nodiscard]] std::optional<std::string> session_cookie_if_changed() const;

    /// Sends a request with the client's headers, cookies, time-out and redirect policy; see
    /// `HttpClient::send`. The response is returned whatever its status: map a status outside
    /// 200 to 299 with `client::error_from_response`.
    [[nodiscard]] Result<Response> send(Request request, const util::Wait& wait = {}) const {
        return http_.send(std::move(request), wait);
    }

  private:
    ApiClient(std::string instance_url, std::optional<SessionCookies> session, HttpClient http,
              AuthMethod method);

    std::string instance_url_;
    std::string table_api_url_;
    std::string attachment_api_url_;
    std::optional<SessionCookies> session_;
    HttpClient http_;
    AuthMethod auth_method_;
};

namespace client {

/// "{instance}/{table}.do?sys_id={sys_id}", as given (no checks, no escaping).
std::string record_url(const ApiClient& client, std::string_view table, std::string_view sys_id);

}  // namespace client

}  // namespace korvane::api
