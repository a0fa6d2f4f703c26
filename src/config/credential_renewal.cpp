/*
 * Replaces a profile's stored credential in three steps: begin_credential_renewal reads what is
 * stored, make_ready tests or reserves the place for its successor, and commit stores that. The
 * CredentialRenewal carries the name, the old credential and the prepared file from step to step.
 * The order is up to the caller, as commit does not check that make_ready ran.
 */
#include "config/credential_renewal.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include "config/keychain_credential.hpp"
#include "config/paths.hpp"
#include "config/profiles.hpp"

namespace korvane::config {

Result<void> CredentialRenewal::make_ready(const util::Environment& env,
                                           keychain::Keychain& secrets) {
    if (keyring_) return store_keychain_credential(secrets, name_, *stored_);
    // The file as it is now; one that changes meanwhile is unlikely to grow by much.
    struct stat st {};
    // A failed stat, as for a file that does not exist yet, counts as size 0, so just kRenewalRoom
    // is reserved.
    const std::uint64_t size =
        ::stat(config_path(env).c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    save_.emplace(TRY(ConfigSave::prepare(env, size + kRenewalRoom)));
    return {};
}

Result<void> CredentialRenewal::commit(const util::Environment& env, const util::Clock& clock,
                                       keychain::Keychain& secrets,
                                       StoredCredential credential) && {
    // For a keychain profile save_ is empty, and no prepared file is passed on.
    return store_credential(env, clock, secrets, name_, std::move(credential), std::move(save_));
}

Result<CredentialRenewal> begin_credential_renewal(const util::Environment& env,
                                                   keychain::Keychain& secrets,
                                                   std::string_view name) {
    const RawConfig config = TRY(load_config(env));
    const ProfileConfig* profile = TRY(find_profile_strict(config, name));
    if (profile->credential_store == "keyring") {
        return CredentialRenewal(std::string(name), true,
                                 TRY(read_keychain_credential(secrets, name)));
    }
    // An unset credential_store equals neither word, so it is refused here like an unknown one.
    if (profile->credential_store != "file") {
        return fail(CliError::invalid_input(
            fmt::format("profile '{}' has no persistent credential store", name)));
    }
    return CredentialRenewal(std::string(name), false, profile->credential);
}

}  // namespace korvane::config
