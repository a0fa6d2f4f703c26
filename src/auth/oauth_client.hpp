#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/http_client.hpp"
#include "api/url.hpp"
#include "util/cli_error.hpp"
#include "util/clock.hpp"

// The OAuth 2.0 client of one instance: the authorization URL with PKCE, the authorization-code
// and refresh-token grants, and the reading of the token endpoint's answers.

namespace korvane::auth {

/// The redirect URI of a profile that names none.
inline constexpr std::string_view kDefaultRedirectUri = "http://127.0.0.1:8484/callback";

/// The client of one instance. Only the instance's own endpoints are ever used.
struct OAuthClient {
    std::string client_id;
    /// Absent when none was given or it was empty.
    std::optional<std::string> client_secret;
    /// "{instance}/oauth_auth.do".
    api::Url authorization_endpoint;
    /// "{instance}/oauth_token.do".
    api::Url token_endpoint;
    /// The redirect URI exactly as given; the same text goes into both requests that carry it.
    std::string redirect_uri;
};

/// Builds the client from the normalised instance URL (no trailing "/"), the client id and
/// secret (used unchanged) and the redirect URI text. Errors (InvalidInput): "invalid OAuth URL:
/// {}", "invalid token URL: {}", "invalid OAuth redirect URI: {}", with the URL parser's text.
Result<OAuthClient> build_oauth_client(std::string_view instance_url, std::string_view client_id,
                                       std::optional<std::string_view> client_secret,
                                       std::string_view redirect_uri);

/// The authorization endpoint with `response_type=code`, `client_id`, `state`,
/// `code_challenge`, `code_challenge_method=S256`, `redirect_uri` and, when the scope text has
/// words (split on Unicode white space), `scope` with the words joined by single spaces.
api::Url authorization_url(const OAuthClient& client, std::string_view state,
                           std::string_view code_challenge, std::string_view scope);

/// The members of a token response that the program uses.
struct TokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::uint64_t> expires_in;
};

/// The HTTP client for token requests: no redirects are followed, so nothing in a response can
/// send the exchange elsewhere. Its time-out counts on `clock` (the run's). `transport` replaces
/// the network transport (tests). Error: Unexpected "failed to build OAuth client: {}".
Result<api::HttpClient> token_http_client(const util::Clock& clock,
                                          std::shared_ptr<api::Transport> transport = nullptr);

/// Why a token request failed: "Server returned error response: {code}" (plus ": {description}"
/// and " (see {uri})" when given), "Request failed" (nothing was received), "Failed to parse
/// server response" (a success status without a token response), "Other error: {}" (any other
/// answer), or a token response whose tokens cannot be kept: "Server returned an access token
/// larger than 64 KiB", "Server returned an access token that cannot be sent in an HTTP header"
/// (a control byte such as CR, LF or ESC), "Server returned a refresh token larger than 64 KiB"
/// (see `config::kMaxCredentialTextBytes`). The texts never hold a token or a secret.
using ExchangeResult = std::expected<TokenResponse, std::string>;

/// The authorization-code grant with the PKCE verifier: a form POST of `grant_type`, `code`,
/// `code_verifier`, `redirect_uri` and the client authentication (HTTP Basic of the form-encoded
/// id and secret, or `client_id` in the form without a secret). `wait` may abandon the request
/// (then "Request failed").
ExchangeResult exchange_code(const OAuthClient& client, const api::HttpClient& http,
                             std::string_view code, std::string_view code_verifier,
                             const util::Wait& wait = {});

/// The refresh-token grant: `grant_type`, `refresh_token` and the client authentication, nothing
/// else.
ExchangeResult exchange_refresh_token(const OAuthClient& client, const api::HttpClient& http,
                                      std::string_view refresh_token, const util::Wait& wait = {});

/// Reads a token endpoint's answer into a token response or one of the four failure texts.
ExchangeResult read_token_response(const api::Response& response);

}  // namespace korvane::auth
