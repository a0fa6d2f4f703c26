#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How incident field values are compared: the edit workflow and the watch both reduce a field to
// the value that identifies it, so that a display text that changes on its own (a renamed user,
// a relabelled choice) never counts as a change.

namespace korvane::incident {

/// The value a comparison sees: a non-object as it is; an object's `value` member when it has
/// one; else its `display_value` member; else the whole object.
nlohmann::json comparable_value(const nlohmann::json& value);

/// Strict JSON equality: the same type and the same content. A text never equals a number, an
/// integer never equals a floating-point number (integers compare by value whatever their
/// signedness), objects compare member by member and arrays element by element.
bool strict_equal(const nlohmann::json& a, const nlohmann::json& b);

/// One changed field between two reads of a record. `before` is null when the earlier read
/// lacked the field.
struct FieldChange {
    std::string field;
    nlohmann::json before;
    nlohmann::json after;

    friend bool operator==(const FieldChange&, const FieldChange&) = default;
};

/// The change as `{"after", "before", "field"}`.
void to_json(nlohmann::json& out, const FieldChange& change);

/// The change of `field` from the previous record (any JSON value; a non-object lacks every
/// field) to `current_value`, compared as comparable values; none when they are equal.
std::optional<FieldChange> field_change(const nlohmann::json& previous, std::string_view field,
                                        const nlohmann::json& current_value);

/// Every field of `current` (in name order) whose comparable value differs from the previous
/// record's. Fields that only the previous record has are not reported; a current record that
/// is not an object gives no changes.
std::vector<FieldChange> field_changes(const nlohmann::json& previous,
                                       const nlohmann::json& current);

/// True when the edited value of `field` must be sent: the current record lacks the field, or
/// its comparable value differs from `edited`.
bool keep_changed_field(const nlohmann::json& current_record, std::string_view field,
                        const nlohmann::json& edited);

/// The patch of the edits (a JSON object) that differ from the current record; an empty object
/// when the edit changes nothing.
nlohmann::json changed_fields(const nlohmann::json& edits, const nlohmann::json& current_record);

}  // namespace korvane::incident
