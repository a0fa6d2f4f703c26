#pragma once

#include <string>
#include <string_view>

namespace korvane::format {

/// Appends one CSV field: the text itself, or quoted when it holds ',', '"', CR or LF, with each
/// inner quote doubled.
void append_csv_field(std::string& out, std::string_view field);

}  // namespace korvane::format
