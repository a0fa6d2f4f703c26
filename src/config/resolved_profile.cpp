#include "config/resolved_profile.hpp"

#include <fmt/format.h>

#include "config/keychain.hpp"
#include "config/profiles.hpp"

namespace korvane::config {

Result<void> ResolvedProfile::ensure_writable() const {
    if (read_only) {
        return fail(CliError::invalid_input(
            fmt::format("write operation blocked: profile '{}' is read-only", name)));
    }
    return {};
}

Result<void> ResolvedProfile::persist_session_cookie(const util::Environment& env,
                                                     keychain::Keychain& secrets,
                                                     const std::string& cookie) {
    // Only a stored browser session is written back; one from KORVANE_COOKIE is the caller's.
    const bool stored = credential_source == credential_source::kOsKeychain ||
                        credential_source == credential_source::kConfigFile;
    if (auth_method != AuthMethod::Browser || !stored || cookie == secret) return {};
    if (!user_token) {
        return fail(CliError::unexpected("stored browser credential has no matching user token"));
    }
    auto saved = store_credential(env, secrets, name,
                                  StoredCredential{StoredCredential::Browser{cookie, *user_token}});
    if (!saved) return saved;
    secret = cookie;
    return {};
}

}  // namespace korvane::config
