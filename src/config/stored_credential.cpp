/*
 * Converts credentials of four kinds to and from a tagged record, where the `kind` text decides
 * which other fields belong. Reading first settles the kind in `deserialize_value`, from an object
 * or an array, and then `read_variant` fills a blank credential of that kind through a callback.
 * Between those steps the kind travels as an index, so the tables, the switches and the
 * alternatives of the variant must all keep one order. Writing visits the variant and puts the tag
 * first, as JSON or as a TOML table.
 */
#include "config/stored_credential.hpp"

#include <array>

#include "util/cli_error.hpp"
#include "util/text.hpp"

namespace korvane::config {
namespace {

using reading::FieldRule;
using reading::ReadError;
using reading::ReadResult;
using reading::RecordShape;
using reading::Value;

// A position here is the kind's number throughout: `read_kind` returns it and `kind()` looks it up
// by the variant's index. Reordering this list alone would label a credential with another kind's
// name.
constexpr std::array<std::string_view, 4> kKinds = {"basic", "browser", "bearer", "oauth"};
constexpr std::string_view kTag = "kind";

// The members of each variant after the tag. The tag itself is listed (never required) so that
// the object form treats it as known rather than as a stray key; the array form leaves it out.
constexpr std::array<FieldRule, 2> kBasicFields = {{{kTag, false}, {"password"}}};
// The order matters beyond this table: `read_variant` takes position 1 as the cookie and position
// 2 as the user token, and the array form lists its values in the same order.
constexpr std::array<FieldRule, 3> kBrowserFields = {{{kTag, false}, {"cookie"}, {"user_token"}}};
constexpr std::array<FieldRule, 2> kBearerFields = {{{kTag, false}, {"access_token"}}};
// Positions 1 to 4 are the case numbers in `read_variant`. The three fields marked false may be
// absent, and then stay empty in the credential.
constexpr std::array<FieldRule, 5> kOAuthFields = {{{kTag, false},
                                                    {"access_token"},
                                                    {"refresh_token", false},
                                                    {"expires_at", false},
                                                    {"client_secret", false}}};

// Indexed by kind like `kKinds`, so both lists must change together.
constexpr std::array<std::string_view, 4> kVariantNames = {
    "struct variant StoredCredential::Basic", "struct variant StoredCredential::Browser",
    "struct variant StoredCredential::Bearer", "struct variant StoredCredential::OAuth"};

// The spans point into constants with static lifetime, so callers may keep them. The default
// branch stands for kind 3, as `read_kind` returns nothing above that.
std::span<const FieldRule> fields_of(std::size_t kind) {
    switch (kind) {
        case 0:
            return kBasicFields;
        case 1:
            return kBrowserFields;
        case 2:
            return kBearerFields;
        default:
            return kOAuthFields;
    }
}

// Secrets are described by their type only when they have the wrong one.
ReadResult<std::string> read_secret(const Value& value) {
    if (!value.is_string())
        return std::unexpected(reading::invalid_type_sensitive(value, "a string"));
    return value.text;
}

ReadResult<std::optional<std::string>> read_optional_secret(const Value& value) {
    // Null counts as absent, which lets the nulls that `serialize_json` writes for empty optionals
    // be read back.
    if (value.is_null()) return std::optional<std::string>{};
    auto text = TRY(read_secret(value));
    return std::optional<std::string>(std::move(text));
}

// Null is tested before the number is read, so that an expiry written as null gives an empty
// optional and not a type error.
ReadResult<std::optional<std::int64_t>> read_optional_i64(const Value& value) {
    if (value.is_null()) return std::optional<std::int64_t>{};
    auto number = TRY(reading::read_i64(value));
    return std::optional<std::int64_t>(number);
}

// Reads the tag value: a string naming one of the four kinds.
ReadResult<std::size_t> read_kind(const Value& value) {
    if (!value.is_string())
        return std::unexpected(reading::invalid_type(value, "variant identifier"));
    // The match is exact, including case: "oauth" gives 3, while "OAuth" is refused as an unknown
    // variant.
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        if (value.text == kKinds[i]) return i;
    }
    return std::unexpected(reading::unknown_variant(value.text, kKinds, value.span));
}

// Lets the field reader store a value and report failure in one expression. When the read failed,
// the error is returned before the assignment and the target keeps its old value.
template <typename T, typename R>
ReadResult<void> assign(T& target, ReadResult<R> read) {
    target = TRY(std::move(read));
    return {};
}

// The alternative chosen here steers the reader in `read_variant`, which asks the credential
// itself which kind it is filling. A case that disagreed with `fields_of` would put values into
// the wrong members.
StoredCredential empty_of_kind(std::size_t kind) {
    switch (kind) {
        case 0:
            return {StoredCredential::Basic{}};
        case 1:
            return {StoredCredential::Browser{}};
        case 2:
            return {StoredCredential::Bearer{}};
        default:
            return {StoredCredential::OAuth{}};
    }
}

// Reads the variant's fields, from the object (`whole`) or from the array elements after the tag.
ReadResult<StoredCredential> read_variant(std::size_t kind, bool array_form,
                                          std::span<const Value> elements, const Value& whole) {
    StoredCredential credential = empty_of_kind(kind);
    // `index` counts in the shape; the object form's shape starts with the tag, already read.
    const reading::FieldReader reader = [&](std::size_t index, const Value& v) -> ReadResult<void> {
        if (!array_form && index == 0) return {};
        // The array form's shape drops the tag, so its indexes start one lower; adding 1 gives
        // both forms the same field numbers. For ["browser", "c", "t"], "c" arrives with index 0
        // and becomes field 1, the cookie, and "t" becomes field 2, the user token.
        const std::size_t field = array_form ? index + 1 : index;
        if (auto* c = std::get_if<StoredCredential::Basic>(&credential.value)) {
            return assign(c->password, read_secret(v));
        }
        if (auto* c = std::get_if<StoredCredential::Browser>(&credential.value)) {
            // Field 0 is the tag, which does not get this far, so anything other than 1 is the
            // user token. A third browser field would need a case of its own here.
            return field == 1 ? assign(c->cookie, read_secret(v))
                              : assign(c->user_token, read_secret(v));
        }
        if (auto* c = std::get_if<StoredCredential::Bearer>(&credential.value)) {
            return assign(c->access_token, read_secret(v));
        }
        auto& o = std::get<StoredCredential::OAuth>(credential.value);
        switch (field) {
            case 1:
                return assign(o.access_token, read_secret(v));
            case 2:
                return assign(o.refresh_token, read_optional_secret(v));
            case 3:
                return assign(o.expires_at, read_optional_i64(v));
            default:
                return assign(o.client_secret, read_optional_secret(v));
        }
    };
    const auto fields = fields_of(kind);
    // The array form passes the tables without their first entry, to match elements that already
    // lack the tag. It also hands over the span of the whole array, which the elements alone do
    // not carry.
    TRY(array_form
            ? reading::read_record_elements(elements,
                                            RecordShape{kVariantNames[kind], fields.subspan(1), {}},
                                            reader, whole.span)
            : reading::read_record(whole, RecordShape{kVariantNames[kind], fields, {}}, reader));
    return credential;
}

// Checks each text member of the kind held. An absent optional is checked as empty text, which is
// valid, and `expires_at` is a number, so it needs no check. A new text field must be added here,
// or `to_json_text` would let its bad bytes through.
bool all_valid_utf8(const StoredCredential& credential) {
    return std::visit(
        [](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, StoredCredential::Basic>) {
                return util::is_valid_utf8(c.password);
            } else if constexpr (std::is_same_v<T, StoredCredential::Browser>) {
                return util::is_valid_utf8(c.cookie) && util::is_valid_utf8(c.user_token);
            } else if constexpr (std::is_same_v<T, StoredCredential::Bearer>) {
                return util::is_valid_utf8(c.access_token);
            } else {
                return util::is_valid_utf8(c.access_token) &&
                       util::is_valid_utf8(c.refresh_token.value_or("")) &&
                       util::is_valid_utf8(c.client_secret.value_or(""));
            }
        },
        credential.value);
}

}  // namespace

std::string_view StoredCredential::kind() const { return kKinds[value.index()]; }

ReadResult<StoredCredential> StoredCredential::deserialize_value(const Value& value) {
    if (value.is_object()) {
        // The tag is found first, wherever it stands, as the fields are read by its variant.
        const Value* tag = nullptr;
        std::size_t kind = 0;
        for (const auto& member : value.members) {
            if (member.name != kTag) continue;
            // The pointer doubles as the mark that a tag was seen. A second `kind` is refused even
            // when it repeats the same value, so {"kind": "basic", "kind": "basic"} fails at the
            // second member.
            if (tag != nullptr) {
                return std::unexpected(reading::duplicate_field(kTag, member.value.span));
            }
            kind = TRY(read_kind(member.value));
            tag = &member.value;
        }
        if (tag == nullptr) return std::unexpected(reading::missing_field(kTag, value.span));
        return read_variant(kind, false, {}, value);
    }
    if (value.is_array()) {
        // An empty array is reported as a missing tag; this must come before `front()`, which is
        // undefined on an empty container.
        if (value.elements.empty()) {
            return std::unexpected(reading::missing_field(kTag, value.span));
        }
        // With no member names to search by, the tag must be the first element. The rest is passed
        // on as a view into `value`, without a copy.
        auto kind = TRY(read_kind(value.elements.front()));
        return read_variant(kind, true, std::span(value.elements).subspan(1), value);
    }
    return std::unexpected(reading::invalid_type(value, "internally tagged enum StoredCredential"));
}

ReadResult<StoredCredential> StoredCredential::deserialize_json(std::string_view text) {
    auto value = TRY(reading::parse_json(text));
    return deserialize_value(value);
}

// The ordered type keeps insertion order, so `kind` comes first and the fields follow as added.
// This function does not check the encoding; `to_json_text` does that before calling it.
nlohmann::ordered_json StoredCredential::serialize_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["kind"] = std::string(kind());
    std::visit(
        [&out](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            // An empty optional becomes an explicit null, so the three optional OAuth keys are
            // present in the JSON whether set or not.
            auto optional = [](const auto& v) -> nlohmann::ordered_json {
                if (v) return *v;
                return nullptr;
            };
            if constexpr (std::is_same_v<T, Basic>) {
                out["password"] = c.password;
            } else if constexpr (std::is_same_v<T, Browser>) {
                out["cookie"] = c.cookie;
                out["user_token"] = c.user_token;
            } else if constexpr (std::is_same_v<T, Bearer>) {
                out["access_token"] = c.access_token;
            } else {
                out["access_token"] = c.access_token;
                out["refresh_token"] = optional(c.refresh_token);
                out["expires_at"] = optional(c.expires_at);
                out["client_secret"] = optional(c.client_secret);
            }
        },
        value);
    return out;
}

std::expected<std::string, std::string> StoredCredential::to_json_text() const {
    // nlohmann would replace the bad bytes silently, which would alter the secret.
    if (!all_valid_utf8(*this)) return std::unexpected("a credential text is not valid UTF-8");
    return serialize_json().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The table header has to be written first, since TOML assigns the keys that follow to the latest
// header.
void StoredCredential::serialize_toml(TomlWriter& writer,
                                      std::span<const std::string_view> path) const {
    writer.table(path);
    writer.string("kind", kind());
    std::visit(
        [&writer](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, Basic>) {
                writer.string("password", c.password);
            } else if constexpr (std::is_same_v<T, Browser>) {
                writer.string("cookie", c.cookie);
                writer.string("user_token", c.user_token);
            } else if constexpr (std::is_same_v<T, Bearer>) {
                writer.string("access_token", c.access_token);
            } else {
                writer.string("access_token", c.access_token);
                // TOML has no null, so an empty optional is left out altogether. That reads back
                // the same, because these fields are not required in `kOAuthFields`.
                if (c.refresh_token) writer.string("refresh_token", *c.refresh_token);
                if (c.expires_at) writer.integer("expires_at", *c.expires_at);
                if (c.client_secret) writer.string("client_secret", *c.client_secret);
            }
        },
        value);
}

}  // namespace korvane::config
