/*
 * Works out the settings for one run by layering sources: command-line arguments where there are
 * any, then KORVANE_* variables, then the chosen profile in the config file. resolve_profile
 * drives it: the profile name comes first, since it selects the settings that the later steps fall
 * back on, and the sign-in method comes before the secret, since it decides which variable and
 * legacy field are looked at. resolve_secret stops at the first source that yields a secret. Blank
 * values count as absent throughout, and the first failing step ends the work with its error.
 */
#include "config/resolve.hpp"

#include <fmt/format.h>

#include "config/config_file.hpp"
#include "config/keychain_credential.hpp"
#include "config/profiles.hpp"
#include "util/text.hpp"

namespace korvane::config {
namespace {

// Arguments are listed from highest to lowest priority. All of them are evaluated before the call,
// so only cheap lookups that cannot fail belong here.
std::optional<std::string> first_present(std::optional<std::string> first,
                                         std::optional<std::string> second,
                                         std::optional<std::string> third = {}) {
    if (first) return first;
    if (second) return second;
    return third;
}

// `source` is a view and needs text that outlives the Secret; resolve_profile copies it into a
// string. `user_token` is filled from a browser credential or the environment, and `oauth` only
// from a stored OAuth credential.
struct Secret {
    std::string text;
    std::string_view source;
    std::optional<std::string> user_token;
    std::optional<OAuthTokenState> oauth;
};

// The secret of a stored credential is chosen by the credential's own kind.
Secret from_stored(StoredCredential credential, std::string_view source) {
    return std::visit(
        [source](auto&& c) -> Secret {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, StoredCredential::Basic>) {
                return {std::move(c.password), source, {}, {}};
            } else if constexpr (std::is_same_v<T, StoredCredential::Browser>) {
                return {std::move(c.cookie), source, std::move(c.user_token), {}};
            } else if constexpr (std::is_same_v<T, StoredCredential::Bearer>) {
                return {std::move(c.access_token), source, {}, {}};
            } else {
                // Takes every remaining kind, so an alternative added to the variant lands here
                // and must have these OAuth members to compile.
                return {std::move(c.access_token),
                        source,
                        {},
                        OAuthTokenState{c.expires_at, std::move(c.refresh_token),
                                        std::move(c.client_secret)}};
            }
        },
        std::move(credential.value));
}

CliError missing_credential_error(AuthMethod method) {
    switch (method) {
        case AuthMethod::Basic:
            return CliError::invalid_input("No password configured. Run `korvane init`.");
        case AuthMethod::Browser:
            return CliError::invalid_input(
                "No browser session configured. Run `korvane auth login`.");
        case AuthMethod::Bearer:
        // Both token methods leave the switch and share the access-token message below.
        case AuthMethod::OAuth:
            break;
    }
    return CliError::invalid_input("No access token configured. Run `korvane init`.");
}

Result<Secret> resolve_secret(const util::Environment& env, keychain::Keychain& secrets,
                              std::string_view name, const ProfileConfig& profile,
                              AuthMethod method) {
    std::optional<std::string> from_env;
    std::optional<std::string> legacy;
    // Picks the variable and the legacy plaintext field that belong to the method. Browser has no
    // legacy field, so `legacy` stays empty for it.
    switch (method) {
        case AuthMethod::Basic:
            from_env = env_non_empty(env, "KORVANE_PASSWORD");
            legacy = non_empty_trimmed(profile.password);
            break;
        case AuthMethod::Browser:
            from_env = env_non_empty(env, "KORVANE_COOKIE");
            break;
        case AuthMethod::Bearer:
        case AuthMethod::OAuth:
            from_env = env_non_empty(env, "KORVANE_TOKEN");
            legacy = non_empty_trimmed(profile.token);
            break;
    }
    // The environment beats everything stored. KORVANE_USER_TOKEN is read only together with a
    // secret from the environment, and a token from there carries no expiry or refresh data.
    if (from_env) {
        return Secret{std::move(*from_env),
                      credential_source::kEnvironment,
                      env_non_empty(env, "KORVANE_USER_TOKEN"),
                      {}};
    }
    if (legacy) return Secret{std::move(*legacy), credential_source::kLegacyConfig, {}, {}};

    // Reached only when neither the environment nor a legacy field gave a secret, so those runs
    // leave the keychain alone. A failed keychain read is returned as the error and does not fall
    // through to the file.
    if (profile.credential_store == "keyring") {
        auto stored = TRY(read_keychain_credential(secrets, name));
        return from_stored(std::move(stored), credential_source::kOsKeychain);
    }
    // The profile is const, so the credential is copied before from_stored moves its parts out. A
    // `file` profile without a credential ends in the missing-credential error.
    if (profile.credential_store == "file" && profile.credential) {
        return from_stored(*profile.credential, credential_source::kConfigFile);
    }
    return fail(missing_credential_error(method));
}

std::optional<std::string> non_empty_trimmed(std::string_view text) {
    const std::string_view trimmed = util::trim(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace

std::optional<std::string> non_empty_trimmed(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // The explicit view selects the overload above, which does the trimming.
    return non_empty_trimmed(std::string_view(*text));
}

std::optional<std::string> env_non_empty(const util::Environment& env, std::string_view name) {
    // A variable set to blanks acts as unset, so KORVANE_INSTANCE holding two spaces does not hide
    // the profile's instance.
    const auto value = env.get(name);
    if (!value || !util::is_valid_utf8(*value)) return std::nullopt;
    return non_empty_trimmed(*value);
}

Result<AuthMethod> parse_auth_method(std::string_view text) {
    // Trimming and lower-casing come before the comparison, so ` SSO ` matches `sso` and gives
    // Browser. The error quotes the untouched input.
    const std::string word = util::ascii_lower(util::trim(text));
    if (word == "basic") return AuthMethod::Basic;
    if (word == "browser" || word == "session" || word == "sso") return AuthMethod::Browser;
    if (word == "bearer" || word == "token") return AuthMethod::Bearer;
    if (word == "oauth") return AuthMethod::OAuth;
    return fail(CliError::invalid_input(
        fmt::format("invalid auth type '{}'; expected browser, basic, bearer, or oauth", text)));
}

// An unknown word is an error and not false, so a mistyped setting cannot pass for a choice.
Result<bool> parse_bool(std::string_view text) {
    const std::string word = util::ascii_lower(util::trim(text));
    if (word == "true" || word == "yes" || word == "on" || word == "1") return true;
    if (word == "false" || word == "no" || word == "off" || word == "0") return false;
    return fail(CliError::invalid_input(
        fmt::format("invalid boolean '{}'; expected true/false, yes/no, on/off, or 1/0", text)));
}

Result<ResolvedProfile> resolve_profile(const util::Environment& env, keychain::Keychain& secrets,
                                        const std::optional<std::string>& instance,
                                        const std::optional<std::string>& username,
                                        const std::optional<std::string>& profile) {
    auto config = TRY(load_config(env));

    // Order of preference: argument, KORVANE_PROFILE, the file's active profile, then `default`.
    const std::string name =
        first_present(non_empty_trimmed(profile), env_non_empty(env, "KORVANE_PROFILE"),
                      non_empty_trimmed(config.active_profile))
            .value_or("default");
    // The name is checked whichever source it came from, before it is used to look up the profile
    // and later the keychain entry.
    TRY(validate_profile_name(name));
    auto found = TRY(find_profile(config, name));
    // A reference, not a copy: what `found` holds or points to must stay in place until the return
    // statement has read the last setting.
    const ProfileConfig& settings = *found;

    auto resolved_instance =
        first_present(non_empty_trimmed(instance), env_non_empty(env, "KORVANE_INSTANCE"),
                      non_empty_trimmed(settings.instance));
    if (!resolved_instance) {
        return fail(CliError::invalid_input("No Korvane instance configured. Run `korvane init`."));
    }

    // Basic applies when neither the variable nor the profile names a method; a method that is
    // named but unknown fails instead of falling back to Basic.
    AuthMethod method = AuthMethod::Basic;
    if (auto text = first_present(env_non_empty(env, "KORVANE_AUTH_TYPE"),
                                  non_empty_trimmed(settings.auth_type))) {
        method = TRY(parse_auth_method(*text));
    }

    // May stay empty here, because only Basic needs a username.
    auto resolved_username =
        first_present(non_empty_trimmed(username), env_non_empty(env, "KORVANE_USERNAME"),
                      non_empty_trimmed(settings.username));

    auto secret = TRY(resolve_secret(env, secrets, name, settings, method));

    // Checked after the secret, so a profile lacking both reports the missing password first.
    if (method == AuthMethod::Basic && !resolved_username) {
        return fail(CliError::invalid_input("No username configured. Run `korvane init`."));
    }

    bool read_only = settings.read_only.value_or(false);
    // The variable overrides the profile in both directions: `no` lifts a read_only set in the
    // file, and `yes` imposes one.
    if (auto text = env_non_empty(env, "KORVANE_READ_ONLY")) {
        read_only = TRY(parse_bool(*text));
    }

    return ResolvedProfile{
        .name = name,
        .instance = std::move(*resolved_instance),
        .auth_method = method,
        .username = std::move(resolved_username),
        .secret = std::move(secret.text),
        .credential_source = std::string(secret.source),
        .user_token = std::move(secret.user_token),
        .oauth = std::move(secret.oauth),
        .client_id = non_empty_trimmed(settings.client_id),
        .oauth_scope = non_empty_trimmed(settings.oauth_scope),
        .redirect_uri = non_empty_trimmed(settings.redirect_uri),
        .read_only = read_only,
    };
}

}  // namespace korvane::config
