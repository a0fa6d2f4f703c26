#pragma once

#include <map>
#include <optional>
#include <string>

#include "config/reading.hpp"
#include "config/stored_credential.hpp"
#include "config/toml_writer.hpp"

namespace korvane::config {

/// One profile of config.toml, every field optional and held exactly as the file has it.
struct ProfileConfig {
    std::optional<std::string> instance;
    std::optional<std::string> username;
    std::optional<std::string> auth_type;
    std::optional<bool> read_only;
    /// "keyring" or "file"; any other text is kept and written back but matches neither.
    std::optional<std::string> credential_store;
    std::optional<std::string> client_id;
    std::optional<std::string> oauth_scope;
    std::optional<std::string> redirect_uri;
    /// The credential when `credential_store` is "file".
    std::optional<StoredCredential> credential;
    /// Legacy plaintext secrets: read, never written.
    std::optional<std::string> password;
    std::optional<std::string> token;

    /// Reads a profile from a table (keys by exact name, unknown ones skipped) or from an array
    /// of its fields in order (the first nine required). Expected-type text
    /// "struct ProfileConfig".
    static reading::ReadResult<ProfileConfig> deserialize_value(const reading::Value& value);
    /// Writes the present fields from `instance` to `credential` in declared order as the table
    /// at `path` (the credential as its sub-table); `password` and `token` never.
    void serialize_toml(TomlWriter& writer, std::span<const std::string_view> path) const;

    friend bool operator==(const ProfileConfig&, const ProfileConfig&) = default;
};

/// The whole configuration file.
struct RawConfig {
    std::optional<std::string> active_profile;
    ProfileConfig default_profile;  // the `default` table
    /// Named profiles in ascending byte order of their names.
    std::map<std::string, ProfileConfig> profiles;

    /// Reads the document's top-level table: `active_profile` (a string), `default` (a profile),
    /// `profiles` (a map of profiles); other keys are skipped.
    static reading::ReadResult<RawConfig> deserialize_value(const reading::Value& value);
    /// Writes `active_profile` when present, `default` always, then each named profile.
    void serialize_toml(TomlWriter& writer) const;

    friend bool operator==(const RawConfig&, const RawConfig&) = default;
};

}  // namespace korvane::config
