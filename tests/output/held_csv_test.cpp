/*
 * Checks that CSV held page by page comes out the same as the whole list rendered at once,
 * although later pages may bring new columns. Each page is added as text with its own header and
 * row count, and the final write places every row under the merged header. The expected text comes
 * from the ordinary renderer, so the two ways are held to each other and not to copied output.
 */
#include "output/held_csv.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/csv_writer.hpp"
#include "output/list_pages.hpp"
#include "output/render.hpp"

namespace korvane::output {
namespace {

using nlohmann::json;

// Holds each page as it would be held for a listing (rows under the page's own member names),
// and returns what is written at the end.
std::string held_list(const std::vector<std::vector<json>>& pages, bool terminal = false) {
    // One buffer serves every page, so a page has to be added to the held text before the next one
    // is rendered.
    HeldCsv held;
    std::string buffer;
    for (const auto& records : pages) {
        const PageText page = page_text(records, PageFormat::Csv, nullptr, buffer, terminal);
        held.add(page.text, page.header, page.count);
    }
    std::string out;
    // The pieces may end anywhere, even inside a row, so they are only joined here and never
    // looked at one by one.
    auto written = held.write([&](std::string_view piece) { out += piece; }, terminal);
    EXPECT_TRUE(written) << written.error().display();
    return out;
}

// What the CSV of the whole list is when it is rendered at once.
std::string whole_list(const std::vector<std::vector<json>>& pages, bool terminal = false) {
    // Joining the records of all pages first gives the renderer every name at once, so its header
    // is already the full one.
    json all = json::array();
    for (const auto& records : pages) {
        for (const json& record : records) all.push_back(record);
    }
    const console::OutputSettings csv{true, false, false, console::OutputFormat::Csv};
    return render_to_string(csv, {{"count", all.size()}, {"result", all}}, terminal);
}

struct Case {
    const char* name;
    std::vector<std::vector<json>> pages;
};

TEST(HeldCsv, WritesTheRowsOfEveryPageUnderTheHeaderOfTheWholeList) {
    // Holds a comma, quotes, line breaks and an empty text, so that fields with separators inside
    // them have to change column.
    const json awkward = {{"b", "x,y"}, {"c", "say \"hi\""}, {"d", "two\nlines\r\n"}, {"e", ""}};
    const std::vector<Case> cases = {
        {"no rows at all: no header either", {{}, {}}},
        {"every page with the same names", {{{{"a", "1"}, {"b", "2"}}}, {{{"a", "3"}, {"b", ""}}}}},
        {"a later page brings names before, between and after the earlier ones",
         {{{{"m", "1"}, {"p", "x,y"}}, {{"m", "2"}}},
          {{{"a", "3"}, {"n", "\"q\""}, {"z", "4"}}},
          {{{"m", "5"}, {"p", "6"}}}}},
        {"quoted fields keep their quotes, commas and line feeds in their new column",
         {{{{"d", "x"}}}, {awkward}, {{{"a", "\""}, {"e", ","}}}}},
        {"rows of no names, then a single name: empty rows stay \"\"",
         {{json("text"), json::object()}, {{{"a", ""}}, {{"a", "1"}}}}},
        {"one name, then two: an empty row becomes empty fields",
         {{{{"a", ""}}, {{"a", "1"}}}, {{{"a", "2"}, {"b", ""}}, json::object()}}},
        {"a page of other values among objects", {{json(5), {{"b", "1"}}}, {json::array()}}},
        {"the same narrower header again after a wider one",
         {{{{"a", "1"}}}, {{{"a", "2"}, {"b", "3"}}}, {{{"a", "4"}}}, {{{"b", "5"}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(held_list(c.pages), whole_list(c.pages));
    }
}

TEST(HeldCsv, OnATerminalTheHeaderAndRowsShowControlsAsSpaces) {
    const std::vector<std::vector<json>> pages = {{{{"a\x1b[2J", "1\x07"}}},
                                                  {{{"b", "x\ny"}, {"a\x1b[2J", ""}}}};
    const std::string out = held_list(pages, true);
    EXPECT_EQ(out, whole_list(pages, true));
    // The name on the page holds an escape sequence that clears a screen; no escape byte may reach
    // the output, from the header or from a row.
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

// Runs longer than the pieces the held text is read back in, so that rows are cut between
// pieces, quoted fields and their doubled quotes included.
TEST(HeldCsv, RowsCutBetweenReadBackPiecesAreMovedWhole) {
    std::vector<json> narrow, wide;
    // The number of quotes goes from 0 to 52 and each is doubled in CSV, so row lengths keep
    // shifting and the cuts fall at many different places in a row.
    for (int i = 0; i < 40000; ++i) {
        narrow.push_back({{"m", std::string(i % 53, '"') + "," + std::to_string(i)},
                          {"n", std::string(i % 7, 'x')}});
    }
    wide.push_back({{"a", "first"}, {"m", "\n"}, {"z", "last"}});
    const std::vector<std::vector<json>> pages = {narrow, wide, narrow};
    const std::string out = held_list(pages);
    // Guards the test itself: with less than 2 MiB of output, fewer rows would be cut between
    // pieces.
    ASSERT_GT(out.size(), 2u << 20);
    // Compared as a plain condition so that a failure doesn't print megabytes of text.
    EXPECT_TRUE(out == whole_list(pages));
}

TEST(HeldCsv, CountsTheRowsAndBytesHeld) {
    HeldCsv held;
    // The sizes are 4, 0 and 5 bytes, which makes the 9 expected below; headers are not counted.
    // The row `""` is a single empty field, so under three columns it becomes `,,`.
    held.add("1,2\n", std::vector<std::string>{"a", "b"}, 1);
    held.add("", std::vector<std::string>{}, 0);
    held.add("3\n\"\"\n", std::vector<std::string>{"c"}, 2);
    EXPECT_EQ(held.count(), 3u);
    EXPECT_EQ(held.size(), 9u);
    EXPECT_EQ(held.header(), (std::vector<std::string>{"a", "b", "c"}));
    std::string out;
    ASSERT_TRUE(held.write([&](std::string_view piece) { out += piece; }, false));
    EXPECT_EQ(out, "a,b,c\n1,2,\n,,3\n,,\n");
}

}  // namespace
}  // namespace korvane::output
