#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace korvane::format {

/// The value as one YAML document (indentation step 2, mapping keys in the JSON object's order)
/// that any YAML 1.1 or 1.2 reader reads back to the same JSON value. Ends with a line feed.
std::string to_yaml(const nlohmann::json& value);

/// The lines that `to_yaml` writes for one element of a non-empty sequence held by a top-level
/// mapping key, such as a record under `result` in a list envelope: "  - " and the element, its
/// further lines indented under it. Ends with a line feed.
std::string to_yaml_list_item(const nlohmann::json& item);

}  // namespace korvane::format
