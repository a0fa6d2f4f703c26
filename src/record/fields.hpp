#pragma once

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/cli_error.hpp"

// The field arguments of a create or update, field lists, and the sys_id of a returned record.

namespace korvane::record {

/// Reads all of standard input as UTF-8 text; the error is the reason as text.
using StdinReader = std::function<std::expected<std::string, std::string>()>;

/// Reads `input_fd` (the run's standard input, `Streams::input_fd()`) to its end, at most
/// `util::kMaxInputTextBytes`. Fails with the system's error text, "input is larger than 16 MiB",
/// or "stream did not contain valid UTF-8" when the bytes are not UTF-8.
std::expected<std::string, std::string> read_stdin_text(int input_fd);

/// The reader of the run's standard input `input_fd` through `read_stdin_text`.
StdinReader stdin_reader(int input_fd);

/// The field map of `--data` (a JSON object text; "-" reads it through `read_stdin`) and the
/// `name=value` arguments in order, a later name replacing an earlier one. A value is stored as
/// JSON when it is one JSON value, else as the text unchanged.
/// Errors: Unexpected "failed to read stdin: {}"; InvalidInput "invalid JSON in --data: {}" (the
/// reader's text, naming line and column), "--data must be a JSON object", "field must use
/// name=value syntax, got '{}'" and "invalid field name '{}'".
Result<nlohmann::json> parse_field_args(std::optional<std::string_view> data,
                                        std::span<const std::string> args,
                                        const StdinReader& read_stdin);

/// The comma-separated names, each trimmed of Unicode white space, empty ones dropped
/// (duplicates kept); none for no text.
std::optional<std::vector<std::string>> parse_field_list(std::optional<std::string_view> text);

/// The record's `sys_id` as `field::record_sys_id` reads it: a text member, or a reference
/// object's `value` (else `display_value`) text. Unexpected "Korvane response omitted sys_id"
/// otherwise.
Result<std::string> record_sys_id(const nlohmann::json& record);

/// A member read as text, one level deep: a string as it is, a boolean "true"/"false", a number
/// its JSON text, an object its `display_value` string (even an empty one), else its `value`
/// string. None for an absent member, null, an array, or an object with neither string.
std::optional<std::string> field_display_text(const nlohmann::json& record, std::string_view key);

}  // namespace korvane::record
