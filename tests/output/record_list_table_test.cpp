/*
 * Pins down which columns a list of JSON records gets and the exact text drawn from them. The
 * first two tests compare against literal names and tables. The last one draws the same lists
 * twice, through render_record_list and through whole_table, and expects identical text. Both
 * sides depend on the column choice, which is why the literal expectations for record_list_columns
 * matter to the comparison as well.
 */
#include "output/record_list_table.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "output/cell_text.hpp"
#include "output/record_list_columns.hpp"
#include "output/record_table.hpp"
#include "output/table.hpp"

namespace korvane::output {
namespace {

using nlohmann::json;

TEST(RecordTable, DefaultColumns) {
    using Names = std::vector<std::string>;
    json eight = json::object();
    // Inserted in descending order, because the result must follow byte order and not arrival;
    // with eight names and room for six, g and h drop out.
    for (const char* name : {"h", "g", "f", "e", "d", "c", "b", "a"}) eight[name] = 1;
    EXPECT_EQ(record_list_columns(std::vector<json>{eight}, std::nullopt),
              (Names{"a", "b", "c", "d", "e", "f"}));

    // The number 3 has no members, so it adds no column, yet it still takes a row, filled with
    // dashes.
    const std::vector<json> mixed = {json{{"number", "1"}}, json{{"priority", "2"}}, json(3)};
    EXPECT_EQ(record_list_columns(mixed, std::nullopt), (Names{"number", "priority"}));
    const std::string table = render_record_list(mixed, std::nullopt, false, "none", 120);
    EXPECT_EQ(table,
              "┌────────┬──────────┐\n"
              "│ NUMBER ┆ PRIORITY │\n"
              "╞════════╪══════════╡\n"
              "│ 1      ┆ —        │\n"
              "│ —      ┆ 2        │\n"
              "│ —      ┆ —        │\n"
              "└────────┴──────────┘\n");

    json all = json::object();
    for (const char* name : {"number", "name", "short_description", "state", "priority",
                             "sys_updated_on", "sys_id", "zzz"})
        all[name] = "x";
    EXPECT_EQ(
        record_list_columns(std::vector<json>{all}, std::nullopt),
        (Names{"number", "name", "short_description", "state", "priority", "sys_updated_on"}));
    // An explicit request replaces the default choice and keeps its own order, so zzz comes before
    // sys_id.
    EXPECT_EQ(record_list_columns(std::vector<json>{all}, Names{"zzz", "sys_id"}),
              (Names{"zzz", "sys_id"}));
    // An empty request counts as no request and gives the six default columns, not a table without
    // any.
    EXPECT_EQ(record_list_columns(std::vector<json>{all}, Names{}).size(), 6u);
}

TEST(RecordTable, EmptyListsAndNonObjects) {
    // With no records the message and a newline are the entire output; no frame is drawn.
    EXPECT_EQ(render_record_list({}, std::nullopt, true, "No profiles yet.", 120),
              "No profiles yet.\n");
    // Only the escape byte becomes a space; the printable rest of the sequence stays as text.
    EXPECT_EQ(render_record(json("a\x1b[2Jb"), true, 120), "a [2Jb\n");
    EXPECT_EQ(render_record(json(nullptr), false, 120), "—\n");
    // Neither record offers a member name, so each is shown whole under the single heading VALUE.
    EXPECT_EQ(render_record_list(std::vector<json>{json::object(), json("s")}, std::nullopt, false,
                                 "none", 120),
              "┌───────┐\n"
              "│ VALUE │\n"
              "╞═══════╡\n"
              "│ {}    │\n"
              "│ s     │\n"
              "└───────┘\n");
}

// The table of a list as `render_table` draws it from every record at once, to check the
// list gathered record by record against.
std::string whole_table(const std::vector<json>& records,
                        const std::optional<std::vector<std::string>>& requested, bool colour,
                        std::size_t width) {
    std::vector<std::string> columns = record_list_columns(records, requested);
    std::vector<std::vector<std::string>> rows;
    for (const json& record : records) {
        std::vector<std::string>& row = rows.emplace_back();
        if (columns.empty()) row.push_back(cell_text(record));
        for (const std::string& column : columns) {
            // at() throws for a missing key, so presence is settled first and absence becomes a
            // dash.
            const bool has = record.is_object() && record.contains(column);
            row.push_back(has ? cell_text(record.at(column)) : "\u2014");
        }
    }
    // Must follow the loop, which reads an empty list as the sign to print whole records; set
    // earlier, VALUE would be looked up as a member.
    if (columns.empty()) columns = {"VALUE"};
    return render_table(columns, rows, colour, width) + "\n";
}

// The list keeps only the cells it may still show, as the columns change with each record, and
// measures and writes every row from them; cells that need a terminal-safe copy sit beside
// cells shown as they are.
TEST(RecordTable, AListGatheredRecordByRecordIsTheWholeListsTable) {
    using Names = std::vector<std::string>;
    // The three remainders mix altered and plain cells in differing patterns: record 2 is plain
    // throughout, while record 21 has a bell in number, an escape in state and a lone 0xE9,
    // invalid UTF-8, in short_description.
    std::vector<json> mixed_rows;
    for (int i = 0; i < 40; ++i) {
        mixed_rows.push_back(json{{"number", fmt::format("INC{}{}", i, i % 3 == 0 ? "\x07" : "")},
                                  {"state", i % 2 == 0 ? "New" : "On\x1b[2J hold"},
                                  {"priority", fmt::format("{} - P", i % 5)},
                                  {"short_description", i % 7 == 0 ? "caf\xe9" : "printer"}});
    }
    // The order of records matters, since later ones change the columns. In the second case g to l
    // lead at first, c and d push out k and l, then a pushes out j, leaving a, c, d, g, h, i. In
    // the fourth, x arrives after three records that had no columns, so their rows must end up as
    // dashes instead of whole values.
    const struct {
        std::string name;
        std::vector<json> records;
        std::optional<Names> requested;
    } cases[] = {
        {"member names, then a preferred one",
         {json{{"b", "x\ty"}, {"a", "1"}}, json{{"c", "3"}, {"0", "zero"}},
          json{{"state", "New"}, {"b", "late"}}},
         std::nullopt},
        {"smaller names arriving later",
         {json{
              {"g", "g"}, {"h", "h\n"}, {"i", "i"}, {"j", "j"}, {"k", "k"}, {"l", "l"}, {"m", "m"}},
          json{{"c", "\x1b[31mred"}, {"d", "plain"}, {"m", "m2"}},
          json{{"a", 1}, {"m", "m3"}, {"h", "h3"}}},
         std::nullopt},
        {"more than six preferred names",
         {json{{"sys_id", "s1"}, {"number", "n1"}},
          json{{"name", "x"},
               {"short_description", "d\nline"},
               {"state", "1"},
               {"priority", "1 - Critical"},
               {"sys_updated_on", "t"}},
          json{{"sys_id", "s3"}, {"number", "n3"}, {"name", "\x7f"}}},
         std::nullopt},
        {"whole records, then members",
         {json::object(), json("s\x07"), json(3), json{{"x", "1"}}, json("t")},
         std::nullopt},
        {"whole records only",
         {json::array({1, "\x01"}), json(nullptr), json::object()},
         std::nullopt},
        {"requested, repeated and missing",
         {json{{"number", "INC1\x1b"}}, json("s"),
          json{{"number", "INC2"}, {"zzz", json{{"display_value", "Z\r"}, {"value", "z"}}}}},
         Names{"number", "zzz", "number"}},
        {"copies beside plain cells", mixed_rows, std::nullopt},
        {"copies beside plain cells, requested", mixed_rows, Names{"state", "number", "x"}},
    };
    for (const auto& [name, records, requested] : cases) {
        for (const std::size_t width : {std::size_t{72}, std::size_t{160}}) {
            for (const bool colour : {false, true}) {
                // Names the failing combination, as one assertion serves all 32 of them.
                SCOPED_TRACE(::testing::Message()
                             << name << " width " << width << " colour " << colour);
                EXPECT_EQ(render_record_list(records, requested, colour, "none", width),
                          whole_table(records, requested, colour, width));
            }
        }
    }
}

}  // namespace
}  // namespace korvane::output
