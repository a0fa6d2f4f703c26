#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace korvane::output {

/// The JSON text of a value for output: nlohmann's `dump(indent)` (invalid UTF-8 replaced by
/// U+FFFD), with DEL and the C1 controls (U+0080 to U+009F) escaped as `\u007f` ... `\u009f`
/// besides the C0 controls that JSON itself escapes, so that no control character reaches a
/// terminal raw. The text reads back to the same value.
std::string json_text(const nlohmann::json& value, int indent = -1);

}  // namespace korvane::output
