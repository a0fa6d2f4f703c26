#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace korvane::format {

/// The value as one YAML document (indentation step 2, mapping keys in the JSON object's order)
/// that any YAML 1.1 or 1.2 reader reads back to the same JSON value. Ends with a line feed.
std::string to_yaml(const nlohmann::json& value);

/// The lines that `to_yaml` writes for one element of a non-empty sequence held by a top-level
/// mapping key, such as a record under `result` in a list envelope: "  - " and the element, its
/// further lines indented under it. Ends with a line feed.
std::string to_yaml_list_item(const nlohmann::json& item);

/// The longest key, as written, that `to_yaml` writes as a simple key `key: value`; a longer one
/// takes the explicit form `? key` and `: value` on the next line, because not every reader
/// accepts long simple keys (PyYAML stops at 1024 characters).
inline constexpr std::size_t kYamlMaxSimpleKey = 512;

/// How `to_yaml` writes a string, as a scalar or as a mapping key.
enum class YamlString : std::uint8_t {
    /// As it is, unquoted.
    Plain,
    /// Between double quotes, every byte as it is.
    Quoted,
    /// Between double quotes, with escapes (invalid UTF-8 replaced).
    Escaped,
};

/// The form that `append_yaml_string` gives `text`.
YamlString yaml_string_form(std::string_view text);

/// Appends `text` as `to_yaml` writes a string scalar or a mapping key: plain where every YAML
/// 1.1 and 1.2 reader reads it back as that string, else double-quoted.
void append_yaml_string(std::string& out, std::string_view text);

}  // namespace korvane::format
