#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "output/redaction.hpp"

// What a record means to a person, shared by the printers and the terminal UI: headings,
// titles, and field texts with secrets redacted (which columns a list shows is
// `record_list_columns.hpp`). None of them
// fails, reads the environment or keeps state.
//
// A record is a JSON value as the Table API returns it: normally an object of fields whose values
// are plain JSON values or, with display values "all", reference objects with `display_value`
// and `value` members (read through `field/field.hpp`).

namespace korvane::output {

/// The display text of a value: a reference object's `display_value` (else its `value`);
/// null and blank text "—"; booleans "Yes"/"No"; other values compact JSON. Always
/// terminal-safe, with runs of white space collapsed to one space and no white space at either
/// end.
std::string display_text(const nlohmann::json& value);

/// "—" when the record has no such member, "[REDACTED]" when the name is secret-looking,
/// else the display text of the member.
std::string field_text(const nlohmann::json& record, std::string_view name);

/// The raw value of a member as text: a reference object's `value` (else its
/// `display_value`), a text unchanged, other values as compact JSON; none for null or absent.
/// Not terminal-safe: for copying and comparing, not for drawing.
std::optional<std::string> raw_field_text(const nlohmann::json& record, std::string_view name);

/// The field text with "%" appended, unless it is "—" or already ends in "%".
std::string percent_text(const nlohmann::json& record, std::string_view name);

/// Whether the member holds a true value: a boolean true, a whole number above zero written
/// without fraction or exponent, or the text "1", "yes" or "true" in any ASCII case. A
/// reference object is judged by its `value`.
bool field_is_true(const nlohmann::json& record, std::string_view name);

/// The first display text of `number`, `name`, `short_description`, `sys_id` that is not "—",
/// else "SELECTED RECORD".
std::string record_title(const nlohmann::json& record);

/// The sort key of a field: its rank (number first, sys_id last) and then its name.
std::pair<int, std::string_view> column_rank(std::string_view name);

/// Which labels `column_header` gives. The printed record tables list attachments too, and
/// label their columns short; the terminal UI names those fields by the general rule.
enum class HeaderLabels : std::uint8_t {
    /// "SYS ID", "ASSIGNEE", "UPDATED", "CREATED", "DESCRIPTION" for `sys_id`, `assigned_to`,
    /// `sys_updated_on`, `sys_created_on`, `short_description`.
    Workspace,
    /// Those, and "FILE", "TYPE", "CREATED BY" for `file_name`, `content_type`, `sys_created_by`.
    PrintedTable,
};

/// The heading of a field's column (terminal-safe): the label of `labels` for the name, else the
/// name with every "_" as a space, upper-cased by the full Unicode mapping.
std::string column_header(std::string_view name, HeaderLabels labels = HeaderLabels::Workspace);

}  // namespace korvane::output
