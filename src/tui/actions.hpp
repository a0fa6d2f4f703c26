#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "incident/actions.hpp"
#include "metadata/table_metadata.hpp"

// The guarded incident actions of the workspace as data: which action, on which incident, what
// the user typed, and the exact update that a review shows before anything is written.

namespace korvane::tui::actions {

/// The three actions, in the order the chooser lists them.
enum class ActionKind : std::uint8_t { WorkNote, Assign, Resolve };

/// The return tab of an action opened from the ledger rather than the sheet.
inline constexpr std::uint8_t kFromLedger = 255;

/// "ADD WORK NOTE", "ASSIGN" or "RESOLVE".
std::string_view action_title(ActionKind kind);
/// The title in ASCII lower case: "add work note", "assign", "resolve".
std::string lowercase_title(ActionKind kind);
/// The kind of chooser item 0, 1 or 2 (anything larger counts as the last).
ActionKind kind_at(std::uint8_t index);

/// The incident an action works on, fixed when the chooser opens.
struct IncidentTarget {
    std::string sys_id;
    std::string title;
    /// The workspace tab (0 to 3) when opened from the sheet, else `kFromLedger`.
    std::uint8_t return_tab = kFromLedger;

    [[nodiscard]] bool from_sheet() const { return return_tab != kFromLedger; }
    friend bool operator==(const IncidentTarget&, const IncidentTarget&) = default;
};

/// Which input of an action form a field is, wherever the form places it.
enum class FieldKey : std::uint8_t {
    WorkNote,
    Assignee,
    AssignmentGroup,
    ResolutionCode,
    ResolutionNotes,
};

/// One input of an action form.
struct FormField {
    FieldKey key = FieldKey::WorkNote;
    std::string value;
    std::string_view label;
    std::string_view hint;
    bool multi_line = false;

    friend bool operator==(const FormField&, const FormField&) = default;
};

/// What the user fills in for one action.
struct ActionForm {
    IncidentTarget target;
    std::vector<FormField> fields;
    std::size_t field_index = 0;
    ActionKind kind = ActionKind::WorkNote;

    /// The value of the field `key`; empty when the form has none.
    [[nodiscard]] std::string_view value(FieldKey key) const;
    /// The copy that the review is prepared from.
    [[nodiscard]] ActionForm to_review_request() const { return *this; }
    friend bool operator==(const ActionForm&, const ActionForm&) = default;
};

/// A new, empty form for the action on the target: one multi-line WORK NOTE; ASSIGNEE and
/// ASSIGNMENT GROUP; RESOLUTION CODE and multi-line RESOLUTION NOTES.
ActionForm new_action_form(ActionKind kind, IncidentTarget target);

/// One line of a review: what changes and to what.
struct ReviewRow {
    std::string label;
    std::string value;

    friend bool operator==(const ReviewRow&, const ReviewRow&) = default;
};

/// The review of a work note: the note as the patch sends it.
std::vector<ReviewRow> work_note_rows(const nlohmann::json& patch);
/// The review of an assignment: ASSIGNEE and / or ASSIGNMENT GROUP, each the title of the
/// record found.
std::vector<ReviewRow> assignment_rows(const incident::AssignmentPlan& plan);
/// The review of a resolution: STATE and RESOLUTION CODE by their configured labels (else their
/// values), and the RESOLUTION NOTES.
std::vector<ReviewRow> resolution_rows(const incident::ResolutionPlan& plan,
                                       const metadata::TableMetadata& metadata);

/// A prepared update waiting for the user's confirmation. It keeps the form's fields and
/// position so that going back restores the form as it was.
struct ReviewState {
    IncidentTarget target;
    ActionKind kind = ActionKind::WorkNote;
    std::vector<FormField> fields;
    std::size_t field_index = 0;
    /// The exact body of the write (members in name order).
    nlohmann::json update = nlohmann::json::object();
    std::vector<ReviewRow> rows;

    /// The form this review was prepared from.
    [[nodiscard]] ActionForm form() const { return {target, fields, field_index, kind}; }
    friend bool operator==(const ReviewState&, const ReviewState&) = default;
};

/// "Added a work note to {title}.", "Assigned {title}." or "Resolved {title}.".
std::string success_message(ActionKind kind, std::string_view title);

}  // namespace korvane::tui::actions
