/*
 * Checks the text a JSON value shows in a table cell and the printed heading made from a column
 * name.
 */
#include "output/cell_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "output/record_view.hpp"

namespace korvane::output {
namespace {

using nlohmann::json;

TEST(RecordTable, CellTextAndHeaders) {
    // Text of nothing but whitespace shows as a dash, while padded text keeps its spaces. A blank
    // display_value still wins over "v", but one that is not a string gives way to it.
    const std::pair<json, std::string> rows[] = {
        {nullptr, "—"},
        {true, "Yes"},
        {false, "No"},
        {2.5, "2.5"},
        {" padded ", " padded "},
        {"\t ", "—"},
        {json::parse(R"({"display_value": " ", "value": "v"})"), "—"},
        {json::parse(R"({"display_value": 1, "value": "v"})"), "v"},
        {json::parse(R"({"value": 3})"), R"({"value":3})"},
        {json::object(), "{}"},
        {json::parse(R"([1,"a"])"), R"([1,"a"])"},
    };
    for (const auto& [value, want] : rows) EXPECT_EQ(cell_text(value), want) << value.dump();

    // Some names have headings of their own; the last two show underscores becoming spaces and the
    // sharp s growing into two letters.
    const std::pair<std::string, std::string> headers[] = {
        {"file_name", "FILE"},
        {"assigned_to", "ASSIGNEE"},
        {"content_type", "TYPE"},
        {"sys_updated_on", "UPDATED"},
        {"sys_created_on", "CREATED"},
        {"sys_created_by", "CREATED BY"},
        {"short_description", "DESCRIPTION"},
        {"sys_id", "SYS ID"},
        {"u_straße", "U STRASSE"},
    };
    for (const auto& [name, want] : headers)
        EXPECT_EQ(output::column_header(name, output::HeaderLabels::PrintedTable), want);
}

}  // namespace
}  // namespace korvane::output
