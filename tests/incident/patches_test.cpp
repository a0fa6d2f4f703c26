/*
 * Exercises the functions that turn command input into the JSON body of an incident update. They
 * return either their result or an invalid-input error, and the tests compare whole errors, so the
 * exact wording matters. The resolution patch builds on the text checks and also looks its code
 * and state up in table metadata. Where several inputs are bad at once, the tests fix which
 * message wins.
 */
#include "incident/patches.hpp"

#include <gtest/gtest.h>

#include "incident/incident_metadata.hpp"

namespace korvane::incident {
namespace {

using nlohmann::json;
using testing::incident_metadata;
using testing::stock_metadata;

CliError invalid(std::string text) { return CliError::invalid_input(std::move(text)); }

TEST(WorkNotePatch, SendsTheTextAsGiven) {
    EXPECT_EQ(work_note_patch("  checked the printer\n"),
              json({{"work_notes", "  checked the printer\n"}}));
    // Blank covers Unicode white space too: U+2003 is an em space and U+0085 a next-line control,
    // both outside ASCII.
    for (std::string_view blank : {"", " \n\t", "\u2003\u0085"})
        EXPECT_EQ(work_note_patch(blank), fail(invalid("work note cannot be empty")));
}

TEST(RequireAssignmentTarget, NeedsOneNonBlankReference) {
    using Opt = std::optional<std::string_view>;
    const auto missing = fail(invalid("provide an assignee, assignment group, or both"));
    // A blank reference counts as missing but does not spoil the other one: " " with "Network"
    // passes, while " " alone fails.
    const std::tuple<Opt, Opt, bool> rows[] = {
        {"beth", std::nullopt, true}, {std::nullopt, "Network", true},     {"@me", "Network", true},
        {" ", "Network", true},       {std::nullopt, std::nullopt, false}, {"", " \t", false},
        {" ", std::nullopt, false},
    };
    for (const auto& [assignee, group, ok] : rows) {
        auto got = require_assignment_target(assignee, group);
        EXPECT_EQ(got.has_value(), ok);
        if (!ok) {
            EXPECT_EQ(got, missing);
        }
    }
}

TEST(RequireResolutionText, ChecksNotesBeforeCode) {
    EXPECT_TRUE(require_resolution_text("Solved", "done"));
    EXPECT_EQ(require_resolution_text(" ", "done"),
              fail(invalid("resolution code cannot be empty")));
    EXPECT_EQ(require_resolution_text("Solved", "\n"),
              fail(invalid("resolution notes cannot be empty")));
    EXPECT_EQ(require_resolution_text("", ""), fail(invalid("resolution notes cannot be empty")));
}

TEST(ResolutionPatch, MatchesStateAndCodeAndKeepsNotes) {
    // The code is trimmed and matched without regard to case, then sent in its configured
    // spelling; the notes keep their spaces and newline.
    EXPECT_EQ(
        resolution_patch(stock_metadata(), " solved (work around) ", "  rebooted\n", std::nullopt),
        json({{"close_code", "Solved (Work Around)"},
              {"close_notes", "  rebooted\n"},
              {"state", "6"}}));
    // With no choices to match against, the code is only trimmed and the state is passed on as
    // typed.
    EXPECT_EQ(resolution_patch(incident_metadata({}), " Fixed ", "n", "Done"),
              json({{"close_code", "Fixed"}, {"close_notes", "n"}, {"state", "Done"}}));
    EXPECT_EQ(resolution_patch(stock_metadata(), "Solved (Permanently)", "n", "closed"),
              json({{"close_code", "Solved (Permanently)"}, {"close_notes", "n"}, {"state", "7"}}));
}

TEST(ResolutionPatch, StopsAtTheFirstFailingStep) {
    // Each row below mends the fault the row before it reported, so the messages give the order:
    // notes, blank code, blank state, state lookup, code lookup. That is why "nope" goes
    // unreported until the state "new" matches.
    const auto no_resolved = incident_metadata({{"1", "New"}}, {{"ok", "OK"}});
    struct Row {
        metadata::TableMetadata metadata;
        std::string_view code, notes;
        std::optional<std::string_view> state;
        std::string want;
    };
    const Row rows[] = {
        {no_resolved, " ", " ", " ", "resolution notes cannot be empty"},
        {no_resolved, " ", "n", " ", "resolution code cannot be empty"},
        {no_resolved, "nope", "n", " ", "resolution state cannot be empty"},
        {no_resolved, "nope", "n", std::nullopt,
         "the incident metadata has no Resolved state; supply its configured label or value "
         "with --state"},
        {no_resolved, "nope", "n", "new",
         "unknown resolution code 'nope'; configured choices: OK (ok). Rerun with --refresh if "
         "the instance configuration changed"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(resolution_patch(row.metadata, row.code, row.notes, row.state),
                  fail(invalid(row.want)))
            << row.want;
}

}  // namespace
}  // namespace korvane::incident
