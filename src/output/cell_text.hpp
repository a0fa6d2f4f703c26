#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "output/cell_value.hpp"

// The text a value shows in a human table's cell, one rule for a decoded value and for a value
// that the raw page reader describes from a page's bytes.

namespace korvane::output {

/// "—": the text of a missing or empty value.
inline constexpr std::string_view kEmptyValue = "\u2014";

/// The value's compact JSON (`format::compact_dump`) for a person to read: "?" for a value that
/// cannot be written.
std::string compact_json(const nlohmann::json& value);

/// The text a value shows in a table cell: "—" for null and blank text, "Yes"/"No",
/// numbers as JSON, a reference object's `display_value` (else `value`) text, other
/// objects and arrays as compact JSON. Not yet terminal-safe: the renderer makes it so.
std::string cell_text(const nlohmann::json& value);

/// The one rule behind every cell text (`cell_text` of a decoded value, and the cells that the
/// raw page reader describes): "—" for null and for a text of nothing but White_Space,
/// "Yes"/"No", else the value's text. A view of `value.text` or of a constant.
std::string_view cell_text(const CellValue& value);

/// A decoded value as a cell takes it (see `CellValue`); compact JSON made for it is kept in
/// `storage`, which the result then views, and a text is viewed in `value` itself.
CellValue cell_value(const nlohmann::json& value, std::string& storage);

/// `cell_text` of a decoded value without a copy of a text that it can point into; a text made
/// for it is kept in `storage`.
std::string_view cell_view(const nlohmann::json& value, std::string& storage);

}  // namespace korvane::output
