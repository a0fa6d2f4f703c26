/*
 * Makes cell text in two steps: `cell_value` sorts a JSON value into a kind, and `cell_text` turns
 * the kind into what is shown. `cell_view` chains them without copying, so its result lives no
 * longer than the value and the `storage` passed in.
 */
#include "output/cell_text.hpp"

#include "field/field.hpp"
#include "format/json_number.hpp"
#include "util/text.hpp"

namespace korvane::output {

using nlohmann::json;

std::string compact_json(const json& value) {
    try {
        return format::compact_dump(value);
    } catch (const json::exception&) {
        return "?";
    }
}

std::string cell_text(const json& value) {
    std::string storage;
    // Copied before `storage` goes out of scope, since the view may point into it.
    return std::string(cell_view(value, storage));
}

std::string_view cell_text(const CellValue& value) {
    switch (value.kind) {
        case CellValue::Kind::Null:
            return kEmptyValue;
        case CellValue::Kind::True:
            return "Yes";
        case CellValue::Kind::False:
            return "No";
        case CellValue::Kind::Text:
            // Blankness is tested for strings alone; compact JSON is shown as it is.
            return util::is_blank(value.text) ? kEmptyValue : value.text;
        case CellValue::Kind::Json:
            return value.text;
    }
    return kEmptyValue;
}

CellValue cell_value(const json& value, std::string& storage) {
    if (value.is_null()) return {CellValue::Kind::Null, {}};
    if (value.is_boolean())
        return {value.get<bool>() ? CellValue::Kind::True : CellValue::Kind::False, {}};
    if (auto text = field::text(value, field::Prefer::Display))
        return {CellValue::Kind::Text, *text};
    // Numbers, arrays and objects without a text to show end up here. Reusing `storage` for the
    // next value invalidates the view returned for this one.
    storage = compact_json(value);
    return {CellValue::Kind::Json, storage};
}

std::string_view cell_view(const json& value, std::string& storage) {
    return cell_text(cell_value(value, storage));
}

}  // namespace korvane::output
