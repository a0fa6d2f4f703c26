#pragma once

#include <string_view>

// Which fields hold secrets: their values are shown as "[REDACTED]" wherever a record is drawn
// for a person (the printed tables and the workspace) and left out of the workspace's search.

namespace korvane::output {

/// The text shown in place of the value of a secret-looking field.
inline constexpr std::string_view kRedacted = "[REDACTED]";

/// Whether the value of a field with this name must be redacted.
bool is_sensitive_key(std::string_view name);
/// Whether one of the "_"-separated segments of an already normalised (ASCII lower-case, "_"
/// for spaces and "-") name is a secret word.
bool has_sensitive_segment(std::string_view normalised);

}  // namespace korvane::output
