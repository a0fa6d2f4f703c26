/*
 * Guards what a resolved profile may change: it refuses writes on read-only profiles and saves a
 * browser cookie that the instance has replaced. The save path filters out cases with nothing to
 * store, checks the new cookie, writes it through `store_credential`, and then updates the copy in
 * memory.
 */
#include "config/resolved_profile.hpp"

#include <fmt/format.h>

#include "config/keychain.hpp"
#include "config/profiles.hpp"
#include "config/stored_credential.hpp"
#include "util/text.hpp"

namespace korvane::config {

Result<void> ResolvedProfile::ensure_writable() const {
    if (read_only) {
        return fail(CliError::invalid_input(
            fmt::format("write operation blocked: profile '{}' is read-only", name)));
    }
    return {};
}

Result<void> ResolvedProfile::persist_session_cookie(const util::Environment& env,
                                                     const util::Clock& clock,
                                                     keychain::Keychain& secrets,
                                                     const std::string& cookie) {
    // Only a stored browser session is written back; one from KORVANE_COOKIE is the caller's.
    const bool stored = credential_source == credential_source::kOsKeychain ||
                        credential_source == credential_source::kConfigFile;
    // An unchanged cookie ends here, so the store is not rewritten for it. The missing-token error
    // below can therefore arise only when there is a new cookie to save.
    if (auth_method != AuthMethod::Browser || !stored || cookie == secret) return {};
    if (!user_token) {
        return fail(CliError::unexpected("stored browser credential has no matching user token"));
    }
    // Every later command would send it back and fail: the old cookie stays.
    if (cookie.size() > kMaxCredentialTextBytes) {
        // The shift turns bytes into KiB: 65536 >> 10 gives 64. A cookie of exactly the limit is
        // still accepted.
        return fail(CliError::auth(
            fmt::format("the instance set a browser session cookie larger than {} KiB; it was "
                        "not stored",
                        kMaxCredentialTextBytes >> 10)));
    }
    if (!util::is_header_value_safe(cookie)) {
        return fail(CliError::auth(
            "the instance set a browser session cookie that cannot be sent in an HTTP header; it "
            "was not stored"));
    }
    auto saved = store_credential(env, clock, secrets, name,
                                  StoredCredential{StoredCredential::Browser{cookie, *user_token}});
    if (!saved) return saved;
    // Updated only after the store succeeded. Were it set earlier, a failed save would make the
    // next call with the same cookie return at the `cookie == secret` test and never store it.
    secret = cookie;
    return {};
}

}  // namespace korvane::config
