/*
 * Checks three small choices made when reading incidents: how two optional queries combine, which
 * fields are listed, and whether display texts or raw values are requested. In each case an absent
 * argument leads to a default, and the tests show where an empty one is treated differently.
 */
#include "commands/incidents_read.hpp"

#include <gtest/gtest.h>

namespace korvane::commands {
namespace {

using Opt = std::optional<std::string_view>;

// Absent and empty queries are both dropped. If neither is left the result is absent rather than
// an empty text, and the caret appears only between two kept queries.
TEST(JoinQueries, JoinsOnlyNonEmptyQueriesWithACaret) {
    const std::vector<std::tuple<Opt, Opt, std::optional<std::string>>> cases = {
        {"active=true", "priority=1", "active=true^priority=1"},
        {"active=true", std::nullopt, "active=true"},
        {"active=true", "", "active=true"},
        {std::nullopt, "priority=1", "priority=1"},
        {"", "priority=1", "priority=1"},
        {std::nullopt, std::nullopt, std::nullopt},
        {"", "", std::nullopt},
        // Emptiness is by length: white space is a query like any other.
        {" ", "x", " ^x"},
    };
    for (const auto& [first, second, expected] : cases) {
        EXPECT_EQ(join_queries(first, second), expected)
            << (first ? *first : "<none>") << " / " << (second ? *second : "<none>");
    }
}

// Only an absent list brings in the default fields; an empty list is returned as it is.
TEST(ListFieldsOrDefault, GivenListWinsEvenWhenEmpty) {
    EXPECT_EQ(list_fields_or_default(std::vector<std::string>{"number", "state"}),
              (std::vector<std::string>{"number", "state"}));
    EXPECT_EQ(list_fields_or_default(std::vector<std::string>{}), std::vector<std::string>{});
    EXPECT_EQ(list_fields_or_default(std::nullopt),
              (std::vector<std::string>{"sys_id", "number", "short_description", "state",
                                        "priority", "assigned_to", "sys_updated_on"}));
}

// An explicit choice wins over the format in both directions: True holds for a machine format and
// All for a person. The format decides only when no choice was given.
TEST(ListDisplayValue, PeopleSeeDisplayTextsScriptsSeeRawValues) {
    using console::OutputFormat;
    const console::OutputSettings human{false, false, true, OutputFormat::Human};
    EXPECT_EQ(list_display_value(std::nullopt, human), DisplayValue::True);
    for (auto format :
         {OutputFormat::Json, OutputFormat::JsonLines, OutputFormat::Yaml, OutputFormat::Csv}) {
        const console::OutputSettings machine{true, false, false, format};
        EXPECT_EQ(list_display_value(std::nullopt, machine), DisplayValue::False);
        EXPECT_EQ(list_display_value(DisplayValue::True, machine), DisplayValue::True);
    }
    EXPECT_EQ(list_display_value(DisplayValue::All, human), DisplayValue::All);
}

}  // namespace
}  // namespace korvane::commands
