#include "tui/actions.hpp"

#include <fmt/format.h>

#include <utility>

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
    return "";
}

std::string lowercase_title(ActionKind kind) {
    std::string text(action_title(kind));
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

ActionKind kind_at(std::uint8_t index) {
    if (index == 0) return ActionKind::WorkNote;
    if (index == 1) return ActionKind::Assign;
    return ActionKind::Resolve;
}

ActionForm new_action_form(ActionKind kind, IncidentTarget target) {
    ActionForm form{std::move(target), {}, 0, kind};
    switch (kind) {
        case ActionKind::WorkNote:
            form.fields = {{"", "WORK NOTE", "Required; Shift-Enter inserts a line break", true}};
            break;
        case ActionKind::Assign:
            form.fields = {
                {"", "ASSIGNEE", "User name, email, display name, @me, or sys_id; optional", false},
                {"", "ASSIGNMENT GROUP", "Exact group name or sys_id; optional", false}};
            break;
        case ActionKind::Resolve:
            form.fields = {
                {"", "RESOLUTION CODE", "Configured label or raw value", false},
                {"", "RESOLUTION NOTES", "Required; Shift-Enter inserts a line break", true}};
            break;
    }
    return form;
}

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
