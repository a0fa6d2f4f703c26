/*
 * Tests which incidents may be resolved and which query the default view uses. check_resolvable
 * takes a record, the value that means Resolved and the table metadata, and either succeeds or
 * gives a conflict error naming the state; is_terminal_state supplies the label rule for closed
 * and canceled. The record's state may be a plain text or a pair of display text and value, and
 * most rows vary that form together with the configured labels.
 */
#include "incident/lifecycle.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "incident/incident_metadata.hpp"
#include "incident/view.hpp"

namespace korvane::incident {
namespace {

using nlohmann::json;
using testing::incident_metadata;
using testing::stock_metadata;

TEST(IsTerminalState, ClosedCancelledCanceledInAnyAsciiCase) {
    for (std::string_view label : {"Closed", "CLOSED", "cancelled", "Canceled"})
        EXPECT_TRUE(is_terminal_state(label)) << label;
    // The whole label must match: a trailing space, a longer label or the bare word "cancel" is
    // not terminal. Only the case is ignored.
    for (std::string_view label : {"", "Resolved", "Closed ", "Closed - Complete", "cancel"})
        EXPECT_FALSE(is_terminal_state(label)) << label;
}

TEST(CheckResolvable, RefusesResolvedAndTerminalIncidents) {
    const auto resolved = fail(CliError::conflict("incident is already resolved"));
    auto terminal = [](std::string_view what) {
        return fail(CliError::conflict(fmt::format(
            "incident is already {}; closed or canceled incidents cannot be resolved", what)));
    };
    // These labels contradict the stock ones on purpose: 3 and 42 are terminal by label alone, and
    // x is labelled Resolved while the rows using this metadata pass 6 as the Resolved value.
    const auto relabelled = incident_metadata(
        {{"3", "Canceled"}, {"4", "Awaiting"}, {"42", "closed"}, {"6", "Done"}, {"x", "Resolved"}});
    struct Row {
        const char* name;
        json record;
        std::string_view resolved_value;
        metadata::TableMetadata metadata;
        Result<void> want;
    };
    // The Resolved value is tested first, so a state of 60 shown as "Closed" is reported as
    // resolved. The values 7 and 8 are terminal under any label, even "Awaiting"; other values
    // depend on their text, where display text wins over the configured label. An empty display
    // text does not fall back to the label, hence "in a terminal state". A state that is missing,
    // empty or not a text does not block resolving.
    const Row rows[] = {
        {"open incident", json{{"state", "2"}}, "6", stock_metadata(), {}},
        {"no state member", json{{"number", "INC1"}}, "6", stock_metadata(), {}},
        {"state of another type", json{{"state", 7}}, "6", stock_metadata(), {}},
        {"pair without a text value",
         json{{"state", {{"display_value", "Closed"}}}},
         "6",
         stock_metadata(),
         {}},
        {"equal to the Resolved value", json{{"state", "6"}}, "6", incident_metadata({}), resolved},
        {"Resolved value, whatever its label",
         json{{"state", {{"display_value", "Closed"}, {"value", "60"}}}}, "60", stock_metadata(),
         resolved},
        {"display text resolved", json{{"state", {{"display_value", "RESOLVED"}, {"value", "9"}}}},
         "6", stock_metadata(), resolved},
        {"configured label resolved", json{{"state", "x"}}, "6", relabelled, resolved},
        {"closed pair", json{{"state", {{"display_value", "Closed"}, {"value", "7"}}}}, "6",
         stock_metadata(), terminal("Closed")},
        {"plain 7 without a label", json{{"state", "7"}}, "6", incident_metadata({}),
         terminal("in a terminal state")},
        {"plain 8 with its label", json{{"state", "8"}}, "6", stock_metadata(),
         terminal("Canceled")},
        {"7 relabelled as not terminal",
         json{{"state", {{"display_value", "Awaiting"}, {"value", "7"}}}}, "6", stock_metadata(),
         terminal("Awaiting")},
        {"7 with an empty display text", json{{"state", {{"display_value", ""}, {"value", "7"}}}},
         "6", stock_metadata(), terminal("in a terminal state")},
        {"single character with a terminal label", json{{"state", "3"}}, "6", relabelled,
         terminal("Canceled")},
        {"single character with another label", json{{"state", "4"}}, "6", relabelled, {}},
        {"longer state with a terminal label", json{{"state", "42"}}, "6", relabelled,
         terminal("closed")},
        {"empty state", json{{"state", ""}}, "6", stock_metadata(), {}},
        {"display text wins over the configured label",
         json{{"state", {{"display_value", "In Progress"}, {"value", "3"}}}},
         "6",
         relabelled,
         {}},
        {"label text is terminal-safe",
         json{{"state", {{"display_value", "Closed\n\x1b[31m"}, {"value", "8"}}}}, "6",
         stock_metadata(), terminal("Closed  [31m")},
    };
    for (const auto& row : rows) {
        auto got = check_resolvable(row.record, row.resolved_value, row.metadata);
        // EXPECT_EQ lets the remaining rows run after a mismatch, so the errors are read only when
        // both sides hold one.
        EXPECT_EQ(got.has_value(), row.want.has_value()) << row.name;
        if (!got && !row.want) {
            EXPECT_EQ(got.error(), row.want.error()) << row.name;
        }
    }
}

TEST(DefaultViewQuery, OnlyTheIncidentTable) {
    const auto query = default_view_query("incident");
    ASSERT_TRUE(query);
    // ^OR attaches to the condition just before it, so this means active and assigned either to
    // the user or to one of their groups, with the latest update first.
    EXPECT_EQ(*query,
              "active=true^assigned_to=javascript:gs.getUserID()^ORassignment_group=javascript:"
              "getMyGroups()^ORDERBYDESCsys_updated_on");
    EXPECT_EQ(query->size(), 119u);
    // The table name is matched with its case, and other tables give no query instead of an error.
    EXPECT_EQ(default_view_query("Incident"), std::nullopt);
    EXPECT_EQ(default_view_query("problem"), std::nullopt);
}

}  // namespace
}  // namespace korvane::incident
