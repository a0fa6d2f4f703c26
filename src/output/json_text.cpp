/*
 * Dumps JSON, replacing invalid UTF-8 instead of throwing, then escapes controls the dump leaves
 * raw.
 */
#include "output/json_text.hpp"

namespace korvane::output {

std::string json_text(const nlohmann::json& value, int indent) {
    std::string text = value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
    escape_del_and_c1(text);
    return text;
}

}  // namespace korvane::output
