/*
 * Converts between the parsed value tree of config.toml and the profile structs. Reading goes
 * through reading::read_record, which hands a callback each value with its index in a shape table,
 * and a switch on that index stores it; a table's order and its switch must therefore change
 * together. Writing uses no table: the serialize_toml methods name their keys themselves and leave
 * out the legacy secrets, so a configuration that is read and written back loses them.
 */
#include "config/config_model.hpp"

#include <array>

#include "util/cli_error.hpp"

namespace korvane::config {
namespace {

using reading::FieldRule;
using reading::ReadResult;
using reading::RecordShape;
using reading::Value;

// A name's position is the index that ProfileConfig::deserialize_value switches on: "credential"
// stands ninth and arrives as 8. A name inserted in the middle shifts all the cases after it.
constexpr std::array<FieldRule, 11> kProfileFields = {{
    {"instance", false},
    {"username", false},
    {"auth_type", false},
    {"read_only", false},
    {"credential_store", false},
    {"client_id", false},
    {"oauth_scope", false},
    {"redirect_uri", false},
    {"credential", false},
    {"password", false},
    {"token", false},
}};
// The legacy secrets may be left out of a profile's array form.
constexpr RecordShape kProfileShape{"struct ProfileConfig", kProfileFields, 9};

constexpr std::array<FieldRule, 3> kRawFields = {{
    {"active_profile", false},
    {"default", false},
    {"profiles", false},
}};
constexpr RecordShape kRawShape{"struct RawConfig", kRawFields, {}};

// R is separate from T, so a read may yield any type that the optional can be assigned from. TRY
// leaves on a failed read before the assignment, so the target keeps what it had.
template <typename T, typename R>
ReadResult<void> assign(std::optional<T>& target, ReadResult<R> read) {
    target = TRY(std::move(read));
    return {};
}

// Nothing is converted: password = 5 is refused, with the error that invalid_type_sensitive makes
// for secret values.
ReadResult<std::string> read_legacy_secret(const Value& value) {
    if (!value.is_string()) {
        return std::unexpected(reading::invalid_type_sensitive(value, "a string"));
    }
    return value.text;
}

}  // namespace

// A field that is not in the input stays empty, which keeps "absent" apart from an empty string or
// false; serialize_toml relies on that difference to write back only what was there.
ReadResult<ProfileConfig> ProfileConfig::deserialize_value(const Value& value) {
    ProfileConfig profile;
    TRY(reading::read_record(
        value, kProfileShape, [&](std::size_t index, const Value& v) -> ReadResult<void> {
            switch (index) {
                case 0:
                    return assign(profile.instance, reading::read_string(v));
                case 1:
                    return assign(profile.username, reading::read_string(v));
                case 2:
                    return assign(profile.auth_type, reading::read_string(v));
                case 3:
                    return assign(profile.read_only, reading::read_bool(v));
                case 4:
                    return assign(profile.credential_store, reading::read_string(v));
                case 5:
                    return assign(profile.client_id, reading::read_string(v));
                case 6:
                    return assign(profile.oauth_scope, reading::read_string(v));
                case 7:
                    return assign(profile.redirect_uri, reading::read_string(v));
                case 8:
                    return assign(profile.credential, StoredCredential::deserialize_value(v));
                case 9:
                    return assign(profile.password, read_legacy_secret(v));
                // Index 10, the token. A field appended to kProfileFields would land here as well
                // until it gets a case of its own.
                default:
                    return assign(profile.token, read_legacy_secret(v));
            }
        }));
    return profile;
}

void ProfileConfig::serialize_toml(TomlWriter& writer,
                                   std::span<const std::string_view> path) const {
    writer.table(path);
    if (instance) writer.string("instance", *instance);
    if (username) writer.string("username", *username);
    if (auth_type) writer.string("auth_type", *auth_type);
    // This tests whether a value is present, not what it is, so read_only = false is written too.
    if (read_only) writer.boolean("read_only", *read_only);
    if (credential_store) writer.string("credential_store", *credential_store);
    if (client_id) writer.string("client_id", *client_id);
    if (oauth_scope) writer.string("oauth_scope", *oauth_scope);
    if (redirect_uri) writer.string("redirect_uri", *redirect_uri);
    // The sub-table has to come last: in TOML the keys after a header belong to that header, so a
    // profile key written after it would be read back as part of the credential.
    if (credential) {
        // The path is a view of the caller's array and cannot grow, hence the copy: profiles, work
        // becomes profiles, work, credential.
        std::vector<std::string_view> sub(path.begin(), path.end());
        sub.push_back("credential");
        credential->serialize_toml(writer, sub);
    }
}

ReadResult<RawConfig> RawConfig::deserialize_value(const Value& value) {
    RawConfig config;
    TRY(reading::read_record(
        value, kRawShape, [&](std::size_t index, const Value& v) -> ReadResult<void> {
            switch (index) {
                case 0:
                    return assign(config.active_profile, reading::read_string(v));
                case 1: {
                    // default_profile is not an optional, so a file without a `default` table
                    // simply leaves the empty profile it was constructed with.
                    config.default_profile = TRY(ProfileConfig::deserialize_value(v));
                    return {};
                }
                default: {
                    if (!v.is_object()) return std::unexpected(reading::invalid_type(v, "a map"));
                    for (const auto& member : v.members) {
                        auto profile = TRY(ProfileConfig::deserialize_value(member.value));
                        // Should a name occur twice among the members, the later profile replaces
                        // the earlier one.
                        config.profiles.insert_or_assign(member.name, std::move(profile));
                    }
                    return {};
                }
            }
        }));
    return config;
}

void RawConfig::serialize_toml(TomlWriter& writer) const {
    // Must precede the first table, or it would be read back as a key of `default`.
    if (active_profile) writer.string("active_profile", *active_profile);
    const std::array<std::string_view, 1> default_path = {"default"};
    default_profile.serialize_toml(writer, default_path);
    for (const auto& [name, profile] : profiles) {
        // The path only borrows the name, which the map keeps alive during the call.
        const std::array<std::string_view, 2> path = {"profiles", name};
        profile.serialize_toml(writer, path);
    }
}

}  // namespace korvane::config
