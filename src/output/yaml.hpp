#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace korvane::output {

/// The value as one YAML document (indentation step 2, mapping keys in the JSON object's order)
/// that any YAML 1.1 or 1.2 reader reads back to the same JSON value. Ends with a line feed.
std::string to_yaml(const nlohmann::json& value);

}  // namespace korvane::output
