/*
 * Pins down the text, colour and flag that table_cell gives for a column name and value, with and
 * without colour.
 */
#include "output/cell_style.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace korvane::output {
namespace {

TEST(RecordTable, CellStylesOnlyWithColour) {
    // With colour off, even a critical priority comes out as this bare cell.
    const Cell plain{"1 - Critical", std::nullopt, false};
    EXPECT_EQ(table_cell("priority", "1 - Critical", false), plain);
    EXPECT_EQ(table_cell("number", "INC1", true), (Cell{"INC1", CellColor::Cyan, true}));
    EXPECT_EQ(table_cell("priority", "1 - Critical", true),
              (Cell{"1 - Critical", CellColor::Red, true}));
    EXPECT_EQ(table_cell("priority", "2 - High", true),
              (Cell{"2 - High", CellColor::Yellow, false}));
    // Of the priorities tried, only the first two get a colour; this one looks like any ordinary
    // column.
    EXPECT_EQ(table_cell("priority", "3 - Moderate", true),
              (Cell{"3 - Moderate", std::nullopt, false}));
    for (const char* grey : {"sys_id", "sys_updated_on", "sys_created_on"})
        EXPECT_EQ(table_cell(grey, "x", true), (Cell{"x", CellColor::DarkGrey, false})) << grey;
    EXPECT_EQ(table_cell("state", "New", true), (Cell{"New", std::nullopt, false}));
}

}  // namespace
}  // namespace korvane::output
