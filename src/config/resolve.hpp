#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/keychain.hpp"
#include "config/resolved_profile.hpp"
#include "util/cli_error.hpp"
#include "util/environment.hpp"
#include "vocab/auth_method.hpp"

namespace korvane::config {

/// Builds the profile a command runs with from the command line's instance, username and profile
/// (each may be absent), the KORVANE_* variables of `env` (the run's environment) and the
/// config.toml it names, loading the secret from the environment, a legacy plaintext field, the
/// OS keychain (`secrets`, reached only for a profile stored there) or the file. Writes nothing.
/// Errors, in the order they are checked: the file's read and parse errors; the profile-name
/// rule; the profile's not-found error; InvalidInput "No Korvane instance configured. Run
/// `korvane init`."; the invalid auth type; keychain errors; for a profile without a secret
/// InvalidInput "No password configured. Run `korvane init`." (basic), "No browser session
/// configured. Run `korvane auth login`." (browser) or "No access token configured. Run `korvane
/// init`." (bearer, oauth); InvalidInput "No username configured. Run `korvane init`." (basic
/// only); the invalid boolean of KORVANE_READ_ONLY.
Result<ResolvedProfile> resolve_profile(const util::Environment& env, keychain::Keychain& secrets,
                                        const std::optional<std::string>& instance,
                                        const std::optional<std::string>& username,
                                        const std::optional<std::string>& profile);

/// Reads a sign-in method, trimmed and ASCII-lower-cased: "basic"; "browser", "session", "sso";
/// "bearer", "token"; "oauth". Error: InvalidInput "invalid auth type '{}'; expected browser,
/// basic, bearer, or oauth" with the text as given.
Result<AuthMethod> parse_auth_method(std::string_view text);

/// Reads a boolean, trimmed and ASCII-lower-cased: true/false, yes/no, on/off, 1/0. Error:
/// InvalidInput "invalid boolean '{}'; expected true/false, yes/no, on/off, or 1/0" with the text
/// as given.
Result<bool> parse_bool(std::string_view text);

/// The text without surrounding Unicode White_Space; absent, or blank after trimming, is absent.
std::optional<std::string> non_empty_trimmed(const std::optional<std::string>& text);

/// The variable of `env` through `non_empty_trimmed`; unset or not UTF-8 counts as absent.
std::optional<std::string> env_non_empty(const util::Environment& env, std::string_view name);

}  // namespace korvane::config
