#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/cli_error.hpp"
#include "util/clock.hpp"
#include "util/environment.hpp"
#include "vocab/auth_method.hpp"

namespace korvane::config {

namespace keychain {
class Keychain;
}

/// Where a resolved secret came from; compared as these exact texts.
namespace credential_source {
inline constexpr std::string_view kEnvironment = "environment";
inline constexpr std::string_view kLegacyConfig = "legacy-config";
inline constexpr std::string_view kOsKeychain = "os-keychain";
inline constexpr std::string_view kConfigFile = "config-file";
}  // namespace credential_source

/// Refresh data of a stored OAuth credential, exactly as stored.
struct OAuthTokenState {
    std::optional<std::int64_t> expires_at;
    std::optional<std::string> refresh_token;
    std::optional<std::string> client_secret;

    friend bool operator==(const OAuthTokenState&, const OAuthTokenState&) = default;
};

/// What every platform command runs with. Built by `config::resolve_profile`; afterwards only the
/// OAuth refresh and the session-cookie write-back change it.
struct ResolvedProfile {
    std::string name;
    std::string instance;
    AuthMethod auth_method = AuthMethod::Basic;
    std::optional<std::string> username;
    /// basic: the password; browser: the Cookie header text; bearer and oauth: the access token.
    std::string secret;
    /// One of the `credential_source` texts.
    std::string credential_source;
    std::optional<std::string> user_token;
    std::optional<OAuthTokenState> oauth;
    std::optional<std::string> client_id;
    std::optional<std::string> oauth_scope;
    std::optional<std::string> redirect_uri;
    bool read_only = false;

    /// Refuses every write on a read-only profile:
    /// InvalidInput "write operation blocked: profile '{}' is read-only".
    [[nodiscard]] Result<void> ensure_writable() const;

    /// Stores a rotated browser-session cookie back where the credential came from (`secrets`
    /// or the file `env` names, whose lock waits on `clock`) and updates `secret`; does nothing
    /// for other methods and sources.
    /// A cookie that later requests could not send is not stored: Auth "the instance set a
    /// browser session cookie larger than 64 KiB; it was not stored" (see
    /// `kMaxCredentialTextBytes`), "the instance set a browser session cookie that cannot be sent
    /// in an HTTP header; it was not stored"; Unexpected "stored browser credential has no
    /// matching user token"; the store's errors.
    [[nodiscard]] Result<void> persist_session_cookie(const util::Environment& env,
                                                      const util::Clock& clock,
                                                      keychain::Keychain& secrets,
                                                      const std::string& cookie);

    friend bool operator==(const ResolvedProfile&, const ResolvedProfile&) = default;
};

}  // namespace korvane::config
