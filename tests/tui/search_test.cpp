/*
 * Runs the ledger's local search against a parsed record: terms may come in any order or case, and
 * text under password or api_key stays out of the match.
 */
#include "tui/search.hpp"

#include <gtest/gtest.h>

namespace korvane::tui {
namespace {

using nlohmann::json;

TEST(Search, MatchesEveryTermOutsideSecretFields) {
    const json record = json::parse(R"({"short_description": "Printer ON Fire in building",
        "password": "swordfish", "api_key": "zebra", "number": "INC0012",
        "assigned_to": {"display_value": "Ærlig Ödön", "value": "abc"}})");
    EXPECT_TRUE(record_matches_terms(record, "   "));
    EXPECT_TRUE(record_matches_terms(record, "fire PRINTER"));
    EXPECT_TRUE(record_matches_terms(record, "inc0012 ödön"));
    EXPECT_FALSE(record_matches_terms(record, "fire water"));
    EXPECT_FALSE(record_matches_terms(record, "swordfish"));
    EXPECT_FALSE(record_matches_terms(record, "zebra"));
    EXPECT_TRUE(record_matches_terms(json("Loose Text"), "loose"));

    EXPECT_EQ(search_terms(" Ab\u3000CD  "), (std::vector<std::string>{"ab", "cd"}));
    // Five members less the two secret ones leave three. The assigned_to pair adds one entry, not
    // one for each half.
    EXPECT_EQ(searchable_values(record).size(), 3u);
}

}  // namespace
}  // namespace korvane::tui
