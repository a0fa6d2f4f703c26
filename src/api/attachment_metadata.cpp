/*
 * Decodes one attachment's description from JSON and writes it back, both driven by one table that
 * pairs a member's name with a pointer to the field that holds it. An object is read by name and
 * an array by position; both forms run the same checks on texts and stop at the first problem,
 * whose text is the result. The table's order therefore decides the array positions and which of
 * several errors is reported.
 */
#include "api/attachment_metadata.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "util/cli_error.hpp"

namespace korvane::api {

namespace {

using Field = std::optional<std::string> AttachmentMetadata::*;

// The eight optional fields, in declared order after `sys_id`.
constexpr std::array<std::pair<std::string_view, Field>, 8> kOptionalFields = {{
    {"file_name", &AttachmentMetadata::file_name},
    {"content_type", &AttachmentMetadata::content_type},
    {"size_bytes", &AttachmentMetadata::size_bytes},
    {"table_name", &AttachmentMetadata::table_name},
    {"table_sys_id", &AttachmentMetadata::table_sys_id},
    {"download_link", &AttachmentMetadata::download_link},
    {"sys_created_by", &AttachmentMetadata::sys_created_by},
    {"sys_created_on", &AttachmentMetadata::sys_created_on},
}};

// A 5 where a text belongs gives "invalid type: integer `5`, expected a string".
std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json_kind(value), expected);
}

// Null becomes an absent text, while an empty string stays a present one.
std::expected<std::optional<std::string>, std::string> optional_text(const nlohmann::json& value) {
    if (value.is_null()) return std::nullopt;
    if (value.is_string()) return value.get<std::string>();
    return std::unexpected(invalid_type(value, "a string"));
}

}  // namespace

std::string describe_json_kind(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case nlohmann::json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        // The JSON parser stores non-negative integers as unsigned, so values above the signed
        // 64-bit maximum print correctly here.
        case nlohmann::json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float:
            return fmt::format("floating point `{}`", value.get<double>());
        case nlohmann::json::value_t::string:
            // `dump` adds the quotes and escapes. Its default handler throws on invalid UTF-8;
            // `replace` keeps the error text obtainable for such strings too.
            return fmt::format(
                "string {}", value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        case nlohmann::json::value_t::array:
            return "sequence";
        case nlohmann::json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

std::expected<AttachmentMetadata, std::string> AttachmentMetadata::from_json(
    const nlohmann::json& value, std::span<const std::string> duplicates) {
    AttachmentMetadata meta;
    if (value.is_object()) {
        auto duplicated = [&](std::string_view name) {
            return std::find(duplicates.begin(), duplicates.end(), name) != duplicates.end();
        };
        // Duplicates are refused before a value is looked at, since `value` no longer shows them.
        // With several, the first in table order is named, not the first in the input.
        if (duplicated("sys_id")) return std::unexpected("duplicate field `sys_id`");
        for (const auto& [name, field] : kOptionalFields) {
            if (duplicated(name)) return std::unexpected(fmt::format("duplicate field `{}`", name));
        }
        const auto sys_id = value.find("sys_id");
        if (sys_id != value.end()) {
            if (!sys_id->is_string()) return std::unexpected(invalid_type(*sys_id, "a string"));
            meta.sys_id = sys_id->get<std::string>();
        }
        for (const auto& [name, field] : kOptionalFields) {
            const auto member = value.find(name);
            if (member == value.end()) continue;
            meta.*field = TRY(optional_text(*member));
        }
        // Checked only after the optional members, so an object without `sys_id` whose `file_name`
        // is a number reports the wrong type, not the missing field.
        if (sys_id == value.end()) return std::unexpected("missing field `sys_id`");
        return meta;
    }
    if (value.is_array()) {
        const std::size_t n = value.size();
        // One for `sys_id` plus the table's eight. The 9 in the message is fixed text and must
        // follow the table's size.
        if (n != 1 + kOptionalFields.size()) {
            return std::unexpected(
                fmt::format("invalid length {}, expected {} with 9 elements", n, expecting()));
        }
        if (!value[0].is_string()) return std::unexpected(invalid_type(value[0], "a string"));
        meta.sys_id = value[0].get<std::string>();
        for (std::size_t i = 0; i < kOptionalFields.size(); ++i) {
            // Element 0 is `sys_id`, so table entry i sits at i + 1: `content_type`, entry 1, is
            // read from element 2.
            auto text = TRY(optional_text(value[i + 1]));
            meta.*(kOptionalFields[i].second) = std::move(text);
        }
        return meta;
    }
    return std::unexpected(invalid_type(value, expecting()));
}

nlohmann::json AttachmentMetadata::serialize_value() const {
    nlohmann::json out = nlohmann::json::object();
    out["sys_id"] = sys_id;
    for (const auto& [name, field] : kOptionalFields) {
        const auto& text = this->*field;
        // An absent text is written as null, which `from_json` reads back as absent.
        out[std::string(name)] = text ? nlohmann::json(*text) : nlohmann::json(nullptr);
    }
    return out;
}

}  // namespace korvane::api
