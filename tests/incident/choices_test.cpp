/*
 * Table-driven tests of how requested text for an incident field becomes a configured value.
 * match_choice trims the text, prefers values to labels, and passes the trimmed text through when
 * the field has no choices; resolved_state_value picks the Resolved state itself when nothing is
 * requested. Rows pair metadata and input with an expected Result, success or error, and check
 * compares the outcome with it. The order of the choice pairs matters, because it decides between
 * labels that fold to the same text.
 */
#include "incident/choices.hpp"

#include <gtest/gtest.h>

#include "incident/incident_metadata.hpp"

namespace korvane::incident {
namespace {

using testing::incident_metadata;
using testing::stock_metadata;

struct Row {
    const char* name;
    metadata::TableMetadata metadata;
    std::string_view field;
    std::string_view text;
    Result<std::string> want;
};

void check(const Row& row, const Result<std::string>& got) {
    // ASSERT_EQ returns from this helper alone, so a mismatch ends the row and the caller's loop
    // goes on. Past it both sides are successes or both are errors, which makes the dereference
    // and the error() calls below valid.
    ASSERT_EQ(got.has_value(), row.want.has_value()) << row.name;
    if (got) {
        EXPECT_EQ(*got, *row.want) << row.name;
    } else {
        EXPECT_EQ(got.error(), row.want.error()) << row.name;
    }
}

TEST(MatchChoice, ValueFirstThenLabelIgnoringAsciiCase) {
    // "2" is both the value of the first choice and the label of 6, and "RESOLVED" folds to the
    // labels of both 9 and 10, so these entries expose the matching order.
    const auto tricky = incident_metadata(
        {{"2", "In Progress"}, {"6", "2"}, {"9", "resolved"}, {"10", "Resolved"}, {"11", "ÉTAT"}});
    // The whitespace trimmed here goes beyond ASCII: U+00A0 and U+3000 count as blank too. A match
    // returns the configured value in its own spelling, so "solved (permanently)" yields "Solved
    // (Permanently)", while an error quotes the trimmed input.
    const Row rows[] = {
        {"by value", stock_metadata(), "state", "6", "6"},
        {"by label, trimmed", stock_metadata(), "state", " \tResolved\u00A0", "6"},
        {"label case folded", stock_metadata(), "state", "RESOLVED", "6"},
        {"value beats an earlier label", tricky, "state", "2", "2"},
        {"first label in list order", tricky, "state", "RESOLVED", "9"},
        {"only ASCII letters fold", tricky, "state", "état",
         fail(CliError::invalid_input(
             "unknown resolution state 'état'; configured choices: In Progress (2), 2 (6), "
             "resolved (9), Resolved (10), ÉTAT (11). Rerun with --refresh if the instance "
             "configuration changed"))},
        {"value is exact", stock_metadata(), "close_code", "solved (permanently)",
         "Solved (Permanently)"},
        {"no choices: trimmed text as given", incident_metadata({}), "state", "  Whatever ",
         "Whatever"},
        {"a field without an entry", stock_metadata(), "category", " network ", "network"},
        {"unknown code lists every choice in order", stock_metadata(), "close_code", " Fixed ",
         fail(CliError::invalid_input(
             "unknown resolution code 'Fixed'; configured choices: Solved (Permanently) (Solved "
             "(Permanently)), Solved (Work Around) (Solved (Work Around)), Not Solved (Not "
             "Reproducible) (Not Solved (Not Reproducible)). Rerun with --refresh if the "
             "instance configuration changed"))},
        {"blank state", stock_metadata(), "state", " \u3000\n",
         fail(CliError::invalid_input("resolution state cannot be empty"))},
        {"blank code", stock_metadata(), "close_code", "",
         fail(CliError::invalid_input("resolution code cannot be empty"))},
        {"blank other field", stock_metadata(), "urgency", " ",
         fail(CliError::invalid_input("urgency cannot be empty"))},
    };
    for (const auto& row : rows) check(row, match_choice(row.metadata, row.field, row.text));
}

TEST(MatchChoice, InstanceTextInTheMessageIsTerminalSafe) {
    // Each control character is expected to become one space: the escape byte turns "1\x1b[2J"
    // into "1 [2J", and the line feed turns the label into "New line".
    const auto m = incident_metadata({{"1\x1b[2J", "New\nline"}});
    auto got = match_choice(m, "state", "x");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(),
              "unknown resolution state 'x'; configured choices: New line (1 [2J). Rerun with "
              "--refresh if the instance configuration changed");
}

TEST(ResolvedStateValue, ChoosesTheResolvedChoice) {
    const auto no_resolved =
        fail(CliError::invalid_input("the incident metadata has no Resolved state; supply its "
                                     "configured label or value with --state"));
    struct StateRow {
        const char* name;
        metadata::TableMetadata metadata;
        std::optional<std::string_view> requested;
        Result<std::string> want;
    };
    // Without a request, a label reading Resolved wins over the value 6, so the second row gives
    // 60; 6 is the fallback when no label fits or no choices exist. A blank request is an error
    // and is not treated like an absent one.
    const StateRow rows[] = {
        {"no state choices", incident_metadata({}), std::nullopt, "6"},
        {"label resolved", incident_metadata({{"1", "New"}, {"60", "RESOLVED"}, {"6", "x"}}),
         std::nullopt, "60"},
        {"value 6 without a resolved label", incident_metadata({{"1", "New"}, {"6", "Done"}}),
         std::nullopt, "6"},
        {"neither", incident_metadata({{"1", "New"}, {"7", "Closed"}}), std::nullopt, no_resolved},
        {"requested label", stock_metadata(), " Resolved ", "6"},
        {"requested lower case", stock_metadata(), "resolved", "6"},
        {"requested value", stock_metadata(), "7", "7"},
        {"requested without choices", incident_metadata({}), " 42 ", "42"},
        {"requested blank", stock_metadata(), "   ",
         fail(CliError::invalid_input("resolution state cannot be empty"))},
        {"requested blank without choices", incident_metadata({}), "",
         fail(CliError::invalid_input("resolution state cannot be empty"))},
    };
    for (const auto& row : rows) {
        // check reads just the name and the expected result, so the field and text given here only
        // fill the aggregate.
        check({row.name, row.metadata, "state", "", row.want},
              resolved_state_value(row.metadata, row.requested));
    }
}

}  // namespace
}  // namespace korvane::incident
