/*
 * Reads and changes the profiles of the configuration, and sends a profile's credential to the
 * place its `credential_store` names. Operations that only read load the file and copy out what
 * they need. Changes are lambdas given to `update_config`: true asks for a save, false leaves the
 * file unwritten, and an error ends the operation. Such a lambda may run more than once, so it
 * sets its captured results afresh and copies its inputs. For a keyring profile the lambda only
 * finds out where the credential lives, and the keychain call follows.
 */
#include "config/profiles.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include "config/config_file.hpp"
#include "config/keychain_credential.hpp"
#include "config/paths.hpp"
#include "util/text.hpp"

namespace korvane::config {
namespace {

constexpr std::string_view kDefault = "default";

CliError invalid_name(std::string_view name) {
    return CliError::invalid_input(
        fmt::format("invalid profile name '{}'; use letters, digits, '-' and '_'", name));
}

// The strict lookup, for callers that read and for callers that change the profile.
template <typename Config>
auto find_strict(Config& config, std::string_view name)
    -> Result<decltype(&config.default_profile)> {
    // The returned pointer takes its constness from `config`, so one body serves readers and
    // writers. It points into `config` and is valid only while that object lives.
    if (name == kDefault) {
        if (!config.default_profile.instance) {
            return fail(CliError::not_found("config profile 'default'. Available: none defined"));
        }
        return &config.default_profile;
    }
    auto it = config.profiles.find(std::string(name));
    if (it == config.profiles.end()) {
        return fail(CliError::not_found(fmt::format("config profile '{}'", name)));
    }
    return &it->second;
}

}  // namespace

ProfileSummary ProfileSummary::from_profile(std::string_view name, std::string_view active_name,
                                            const ProfileConfig& profile) {
    return ProfileSummary{
        .name = std::string(name),
        .active = name == active_name,
        .instance = profile.instance,
        .username = profile.username,
        .auth_type = profile.auth_type.value_or("basic"),
        .read_only = profile.read_only.value_or(false),
        .credential_store = profile.credential_store.value_or("configuration/environment"),
    };
}

nlohmann::json ProfileSummary::serialize_value() const {
    // The return type is spelled out because the two returns differ in type, a string and a null,
    // and a lambda cannot deduce one from both.
    auto optional = [](const std::optional<std::string>& text) -> nlohmann::json {
        if (text) return *text;
        return nullptr;
    };
    return nlohmann::json{
        {"active", active},
        {"auth_type", auth_type},
        {"credential_store", credential_store},
        {"instance", optional(instance)},
        {"name", name},
        {"read_only", read_only},
        {"username", optional(username)},
    };
}

Result<void> validate_profile_name(std::string_view name) {
    // The length counts bytes, so 64 passes and 65 fails.
    if (name.empty() || name.size() > 64) return fail(invalid_name(name));
    for (unsigned char c : name) {
        // Explicit ranges keep the rule independent of the locale. Bytes of 128 and above match
        // none of them, so a name with an accented letter fails, as does `a.b` at its dot, while
        // `work-2` passes.
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return fail(invalid_name(name));
    }
    return {};
}

Result<const ProfileConfig*> find_profile(const RawConfig& config, std::string_view name) {
    if (name == kDefault) return &config.default_profile;
    if (auto it = config.profiles.find(std::string(name)); it != config.profiles.end()) {
        return &it->second;
    }
    // Only the failure path gets here. A default profile with an instance plus a profile `work`
    // gives `default, work`; the separator is added only once there is text before it.
    std::string available;
    auto add = [&available](std::string_view entry) {
        if (!available.empty()) available += ", ";
        available += entry;
    };
    if (config.default_profile.instance) add(kDefault);
    // Names read from the file are not checked by the name rule and reach the terminal here.
    for (const auto& [profile_name, profile] : config.profiles)
        add(util::terminal_safe(profile_name));
    if (available.empty()) available = "none defined";
    return fail(
        CliError::not_found(fmt::format("config profile '{}'. Available: {}", name, available)));
}

Result<const ProfileConfig*> find_profile_strict(const RawConfig& config, std::string_view name) {
    return find_strict(config, name);
}

Result<void> use_profile(const util::Environment& env, const util::Clock& clock,
                         std::string_view name) {
    if (auto valid = validate_profile_name(name); !valid) return valid;
    return update_config(env, clock, [&](RawConfig& config) -> Result<bool> {
        // Called only for its error; the pointer is dropped. The name `default` passes even when
        // its table is empty, so it can be made active before it is set up.
        TRY(find_profile(config, name));
        config.active_profile = std::string(name);
        return true;
    });
}

Result<void> save_profile(const util::Environment& env, const util::Clock& clock,
                          std::string_view name, ProfileConfig profile, bool activate) {
    if (auto valid = validate_profile_name(name); !valid) return valid;
    // Copied in, not moved: the change may be made twice.
    return update_config(env, clock, [&](RawConfig& config) -> Result<bool> {
        // The old profile is replaced, not merged: a setting or credential it held is gone unless
        // `profile` carries it too.
        if (name == kDefault) {
            config.default_profile = profile;
        } else {
            config.profiles.insert_or_assign(std::string(name), profile);
        }
        if (activate) config.active_profile = std::string(name);
        return true;
    });
}

Result<bool> remove_profile(const util::Environment& env, const util::Clock& clock,
                            std::string_view name) {
    TRY(validate_profile_name(name));
    bool removed = false;
    TRY(update_config(env, clock, [&](RawConfig& config) -> Result<bool> {
        // Without this reset, a second run that finds the profile already gone would still report
        // the true left by the first.
        removed = false;
        if (name == kDefault) {
            // A default table without an instance counts as no profile, so it is left as it is,
            // along with other settings it may hold.
            if (!config.default_profile.instance) return false;
            config.default_profile = ProfileConfig{};
        } else if (config.profiles.erase(std::string(name)) == 0) {
            return false;
        }
        // An absent active name compares unequal and is left alone. After the reset, readers of
        // the active name fall back to `default`.
        if (config.active_profile == name) config.active_profile.reset();
        removed = true;
        return true;
    }));
    return removed;
}

Result<std::optional<ProfileSettings>> load_profile_settings(const util::Environment& env,
                                                             std::string_view name) {
    TRY(validate_profile_name(name));
    auto config = TRY(load_config(env));
    const ProfileConfig* profile = nullptr;
    if (name == kDefault) {
        profile = &config.default_profile;
    } else if (auto it = config.profiles.find(std::string(name)); it != config.profiles.end()) {
        profile = &it->second;
    }
    // The pointer stays null for an unknown name, so that case and a profile without an instance
    // give the same empty result rather than an error.
    if (profile == nullptr || !profile->instance) return std::optional<ProfileSettings>{};
    // The values are copied because `config` ends with this function. The credential and its store
    // are not among them.
    return ProfileSettings{
        .instance = *profile->instance,
        .username = profile->username,
        .auth_type = profile->auth_type,
        .client_id = profile->client_id,
        .oauth_scope = profile->oauth_scope,
        .redirect_uri = profile->redirect_uri,
        .read_only = profile->read_only,
    };
}

Result<std::vector<ProfileSummary>> list_profiles(const util::Environment& env) {
    auto config = TRY(load_config(env));
    // The active name is not checked against the profiles. If it names none of the listed ones, no
    // row is marked active.
    const std::string active = config.active_profile.value_or(std::string(kDefault));
    std::vector<ProfileSummary> rows;
    if (config.default_profile.instance) {
        rows.push_back(ProfileSummary::from_profile(kDefault, active, config.default_profile));
    }
    for (const auto& [name, profile] : config.profiles) {
        rows.push_back(ProfileSummary::from_profile(name, active, profile));
    }
    return rows;
}

Result<std::string> active_profile_name(const util::Environment& env) {
    auto config = TRY(load_config(env));
    return config.active_profile.value_or(std::string(kDefault));
}

// The keychain is reached after the file's lock is released: the file is not written then, and
// the lock is not kept waiting on the Secret Service.
Result<bool> delete_stored_credential(const util::Environment& env, const util::Clock& clock,
                                      keychain::Keychain& secrets, std::string_view name) {
    bool keyring = false;
    bool deleted = false;
    TRY(update_config(env, clock, [&](RawConfig& config) -> Result<bool> {
        keyring = deleted = false;
        ProfileConfig* profile = TRY(find_strict(config, name));
        // Set before the early return below, because the code after the update relies on it to
        // choose the keychain. An absent store matches neither name.
        keyring = profile->credential_store == "keyring";
        // Returning false covers three cases without a write: a keyring profile, a profile with no
        // persistent store, and a file profile that holds no credential.
        if (profile->credential_store != "file" || !profile->credential) return false;
        profile->credential.reset();
        // With this key gone, `store_credential` refuses the profile until a store is set again. A
        // keyring profile keeps its key and can take a new credential at once.
        profile->credential_store.reset();
        deleted = true;
        return true;
    }));
    if (keyring) return delete_keychain_credential(secrets, name);
    return deleted;
}

Result<void> store_credential(const util::Environment& env, const util::Clock& clock,
                              keychain::Keychain& secrets, std::string_view name,
                              StoredCredential credential, std::optional<ConfigSave> prepared) {
    bool keyring = false;
    TRY(update_config(
        env, clock,
        [&](RawConfig& config) -> Result<bool> {
            ProfileConfig* profile = TRY(find_strict(config, name));
            // Assigned on each run before it is read, so it needs no reset at the top of the
            // lambda.
            keyring = profile->credential_store == "keyring";
            if (keyring) return false;
            if (profile->credential_store != "file") {
                return fail(CliError::invalid_input(
                    fmt::format("profile '{}' has no persistent credential store", name)));
            }
            // Copied, not moved, so that a second run still has the whole credential to store.
            profile->credential = credential;
            return true;
        },
        std::move(prepared)));
    // Reached only when the update succeeded, so a missing profile or a failed load never leads to
    // a keychain write.
    if (keyring) return store_keychain_credential(secrets, name, credential);
    return {};
}

nlohmann::json config_init_report(const util::Environment& env) {
    const auto path = config_path(env);
    struct stat st {};
    // A failing `stat` for whatever reason, such as a directory that may not be searched, counts
    // as no file, so the report itself cannot fail.
    const bool exists = ::stat(path.c_str(), &st) == 0;
    // The JSON library turns a braced list into an object when each element is a pair that starts
    // with a string. The doubled braces around `work` therefore make an object with one key, not
    // an array.
    return nlohmann::json{
        {"configExists", exists},
        // A path that is not UTF-8 is shown with replacement characters rather than refused.
        {"configPath", util::utf8_lossy(path.native())},
        {"example",
         {{"active_profile", "work"},
          {"profiles",
           {{"work",
             {{"auth_type", "oauth"},
              {"credential_store", "keyring"},
              {"instance", "company"},
              {"read_only", false},
              {"username", "api-user"}}}}}}},
        {"initCommand", "korvane init work"},
        {"secretStorage", "operating-system credential store"},
    };
}

}  // namespace korvane::config
