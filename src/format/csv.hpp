#pragma once

#include <string>
#include <string_view>

namespace korvane::format {

/// Appends one CSV field: the text itself, or quoted when it holds ',', '"', CR or LF, with each
/// inner quote doubled.
void append_csv_field(std::string& out, std::string_view field);

/// Whether a field is written quoted: it holds ',', '"', CR or LF.
bool csv_needs_quotes(std::string_view field);
/// Appends a field in its quoted form, each inner quote doubled.
void append_quoted_csv_field(std::string& out, std::string_view field);

}  // namespace korvane::format
