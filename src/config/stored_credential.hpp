#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "config/reading.hpp"
#include "config/toml_writer.hpp"

namespace korvane::config {

/// The longest password, token, cookie or secret that is taken in and stored. Real ones are a few
/// kilobytes at most, and servers refuse request headers far shorter than this; one beyond it is
/// refused where it comes in, so that nothing stored can outgrow what is read back.
inline constexpr std::size_t kMaxCredentialTextBytes = 64 * 1024;

/// The one persistent form of a profile's secret, tagged by `kind`: a TOML table under a profile's
/// `credential` key, or compact JSON as the secret of its keychain entry. Fields keep their
/// declared order in both forms; nothing is trimmed or validated.
struct StoredCredential {
    struct Basic {
        std::string password;
        friend bool operator==(const Basic&, const Basic&) = default;
    };
    struct Browser {
        /// The session's Cookie header text.
        std::string cookie;
        /// The session's X-UserToken value.
        std::string user_token;
        friend bool operator==(const Browser&, const Browser&) = default;
    };
    struct Bearer {
        std::string access_token;
        friend bool operator==(const Bearer&, const Bearer&) = default;
    };
    struct OAuth {
        std::string access_token;
        std::optional<std::string> refresh_token;
        /// Unix time in seconds at which the access token expires.
        std::optional<std::int64_t> expires_at;
        std::optional<std::string> client_secret;
        friend bool operator==(const OAuth&, const OAuth&) = default;
    };

    std::variant<Basic, Browser, Bearer, OAuth> value;

    /// "basic", "browser", "bearer" or "oauth".
    [[nodiscard]] std::string_view kind() const;

    /// Reads a credential from a parsed TOML or JSON value: a table/object with `kind` anywhere
    /// among its keys, or an array of the kind text and the fields in order. Errors carry the
    /// texts "missing field `{}`", "duplicate field `{}`", "unknown variant `{}`, expected {}",
    /// "invalid type: {}, expected {}" and "invalid length {}, expected {}"; wrong-typed secret
    /// fields are described without their value.
    static reading::ReadResult<StoredCredential> deserialize_value(const reading::Value& value);
    /// Reads the keychain secret text (one JSON value, nothing after it).
    static reading::ReadResult<StoredCredential> deserialize_json(std::string_view text);

    /// The JSON form: `kind`, then the fields in order; an oauth credential always has all four
    /// members, absent ones as null.
    [[nodiscard]] nlohmann::ordered_json serialize_json() const;
    /// The compact JSON text of `serialize_json`, or the writer's description when a text is not
    /// valid UTF-8 (it is refused rather than altered, since it is a secret).
    [[nodiscard]] std::expected<std::string, std::string> to_json_text() const;
    /// Writes the credential as the table at `path` (absent optional fields have no key).
    void serialize_toml(TomlWriter& writer, std::span<const std::string_view> path) const;

    friend bool operator==(const StoredCredential&, const StoredCredential&) = default;
};

}  // namespace korvane::config
