/*
 * Checks that action forms are read by field key and that review rows show what a plan holds.
 * Plans and records are built by hand, so the tests need no server. Row comparisons cover titles,
 * texts and order at once.
 */
#include "tui/actions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "incident/incident_metadata.hpp"

// The action forms read by field, and the review rows drawn from a prepared plan.

namespace korvane::tui::actions {
namespace {

using nlohmann::json;

// Builds a field that carries both a display text and a raw value, the shape of the user and group
// records below.
json pair(const std::string& value, const std::string& display) {
    return json{{"display_value", display}, {"value", value}};
}

TEST(ActionForm, ReadsAFieldByItsKeyWhereverTheFormPlacesIt) {
    ActionForm form = new_action_form(ActionKind::Resolve, {});
    // Filling by index relies on the resolve form starting with the code, then the notes; the
    // reads below go by key.
    form.fields[0].value = "Fixed";
    form.fields[1].value = "Replaced the toner";
    EXPECT_EQ(form.value(FieldKey::ResolutionCode), "Fixed");
    EXPECT_EQ(form.value(FieldKey::ResolutionNotes), "Replaced the toner");

    // After the reversal the notes sit at index 0 and the code at index 1, so a lookup by position
    // would return them swapped.
    std::reverse(form.fields.begin(), form.fields.end());
    EXPECT_EQ(form.value(FieldKey::ResolutionCode), "Fixed");
    EXPECT_EQ(form.value(FieldKey::ResolutionNotes), "Replaced the toner");
    EXPECT_EQ(form.value(FieldKey::Assignee), "") << "a field the form does not have";

    // Each form holds exactly the keys of its action, once each.
    const std::vector<std::pair<ActionKind, std::vector<FieldKey>>> layouts = {
        {ActionKind::WorkNote, {FieldKey::WorkNote}},
        {ActionKind::Assign, {FieldKey::Assignee, FieldKey::AssignmentGroup}},
        {ActionKind::Resolve, {FieldKey::ResolutionCode, FieldKey::ResolutionNotes}},
    };
    // Comparing whole vectors also fixes the order: a missing, extra, repeated or moved field
    // fails, and the action's title tells which form it was.
    for (const auto& [kind, keys] : layouts) {
        std::vector<FieldKey> got;
        for (const FormField& field : new_action_form(kind, {}).fields) got.push_back(field.key);
        EXPECT_EQ(got, keys) << action_title(kind);
    }
}

TEST(ReviewRows, ShowWhatThePlanFound) {
    const json user{{"sys_id", pair("a1", "a1")},
                    {"user_name", pair("bruno.castro", "bruno.castro")},
                    {"name", pair("Bruno Castro", "Bruno Castro")}};
    const json group{{"sys_id", pair("b2", "b2")}, {"name", pair("Network", "Network")}};
    struct Case {
        const char* name;
        std::optional<json> user;
        std::optional<json> group;
        std::vector<ReviewRow> rows;
    };
    // A part the plan lacks gives no row at all, not an empty one; with both present the assignee
    // comes first.
    const std::vector<Case> cases = {
        {"user only", user, std::nullopt, {{"ASSIGNEE", "Bruno Castro"}}},
        {"group only", std::nullopt, group, {{"ASSIGNMENT GROUP", "Network"}}},
        {"both", user, group, {{"ASSIGNEE", "Bruno Castro"}, {"ASSIGNMENT GROUP", "Network"}}},
    };
    for (const Case& c : cases) {
        incident::AssignmentPlan plan;
        plan.user = c.user;
        plan.group = c.group;
        EXPECT_EQ(assignment_rows(plan), c.rows) << c.name;
    }

    // A note of several lines stays one row with its line break kept.
    EXPECT_EQ(work_note_rows(json{{"work_notes", "line one\nline two"}}),
              (std::vector<ReviewRow>{{"WORK NOTE", "line one\nline two"}}));

    incident::ResolutionPlan resolution;
    // The plan holds raw values, and the metadata supplies the labels: "6" becomes "Resolved" and
    // "solved_remote" becomes "Solved remotely". The spaces around the notes are there to show
    // that the text reaches the row untrimmed.
    resolution.resolved_state = "6";
    resolution.resolved_code = "solved_remote";
    resolution.notes = " Reset the session ";
    const auto labelled = incident::testing::incident_metadata(
        {{"2", "In Progress"}, {"6", "Resolved"}}, {{"solved_remote", "Solved remotely"}});
    EXPECT_EQ(resolution_rows(resolution, labelled),
              (std::vector<ReviewRow>{{"STATE", "Resolved"},
                                      {"RESOLUTION CODE", "Solved remotely"},
                                      {"RESOLUTION NOTES", " Reset the session "}}));
    // Values without a configured label are shown as they are sent.
    EXPECT_EQ(resolution_rows(resolution, incident::testing::incident_metadata({})),
              (std::vector<ReviewRow>{{"STATE", "6"},
                                      {"RESOLUTION CODE", "solved_remote"},
                                      {"RESOLUTION NOTES", " Reset the session "}}));
}

}  // namespace
}  // namespace korvane::tui::actions
