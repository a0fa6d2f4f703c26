/*
 * Turns one incident action into data: the chooser's index picks a kind, the kind decides which
 * empty fields a form gets, and the plan or patch made from the filled form becomes the label and
 * value rows of a review. The functions keep no state and write nothing to the platform; what they
 * return is for the caller to show. Field order and index order matter here, because the key
 * handling steps through them by position.
 */
#include "tui/actions.hpp"

#include <fmt/format.h>

#include <utility>

#include "output/record_view.hpp"
#include "util/text.hpp"

namespace korvane::tui::actions {

std::string_view action_title(ActionKind kind) {
    switch (kind) {
        case ActionKind::WorkNote:
            return "ADD WORK NOTE";
        case ActionKind::Assign:
            return "ASSIGN";
        case ActionKind::Resolve:
            return "RESOLVE";
    }
    // Reached only by a value outside the enumerators; leaving out a default lets the compiler
    // warn when a new kind has no title.
    return "";
}

std::string lowercase_title(ActionKind kind) { return util::ascii_lower(action_title(kind)); }

ActionKind kind_at(std::uint8_t index) {
    if (index == 0) return ActionKind::WorkNote;
    if (index == 1) return ActionKind::Assign;
    return ActionKind::Resolve;
}

// The view points into the form's own string, so it must not be used after that field changes or
// the form is gone. A missing field and a blank one look the same to the caller.
std::string_view ActionForm::value(FieldKey key) const {
    for (const FormField& field : fields) {
        if (field.key == key) return field.value;
    }
    return {};
}

ActionForm new_action_form(ActionKind kind, IncidentTarget target) {
    // The initialisers follow the member order of ActionForm: target, fields, field_index, kind.
    // Reordering the members means reordering them here too.
    ActionForm form{std::move(target), {}, 0, kind};
    switch (kind) {
        case ActionKind::WorkNote:
            form.fields = {{FieldKey::WorkNote, "", "WORK NOTE",
                            "Required; Shift-Enter inserts a line break", true}};
            break;
        case ActionKind::Assign:
            form.fields = {{FieldKey::Assignee, "", "ASSIGNEE",
                            "User name, email, display name, @me, or sys_id; optional", false},
                           {FieldKey::AssignmentGroup, "", "ASSIGNMENT GROUP",
                            "Exact group name or sys_id; optional", false}};
            break;
        case ActionKind::Resolve:
            // The notes come last because Enter moves on field by field and asks for the review
            // only from the last one.
            form.fields = {{FieldKey::ResolutionCode, "", "RESOLUTION CODE",
                            "Configured label or raw value", false},
                           {FieldKey::ResolutionNotes, "", "RESOLUTION NOTES",
                            "Required; Shift-Enter inserts a line break", true}};
            break;
    }
    return form;
}

std::vector<ReviewRow> work_note_rows(const nlohmann::json& patch) {
    // A patch without the member gives an empty note; a member that is not a string makes the JSON
    // library throw.
    return {{"WORK NOTE", patch.value("work_notes", "")}};
}

std::vector<ReviewRow> assignment_rows(const incident::AssignmentPlan& plan) {
    std::vector<ReviewRow> rows;
    // Only the parts the plan holds get a row, so a plan with neither gives an empty list.
    if (plan.user) rows.push_back({"ASSIGNEE", output::record_title(*plan.user)});
    if (plan.group) rows.push_back({"ASSIGNMENT GROUP", output::record_title(*plan.group)});
    return rows;
}

std::vector<ReviewRow> resolution_rows(const incident::ResolutionPlan& plan,
                                       const metadata::TableMetadata& metadata) {
    auto label = [&metadata](std::string_view field, const std::string& value) {
        // A value with no configured label is shown raw, and the result is an own string, so the
        // row does not depend on the metadata.
        return std::string(metadata.choice_label(field, value).value_or(value));
    };
    return {{"STATE", label("state", plan.resolved_state)},
            {"RESOLUTION CODE", label("close_code", plan.resolved_code)},
            {"RESOLUTION NOTES", plan.notes}};
}

// The title is passed as an argument, not as part of the format, so braces in it are printed as
// they are.
std::string success_message(ActionKind kind, std::string_view title) {
    switch (kind) {
        case ActionKind::WorkNote:
            return fmt::format("Added a work note to {}.", title);
        case ActionKind::Assign:
            return fmt::format("Assigned {}.", title);
        case ActionKind::Resolve:
            return fmt::format("Resolved {}.", title);
    }
    return {};
}

}  // namespace korvane::tui::actions
