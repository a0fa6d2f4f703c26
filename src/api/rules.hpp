#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/cli_error.hpp"

// The input rules that every request checks before anything is sent, and the instance-URL rule.

namespace korvane::api::client {

/// The instance as an origin text: trimmed, trailing "/" removed, "https://" put in front of a
/// host name, and a bare name completed with the hosted-instance domain. The text keeps its
/// letter case and its port as written. InvalidInput "Korvane instance cannot be empty",
/// "invalid Korvane instance URL: {}" or "Korvane instance must be an HTTP(S) origin without
/// credentials, a path, query, or fragment".
Result<std::string> normalize_instance_url(std::string_view instance);

/// One or more ASCII letters, digits or "_"; else InvalidInput
/// "invalid table name '{}'; use letters, digits, and underscores".
Result<void> validate_table_name(std::string_view table);

/// Exactly 32 ASCII hexadecimal digits, either case; else InvalidInput
/// "invalid sys_id '{}'; expected 32 hexadecimal characters".
Result<void> validate_sys_id(std::string_view sys_id);

/// One or more ASCII letters, digits or "_"; else InvalidInput "invalid field name '{}'".
Result<void> validate_field_name(std::string_view field);

/// One or more ASCII letters, digits, "-", "." or "_"; else InvalidInput
/// "invalid record identifier '{}'".
Result<void> validate_record_identifier(std::string_view identifier);

/// A JSON object with at least one member; else InvalidInput
/// "at least one field must be supplied".
Result<void> require_fields(const nlohmann::json& fields);

/// True when the text passes `validate_sys_id`.
bool is_sys_id(std::string_view text);

}  // namespace korvane::api::client
