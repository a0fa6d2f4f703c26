/*
 * Paints whole workspace screens into a cell buffer and reads them back as rows of text, with
 * single cells looked up where style matters. Many cases stand in pairs on either side of a width
 * or height at which the layout changes, so moving a threshold by one breaks a test. Positions
 * found in a row's text are byte offsets and have to go through kit::text_width before they can be
 * used as columns, because borders and arrows take several bytes.
 */
#include <gtest/gtest.h>

#include "tui/kit/grapheme.hpp"
#include "tui/kit/renderer.hpp"
#include "tui/kit/snapshot.hpp"
#include "tui/render/frame.hpp"
#include "tui/render/index.hpp"
#include "tui/workspace_fixture.hpp"

// The workspace frame as text-and-style pictures of the cell buffer, at the sizes where its
// layout changes.

namespace korvane::tui::render {
namespace {

using namespace korvane::tui::testing;
using kit::testing::text_rows;
using state::LedgerState;

// Each row ends in a line break, the last one too, so an expected picture must end with one as
// well.
std::string joined(const std::vector<std::string>& rows) {
    std::string out;
    for (const auto& r : rows) out += r + "\n";
    return out;
}

// Trailing blanks dropped, so that a picture reads as it looks.
std::vector<std::string> trimmed_rows(const kit::Buffer& b) {
    // Only blanks are removed from the end, and a blank is one byte, so a longer character is
    // never cut apart.
    auto rows = text_rows(b);
    for (auto& r : rows) {
        while (!r.empty() && r.back() == ' ') r.pop_back();
    }
    return rows;
}

// Searches row by row, so a text that wraps onto a second row is not found.
bool contains(const kit::Buffer& b, std::string_view text) {
    for (const auto& row : text_rows(b)) {
        if (row.find(text) != std::string::npos) return true;
    }
    return false;
}

// The status is fixed at three records whatever the count, so a test that wants another text sets
// it afterwards.
LedgerState ledger(int count = 3, std::string table = "incident") {
    auto s = loaded_state(incidents(count), options(std::move(table)));
    s.status = state::StatusMessage::success("Loaded 3 records");
    return s;
}

// Each size misses one limit by one and is ample in the other direction: 49 columns by 40 rows,
// 120 columns by 11 rows. The last check shows that 50 by 12 is enough.
TEST(WorkspaceFrame, TooSmallScreensShowOnlyTheNotice) {
    for (auto [w, h] : {std::pair<std::uint16_t, std::uint16_t>{49, 40}, {120, 11}}) {
        auto s = ledger();
        const auto b = paint(s, w, h);
        std::vector<std::string> text;
        // Empty rows and leading blanks are dropped, so the test fixes what the notice says and
        // not where it stands.
        for (const auto& row : trimmed_rows(b)) {
            const auto first = row.find_first_not_of(' ');
            if (first != std::string::npos) text.push_back(row.substr(first));
        }
        EXPECT_EQ(text, (std::vector<std::string>{"THE LEDGER NEEDS MORE ROOM",
                                                  "Resize to at least 50 columns \u00d7 12 rows.",
                                                  "q or Ctrl-C to quit"}))
            << w << "x" << h;
        EXPECT_FALSE(contains(b, "KORVANE"));
    }
    // Just wide and high enough: the layout.
    auto s = ledger();
    EXPECT_TRUE(contains(paint(s, 50, 12), "KORVANE"));
}

// Twelve rows divide into a header of 3, a body of 7 and a footer of 2 without keys. At 14 rows
// they are 3, 8 and 3, so the footer starts at row 11.
TEST(WorkspaceFrame, SmallestLayoutsHaveTheirBodyAndFooter) {
    auto s = ledger();
    EXPECT_EQ(joined(trimmed_rows(paint(s, 50, 12))),
              " KORVANE  OPERATIONS LEDGER\n"
              "work  /  incident  \u00b7  page 1\n"
              "──────────────────────────────────────────────────\n"
              "┌ RECORD INDEX  1–3 ─────────────────────────────┐\n"
              "│ NUMBER                  PRIORITY               │\n"
              "│▌INC0000001              3 - Moderate           │\n"
              "│ INC0000002              3 - Moderate           │\n"
              "│ INC0000003              3 - Moderate           │\n"
              "│                                                │\n"
              "└────────────────────────────────────────────────┘\n"
              "──────────────────────────────────────────────────\n"
              " Loaded 3 records\n");
    // From 14 rows: an 8-row body minimum and a 3-row footer with the key bar.
    const auto rows = trimmed_rows(paint(s, 50, 14));
    EXPECT_EQ(rows[11], "──────────────────────────────────────────────────");
    EXPECT_EQ(rows[12], " Loaded 3 records");
    EXPECT_EQ(rows[13], "↑↓ move  enter inspect  a actions  ? help  q quit");
}

// One column decides: at 79 the instance is left out, at 80 it stands between the profile and the
// table.
TEST(WorkspaceFrame, HeaderNamesTheInstanceFromEightyColumns) {
    auto s = ledger();
    s.read_only = true;
    s.offset = 50;
    // The page number comes from the offset: 50 / 25 + 1 is page 3.
    s.page_size = 25;
    EXPECT_EQ(trimmed_rows(paint(s, 79, 20))[1],
              "work  /  incident  \u00b7  page 3  \u00b7  READ ONLY");
    EXPECT_EQ(trimmed_rows(paint(s, 80, 20))[1],
              "work  \u00b7  acme.example.com  /  incident  \u00b7  page 3  \u00b7  READ ONLY");
}

// 62 % of 104 is 64.48, so the index gets 64 columns: 63 before its corner, then the corner
// itself. At 103 columns the index stands alone.
TEST(WorkspaceFrame, PreviewBesideTheIndexFrom104Columns) {
    auto s = ledger();
    EXPECT_FALSE(contains(paint(s, 103, 20), "INDEX PREVIEW"));
    const auto wide = paint(s, 104, 20);
    EXPECT_TRUE(contains(wide, "INDEX PREVIEW  INC0000001"));
    // 62 % of 104 columns for the index, the rest for the preview.
    const auto row = text_rows(wide)[3];
    // Row 3 is the top border, where the two boxes meet. The offset found is in bytes, hence the
    // measuring in columns.
    EXPECT_EQ(kit::text_width(row.substr(0, row.find("┐┌"))), 63u);
}

// On 20 rows the status is row 18 and the keys are row 19; both shorten on their own as the width
// shrinks.
TEST(WorkspaceFrame, FooterAtEachWidth) {
    struct Case {
        std::uint16_t width;
        std::string table;
        bool more;
        std::uint64_t offset;
        std::string status_line;
        std::string keys;
    };
    const std::string query = "QUERY  active=true^assigned_to=javascript:gs.getUserID()^OR\u2026";
    // At 89 columns the status stands alone, at 90 and 120 the query follows it. The short key bar
    // at 79 drops the query, table and page keys, and only the incident table offers actions. At
    // 120 the page keys are named one by one: "start" and "end" when there is no page that way,
    // "prev" and "next" when there is.
    const std::vector<Case> cases = {
        {89, "incident", false, 0, " Loaded 3 records",
         "↑↓ move  enter inspect  a actions  s search  / query  t table  p/n page  ? help  q quit"},
        {79, "incident", false, 0, " Loaded 3 records",
         "↑↓ move  enter inspect  a actions  ? help  q quit"},
        {79, "cmdb_ci", false, 0, " Loaded 3 records",
         "↑↓ move  enter inspect  s search  ? help  q quit"},
        {90, "cmdb_ci", false, 0, " Loaded 3 records   QUERY  all records",
         "↑↓ move  enter inspect  s search  / query  t table  p/n page  ? help  q quit"},
        {120, "cmdb_ci", false, 0, " Loaded 3 records   QUERY  all records",
         "↑↓ move  enter inspect  s search  / query  t table  p start  n end  ? help  q quit"},
        {120, "cmdb_ci", true, 25, " Loaded 3 records   QUERY  all records",
         "↑↓ move  enter inspect  s search  / query  t table  p prev  n next  ? help  q quit"},
    };
    for (const auto& k : cases) {
        auto s = ledger(3, k.table);
        s.has_more = k.more;
        s.offset = k.offset;
        const auto rows = trimmed_rows(paint(s, k.width, 20));
        EXPECT_EQ(rows[18], k.status_line) << k.width << " " << k.table;
        EXPECT_EQ(rows[19], k.keys) << k.width << " " << k.table;
    }
}

// On a first page with none after it, "p" would do nothing and is muted, while "t" still works and
// keeps the key style.
TEST(WorkspaceFrame, PagingKeysAreDimmedWhenTheyWouldDoNothing) {
    auto s = ledger(3, "cmdb_ci");
    const auto b = paint(s, 120, 20);
    const auto row = text_rows(b)[19];
    // The arrows before it take three bytes each but one column, so the byte offset would point
    // too far right.
    const auto p = static_cast<std::uint16_t>(kit::text_width(row.substr(0, row.find("p start"))));
    const auto t = static_cast<std::uint16_t>(kit::text_width(row.substr(0, row.find("t table"))));
    const Theme theme(true);
    EXPECT_EQ(b.at(p, 19).style, theme.muted().apply({}));
    EXPECT_EQ(b.at(t, 19).style, theme.key().apply({}));
}

TEST(WorkspaceFrame, LongStatusesAreCut) {
    auto s = ledger();
    // 60 characters are cut to 24 and an ellipsis, 25 columns in all: half of the frame's 50.
    s.status = state::StatusMessage::error(std::string(60, 'x'));
    // Under 40 columns wide the limit is 20 characters; the frame needs 50, so half of it: 25.
    EXPECT_EQ(trimmed_rows(paint(s, 50, 14))[12], " " + std::string(24, 'x') + "\u2026");
}

// Without colour each cell keeps the default foreground and background, so bold is left to set off
// the brand, errors and key names.
TEST(WorkspaceFrame, ColourOffKeepsBoldOnly) {
    auto s = ledger();
    s.color = false;
    s.status = state::StatusMessage::error("broken");
    const auto b = paint(s, 80, 14);
    for (const auto& cell : b.cells()) {
        EXPECT_TRUE(cell.style.fg.is_default && cell.style.bg.is_default);
    }
    // Column 0 of the brand and status rows is a blank, so their text starts at 1. The key bar
    // starts at 0, and its first description at 3, after two arrows and a blank.
    EXPECT_TRUE(b.at(1, 0).style.modifiers & kit::kBold) << "the brand";
    EXPECT_TRUE(b.at(1, 12).style.modifiers & kit::kBold) << "an error status";
    EXPECT_TRUE(b.at(0, 13).style.modifiers & kit::kBold) << "a key name";
    EXPECT_FALSE(b.at(3, 13).style.modifiers & kit::kBold) << "its description";
}

// One state goes through loading, failure and a rejected session. While loading, the panel is
// shown although records are still there.
TEST(WorkspaceFrame, LoadingAndFailurePanels) {
    auto s = ledger();
    s.loading = true;
    EXPECT_TRUE(contains(paint(s, 80, 20), "INDEXING RECORDS"));
    EXPECT_TRUE(contains(paint(s, 80, 20), "Reading incident from acme.example.com"));
    s.loading = false;
    s.load_failed = true;
    // Cleared by hand, as a failed load leaves the state.
    s.records.clear();
    s.status = state::StatusMessage::error("Korvane API error (500): x. Press r to retry.");
    auto failed = paint(s, 80, 20);
    EXPECT_TRUE(contains(failed, " LOAD FAILED "));
    EXPECT_TRUE(contains(failed, "COULD NOT LOAD THE LEDGER"));
    // load_failed is still true here, so this shows that a rejected session takes precedence, in
    // the panel and in the key bar.
    s.session_rejected = true;
    auto rejected = paint(s, 80, 20);
    EXPECT_TRUE(contains(rejected, " SIGN-IN REQUIRED "));
    EXPECT_TRUE(contains(rejected, "YOUR KORVANE SESSION NEEDS ATTENTION"));
    EXPECT_EQ(trimmed_rows(rejected)[19], "enter / a authenticate  r retry  ? help  q quit");
}

// The widths lie on both sides of each step: 58 brings the third column, 82 the fourth, and 112
// goes straight to six.
TEST(RecordIndex, ColumnsByWidthAndTheirShares) {
    struct Case {
        std::uint16_t width;
        std::size_t columns;
    };
    for (auto [width, columns] :
         std::vector<Case>{{57, 2}, {58, 3}, {81, 3}, {82, 4}, {111, 4}, {112, 6}}) {
        EXPECT_EQ(shown_column_count(width, 7), columns) << width;
    }
    // A table with fewer columns than the width allows shows just those it has.
    EXPECT_EQ(shown_column_count(200, 3), 3u);
    // Widths in the ratio 2 : 4 : 3 for number, short_description, sys_id.
    auto s =
        loaded_state({json{{"number", "N"}, {"short_description", "D"}, {"sys_id", sys_id(1)}}},
                     options("cmdb_ci"));
    s.index_columns = {"number", "short_description", "sys_id"};
    // 103 is the widest screen without the preview, so the index has the full width to itself.
    const auto b = paint(s, 103, 14);
    const auto heading = text_rows(b)[4];
    const auto at = [&](std::string_view word) {
        return kit::text_width(heading.substr(0, heading.find(word)));
    };
    // Inner 101 columns, less the highlight column: 100, less 2 spacing: 98 → 21, 43, 32 (+
    // rounding).
    EXPECT_EQ(at("DESCRIPTION") - at("NUMBER"), 23u);
    // Each distance between headings includes one column of spacing: 23 is a column of 22 and its
    // gap, 44 one of 43 and its gap.
    EXPECT_EQ(at("SYS ID") - at("DESCRIPTION"), 44u);
}

// Without a search the title gives the range, offset 50 and 25 rows making 51 to 75. With one it
// counts the matches on the page, singular or plural. The search is in lower case and the text in
// upper, so case must not matter.
TEST(RecordIndex, TitlesAndRedaction) {
    auto records = incidents(25);
    records[3]["short_description"]["display_value"] = "VPN";
    auto s = loaded_state(records, options("incident", 25));
    s.offset = 50;
    EXPECT_TRUE(contains(paint(s, 80, 20), " RECORD INDEX  51\u201375 "));
    s.search = "vpn";
    s.select(0);
    EXPECT_TRUE(contains(paint(s, 80, 20), " RECORD INDEX  \u00b7  1 OF 25 LOCAL MATCH "));
    records[4]["short_description"]["display_value"] = "VPN";
    s.records = records;
    EXPECT_TRUE(contains(paint(s, 80, 20), " RECORD INDEX  \u00b7  2 OF 25 LOCAL MATCHES "));

    auto secret = loaded_state(
        {json{{"number", "N1"}, {"api_key", "hunter2"}}, json{{"number", "N2"}, {"api_key", "pw"}}},
        options("cmdb_ci"));
    const auto b = paint(secret, 80, 14);
    // Counts rows, one for each of the two records. At 80 columns there is no preview that could
    // add a row.
    std::size_t redacted = 0;
    for (const auto& row : text_rows(b)) {
        if (row.find("[REDACTED]") != std::string::npos) ++redacted;
        EXPECT_EQ(row.find("hunter2"), std::string::npos);
    }
    EXPECT_EQ(redacted, 2u);
}

// Two reasons for an empty index: no records at all, or records that the search hides. The second
// panel names the search text.
TEST(RecordIndex, EmptyAndNoMatchPanels) {
    auto empty = loaded_state({});
    EXPECT_TRUE(contains(paint(empty, 80, 20), "THE LEDGER IS EMPTY"));
    auto s = loaded_state(incidents(3));
    s.search = "nothing";
    // With a further page to look at, the panel also offers to go on searching there.
    s.has_more = true;
    auto b = paint(s, 80, 20);
    EXPECT_TRUE(contains(b, "NO LOCAL MATCHES"));
    EXPECT_TRUE(contains(b, "No records on this loaded page contain 'nothing'."));
    EXPECT_TRUE(contains(b, "n search next page"));
}

// The description mixes terminal escapes, a bell, a line break and Unicode controls. 120 columns
// are wide enough for the preview too, so the text is checked there as well as in the index.
TEST(WorkspaceFrame, HostileRecordTextIsDrawnHarmlessly) {
    auto record = incident(1, "a\x1b[2J\x1b]0;owned\x07 b\nc\u0085d\u2028e\u202Ef");
    auto s = loaded_state({record});
    const auto b = paint(s, 120, 20);
    for (const auto& cell : b.cells()) {
        // Read as unsigned char: where char is signed, the bytes of a character such as a border
        // would be negative and fail the lower limit.
        for (unsigned char c : std::string(cell.symbol.view())) {
            EXPECT_GE(c, 0x20);
            EXPECT_NE(c, 0x7F);
        }
        // These controls are several bytes long, each byte above 0x7F, so the byte checks let them
        // through and whole symbols are compared instead.
        EXPECT_NE(cell.symbol.view(), "\u2028");
        EXPECT_NE(cell.symbol.view(), "\u202E");
        EXPECT_NE(cell.symbol.view(), "\u0085");
    }
    // The renderer never writes what a cell does not hold: no escape from the record survives.
    kit::Renderer r;
    const std::string bytes = r.render(b, std::nullopt);
    // The output has escapes of the renderer's own, so only sequences that could come from the
    // record are looked for. The first and last position of the clear sequence being equal means
    // it occurs at most once.
    EXPECT_EQ(bytes.find("\x1b]"), std::string::npos);
    EXPECT_EQ(bytes.find('\x07'), std::string::npos);
    EXPECT_EQ(bytes.find("\x1b[2J"), bytes.rfind("\x1b[2J")) << "only the renderer's own clear";
}

}  // namespace
}  // namespace korvane::tui::render
