/*
 * Turns an instance URL and client credentials into the authorization URL for the browser and the
 * form POSTs to the token endpoint. The `OAuthClient` from `build_oauth_client` feeds
 * `authorization_url` and both grants, so one redirect URI text runs through a whole sign-in. The
 * grants differ only in their form fields: `send_grant` adds the client authentication, sends, and
 * passes the answer to `read_token_response`. No state is kept between calls. Faults in the setup
 * come back as `CliError`, those of a token request as plain text for the caller to wrap.
 */
#include "auth/oauth_client.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "api/curl_transport.hpp"
#include "config/stored_credential.hpp"
#include "util/base64.hpp"
#include "util/json_reader.hpp"
#include "util/text.hpp"

namespace korvane::auth {

namespace {

// Sends one grant with the client authentication of RFC 6749 section 2.3.1.
ExchangeResult send_grant(const OAuthClient& client, const api::HttpClient& http,
                          std::vector<api::QueryPair> form, const util::Wait& wait) {
    api::Request request;
    request.method = "POST";
    request.url = client.token_endpoint;
    request.headers = {{"accept", "application/json"},
                       {"content-type", "application/x-www-form-urlencoded"}};
    // Id and secret are form-encoded before they are joined, so a colon inside the id cannot be
    // taken for the separator: id "a:b" with secret "c" gives "a%3Ab:c" before base64.
    if (client.client_secret) {
        request.headers.emplace_back(
            "authorization",
            "Basic " + util::base64_encode(api::form_urlencode(client.client_id) + ":" +
                                           api::form_urlencode(*client.client_secret)));
    } else {
        // Without a secret the form is the only place that names the client, so this must come
        // before the body is encoded.
        form.emplace_back("client_id", client.client_id);
    }
    request.body = api::form_urlencode_pairs(form);
    auto response = http.send(std::move(request), wait);
    // The transport's own error is dropped: a network failure and a request abandoned through
    // `wait` give the same text.
    if (!response) return std::unexpected(std::string("Request failed"));
    return read_token_response(*response);
}

std::optional<std::string> string_member(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A member that may be absent or null but must have the given type otherwise.
bool absent_or(const nlohmann::json& object, const char* name,
               bool (nlohmann::json::*test)() const) {
    // An explicit null counts as absent: for `is_string`, {"refresh_token": null} passes and
    // {"refresh_token": 5} does not. `string_member` alone cannot tell a wrong type from a missing
    // member.
    auto it = object.find(name);
    return it == object.end() || it->is_null() || ((*it).*test)();
}

// The tokens are stored, and the access token goes out as a header on every request: one that
// no request can carry, or far beyond any real one, would only make every later command fail.
std::optional<std::string> unusable_token(const TokenResponse& token) {
    // The limit is in bytes and itself still allowed; the shift turns it into KiB for the message,
    // 65536 into 64. The messages give only the limit, never the token.
    constexpr std::size_t kLimit = config::kMaxCredentialTextBytes;
    if (token.access_token.size() > kLimit) {
        return fmt::format("Server returned an access token larger than {} KiB", kLimit >> 10);
    }
    // Only the access token needs this check: the refresh token travels form-encoded in a request
    // body.
    if (!util::is_header_value_safe(token.access_token)) {
        return "Server returned an access token that cannot be sent in an HTTP header";
    }
    if (token.refresh_token && token.refresh_token->size() > kLimit) {
        return fmt::format("Server returned a refresh token larger than {} KiB", kLimit >> 10);
    }
    return std::nullopt;
}

}  // namespace

Result<OAuthClient> build_oauth_client(std::string_view instance_url, std::string_view client_id,
                                       std::optional<std::string_view> client_secret,
                                       std::string_view redirect_uri) {
    auto authorization = api::Url::parse(fmt::format("{}/oauth_auth.do", instance_url));
    if (!authorization) {
        return fail(
            CliError::invalid_input(fmt::format("invalid OAuth URL: {}", authorization.error())));
    }
    auto token = api::Url::parse(fmt::format("{}/oauth_token.do", instance_url));
    if (!token) {
        return fail(CliError::invalid_input(fmt::format("invalid token URL: {}", token.error())));
    }
    // Parsed only to reject a bad URI early. The client keeps the text as given, because the token
    // request has to repeat exactly what the authorization request sent.
    if (auto redirect = api::Url::parse(redirect_uri); !redirect) {
        return fail(CliError::invalid_input(
            fmt::format("invalid OAuth redirect URI: {}", redirect.error())));
    }
    OAuthClient client{std::string(client_id), std::nullopt, std::move(*authorization),
                       std::move(*token), std::string(redirect_uri)};
    // An empty secret stays absent, so `send_grant` puts the client id in the form instead of
    // sending Basic authentication with an empty password.
    if (client_secret && !client_secret->empty())
        client.client_secret = std::string(*client_secret);
    return client;
}

api::Url authorization_url(const OAuthClient& client, std::string_view state,
                           std::string_view code_challenge, std::string_view scope) {
    // Only the challenge goes through the browser; the verifier is first sent by `exchange_code`.
    std::vector<api::QueryPair> query = {
        {"response_type", "code"},         {"client_id", client.client_id},
        {"state", std::string(state)},     {"code_challenge", std::string(code_challenge)},
        {"code_challenge_method", "S256"}, {"redirect_uri", client.redirect_uri},
    };
    // A blank scope leaves the parameter out altogether; " a  b " becomes "a b".
    const auto words = util::split_whitespace(scope);
    if (!words.empty()) {
        std::string joined;
        for (auto word : words) {
            if (!joined.empty()) joined += ' ';
            joined += word;
        }
        query.emplace_back("scope", std::move(joined));
    }
    // The query goes onto a copy, so the client's endpoint stays bare for another call.
    api::Url url = client.authorization_endpoint;
    url.append_query_pairs(query);
    return url;
}

Result<api::HttpClient> token_http_client(const util::Clock& clock,
                                          std::shared_ptr<api::Transport> transport) {
    if (!transport) {
        auto made = api::make_curl_transport(clock);
        if (!made) {
            return fail(CliError::unexpected(
                fmt::format("failed to build OAuth client: {}", made.error().display())));
        }
        transport = std::move(*made);
    }
    api::HttpClientOptions options;
    // A 302 thus reaches `read_token_response` as it is and ends as a failure.
    options.redirects = api::RedirectPolicy::None;
    return api::HttpClient(std::move(options), clock, std::move(transport));
}

ExchangeResult exchange_code(const OAuthClient& client, const api::HttpClient& http,
                             std::string_view code, std::string_view code_verifier,
                             const util::Wait& wait) {
    // The client must be the one given to `authorization_url`, and the verifier the one whose
    // challenge went into that URL, or the server refuses the code.
    return send_grant(client, http,
                      {{"grant_type", "authorization_code"},
                       {"code", std::string(code)},
                       {"code_verifier", std::string(code_verifier)},
                       {"redirect_uri", client.redirect_uri}},
                      wait);
}

ExchangeResult exchange_refresh_token(const OAuthClient& client, const api::HttpClient& http,
                                      std::string_view refresh_token, const util::Wait& wait) {
    // No scope is sent, which by the OAuth standard asks for the scope first granted.
    return send_grant(
        client, http,
        {{"grant_type", "refresh_token"}, {"refresh_token", std::string(refresh_token)}}, wait);
}

ExchangeResult read_token_response(const api::Response& response) {
    // Parse errors are never shown: the library's texts echo the body, which may hold tokens.
    auto parsed = util::read_json(response.body, {.errors = util::JsonErrorText::Unquoted,
                                                  .byte_order_mark = util::ByteOrderMark::Skip});
    // A body that does not parse becomes a discarded value, which is no object, so the checks
    // below cover it too: an HTML page gives the status text with a 502 and the parse failure with
    // a 200.
    const nlohmann::json body =
        parsed ? std::move(*parsed) : nlohmann::json(nlohmann::json::value_t::discarded);
    if (!response.is_success()) {
        // A description or URI of the wrong type disqualifies the whole error body, and the status
        // is reported instead. A 400 with error "invalid_grant" and description "expired" ends in
        // "invalid_grant: expired".
        if (body.is_object() && absent_or(body, "error_description", &nlohmann::json::is_string) &&
            absent_or(body, "error_uri", &nlohmann::json::is_string)) {
            if (auto code = string_member(body, "error")) {
                std::string text = fmt::format("Server returned error response: {}", *code);
                if (auto description = string_member(body, "error_description")) {
                    text += ": " + *description;
                }
                if (auto uri = string_member(body, "error_uri")) text += " (see " + *uri + ")";
                return std::unexpected(std::move(text));
            }
        }
        return std::unexpected(
            fmt::format("Other error: Server returned HTTP status {}", response.status));
    }
    const std::string parse_failure = "Failed to parse server response";
    if (!body.is_object()) return std::unexpected(parse_failure);
    auto access_token = string_member(body, "access_token");
    // Optional members may be missing, but a wrong type rejects the whole answer. For
    // `expires_in`, 1799 passes, while -1, 1799.5 and "1799" fail.
    if (!access_token || !absent_or(body, "refresh_token", &nlohmann::json::is_string) ||
        !absent_or(body, "expires_in", &nlohmann::json::is_number_unsigned) ||
        !absent_or(body, "token_type", &nlohmann::json::is_string)) {
        return std::unexpected(parse_failure);
    }
    TokenResponse token{std::move(*access_token), string_member(body, "refresh_token"),
                        std::nullopt};
    // The type was checked above, so only null must be skipped here, as `get` would throw on it. A
    // missing lifetime stays absent and is not taken for zero seconds.
    if (auto it = body.find("expires_in"); it != body.end() && !it->is_null()) {
        token.expires_in = it->get<std::uint64_t>();
    }
    // Checked here, both grants refuse such tokens before their caller sees them.
    if (auto unusable = unusable_token(token)) return std::unexpected(std::move(*unusable));
    return token;
}

}  // namespace korvane::auth
