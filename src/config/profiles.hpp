#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_file.hpp"
#include "config/config_model.hpp"
#include "config/keychain.hpp"
#include "util/cli_error.hpp"
#include "util/clock.hpp"
#include "util/environment.hpp"

// Operations on the profiles of config.toml other than resolution, on the file that `env` (the
// run's environment) names (see `config_path`). Each one reads the file afresh and, when it
// changes something, rewrites it whole with one save at the end, so a failure leaves the file as
// it was. An operation that may change the file does so through `update_config`, holding the
// configuration lock from its read to its save, so that changes made by processes at the same
// time are all kept. Every operation that loads or saves also fails with the errors of
// `load_config`, `save_config` and `update_config`, unchanged.

namespace korvane::config {

/// One row of `profile list`.
struct ProfileSummary {
    std::string name;
    /// The name equals the active name byte for byte.
    bool active = false;
    std::optional<std::string> instance;
    std::optional<std::string> username;
    /// As stored ("token" stays "token"), "basic" when absent.
    std::string auth_type;
    bool read_only = false;
    /// As stored, "configuration/environment" when absent.
    std::string credential_store;

    static ProfileSummary from_profile(std::string_view name, std::string_view active_name,
                                       const ProfileConfig& profile);
    /// The JSON object with exactly the seven members (absent texts as null), in name order.
    [[nodiscard]] nlohmann::json serialize_value() const;

    friend bool operator==(const ProfileSummary&, const ProfileSummary&) = default;
};

/// The stored settings of a profile that has an instance, copied exactly as stored.
struct ProfileSettings {
    std::string instance;
    std::optional<std::string> username;
    std::optional<std::string> auth_type;
    std::optional<std::string> client_id;
    std::optional<std::string> oauth_scope;
    std::optional<std::string> redirect_uri;
    std::optional<bool> read_only;

    friend bool operator==(const ProfileSettings&, const ProfileSettings&) = default;
};

/// The profile-name rule: 1 to 64 bytes, each an ASCII letter, digit, '-' or '_'. Error:
/// InvalidInput "invalid profile name '{}'; use letters, digits, '-' and '_'" with the name.
Result<void> validate_profile_name(std::string_view name);

/// "default" is always found (the `default` table, even when empty); another name must be a key
/// of `profiles`. Error: NotFound "config profile '{}'. Available: {}" listing "default" (when it
/// has an instance) and the named profiles joined by ", ", or "none defined".
Result<const ProfileConfig*> find_profile(const RawConfig& config, std::string_view name);

/// The lookup used before a credential is stored or deleted: "default" only when it has an
/// instance (else NotFound "config profile 'default'. Available: none defined"); another name
/// must exist (else NotFound "config profile '{}'").
Result<const ProfileConfig*> find_profile_strict(const RawConfig& config, std::string_view name);

/// Makes `name` the active profile. Errors: the name rule; `find_profile`'s not-found error.
Result<void> use_profile(const util::Environment& env, const util::Clock& clock,
                         std::string_view name);

/// Stores `profile` whole under `name` ("default" replaces the default table), and makes it the
/// active profile when `activate` is true. Errors: the name rule.
Result<void> save_profile(const util::Environment& env, const util::Clock& clock,
                          std::string_view name, ProfileConfig profile, bool activate);

/// Removes the profile ("default" is reset to an empty table) and clears `active_profile` when it
/// names it. False, without writing, when there was nothing to remove. The keychain entry is left
/// alone. Errors: the name rule.
Result<bool> remove_profile(const util::Environment& env, const util::Clock& clock,
                            std::string_view name);

/// The profile's settings; none when the profile does not exist or has no instance. Nothing is
/// written. Errors: the name rule.
Result<std::optional<ProfileSettings>> load_profile_settings(const util::Environment& env,
                                                             std::string_view name);

/// One row per profile: "default" first when it has an instance, then every named profile in
/// name order. The active one is the file's `active_profile` exactly as stored, else "default".
Result<std::vector<ProfileSummary>> list_profiles(const util::Environment& env);

/// The file's `active_profile` exactly as stored, or "default" when absent.
Result<std::string> active_profile_name(const util::Environment& env);

/// Deletes the profile's credential from the store its `credential_store` names: "keyring" the
/// keychain entry (on `secrets`), "file" the `credential` with the `credential_store` key. True
/// when something was deleted. Errors: `find_profile_strict`'s not-found errors; keychain errors.
Result<bool> delete_stored_credential(const util::Environment& env, const util::Clock& clock,
                                      keychain::Keychain& secrets, std::string_view name);

/// Stores the credential where the profile's `credential_store` says: "keyring" in `secrets`
/// (the file is not written), "file" in the profile's `credential` (then saved, into `prepared`
/// when given). Errors: `find_profile_strict`'s not-found errors; InvalidInput "profile '{}' has
/// no persistent credential store" for any other store; keychain errors.
Result<void> store_credential(const util::Environment& env, const util::Clock& clock,
                              keychain::Keychain& secrets, std::string_view name,
                              StoredCredential credential,
                              std::optional<ConfigSave> prepared = std::nullopt);

/// The report behind `config init`: `configExists`, `configPath`, `example`, `initCommand`,
/// `secretStorage`. Reads and creates nothing; never fails.
nlohmann::json config_init_report(const util::Environment& env);

}  // namespace korvane::config
