#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvane::api {

/// What the platform says about one attachment. Absent texts were null or missing.
struct AttachmentMetadata {
    std::string sys_id;
    std::optional<std::string> file_name;
    std::optional<std::string> content_type;
    /// The size in bytes as the decimal text the platform sends.
    std::optional<std::string> size_bytes;
    std::optional<std::string> table_name;
    std::optional<std::string> table_sys_id;
    std::optional<std::string> download_link;
    std::optional<std::string> sys_created_by;
    std::optional<std::string> sys_created_on;

    /// The expected-type text of the whole value in decoding errors.
    static constexpr std::string_view expecting() { return "struct AttachmentMetadata"; }

    /// Reads an object (members by exact name, others skipped; `sys_id` a required string, the
    /// other eight strings or null) or an array of exactly nine values in field order.
    /// `duplicates` are member names that the object held more than once (the JSON reader
    /// keeps only one value): a known one is refused. The error is the decoding error's text
    /// ("missing field `sys_id`", "duplicate field `file_name`", "invalid type: ...").
    static std::expected<AttachmentMetadata, std::string> from_json(
        const nlohmann::json& value, std::span<const std::string> duplicates = {});

    /// An object with all nine members, null for the absent ones (printed in name order).
    [[nodiscard]] nlohmann::json serialize_value() const;

    friend bool operator==(const AttachmentMetadata&, const AttachmentMetadata&) = default;
};

/// The decoding errors' description of a JSON value: "null", "boolean `true`", "integer `5`",
/// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json_kind(const nlohmann::json& value);

}  // namespace korvane::api
