/*
 * Renders the widgets into small in-memory buffers and compares the result with pictures written
 * in the test. text_rows() gives the characters of each row, and style_rows() gives one letter per
 * cell, looked up in a legend, so text and style are checked apart. Layout queries such as
 * inner(), row_count() and column_widths() are checked beside the drawing they must agree with.
 * One paragraph test measures heap growth and time instead of cells.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cost.hpp"
#include "tui/kit/block.hpp"
#include "tui/kit/input.hpp"
#include "tui/kit/paragraph.hpp"
#include "tui/kit/snapshot.hpp"
#include "tui/kit/table.hpp"
#include "tui/kit/tabs.hpp"

namespace korvane::tui::kit {
namespace {

using testing::Legend;
using testing::style_rows;
using testing::text_rows;
using Rows = std::vector<std::string>;

const Color kAccent = Color::hex(0x65F0CA);
const Color kInk = Color::hex(0x04181B);
const Color kRule = Color::hex(0x354A4D);
const Style kBorder = Style{}.with_fg(kRule);
// The style of a cell on which nothing set a colour or modifier; legends below show it as '.'.
const CellStyle kPlain{};

TEST(KitBlock, BordersAndTitleOnTheTopEdge) {
    Buffer b(Rect{0, 0, 12, 4});
    Block block{kAllBorders, kBorder, {}, Line(" T ", Style{}.with(kBold))};
    block.render(b.area(), b);
    EXPECT_EQ(text_rows(b), (Rows{"┌ T ───────┐", "│          │", "│          │", "└──────────┘"}));
    // The title starts just after the corner and is laid over the border style: it adds bold but
    // keeps the border's colour, as it sets none itself. Its blanks are styled too, hence three
    // 't' cells for " T ".
    EXPECT_EQ(style_rows(b, {{'r', {kRule, {}, 0}}, {'t', {kRule, {}, kBold}}, {'.', kPlain}}),
              (Rows{"rtttrrrrrrrr", "r..........r", "r..........r", "rrrrrrrrrrrr"}));
    EXPECT_EQ(block.inner(b.area()), (Rect{1, 1, 10, 2}));
}

TEST(KitBlock, LongTitleLeavesTheCornerAndOneSidedBlocksDrawOneRule) {
    Buffer b(Rect{0, 0, 8, 3});
    Block titled{kAllBorders, {}, {}, Line(" RECORD INDEX ")};
    titled.render({0, 0, 8, 2}, b);
    Block rule{kBottomBorder, {}, {}, std::nullopt};
    rule.render({0, 2, 8, 1}, b);
    // The title is 14 columns long and the edge has 8 - 2 = 6 between its corners, so " RECOR" is
    // what remains.
    EXPECT_EQ(text_rows(b), (Rows{"┌ RECOR┐", "└──────┘", "────────"}));
    // Only a side with a border costs space: the bottom rule takes one of three rows and the full
    // width stays.
    EXPECT_EQ(rule.inner({0, 0, 8, 3}), (Rect{0, 0, 8, 2}));
}

Paragraph wrapped(std::vector<Line> lines, bool trim = false) {
    Paragraph p;
    p.lines = std::move(lines);
    p.overflow = Overflow::Wrap;
    p.trim = trim;
    return p;
}

TEST(KitParagraph, WrapsAtWordsKeepingIndentation) {
    Paragraph p = wrapped({Line("  indented text that wraps"), Line("averyveryverylongword"),
                           Line(""), Line("tail   ")});
    Buffer b(Rect{0, 0, 10, 8});
    p.render(b.area(), b);
    // "  indented" fills the 10 columns exactly, and the blank at the break is dropped instead of
    // opening the next row. The 21-letter word has no break, so it is cut into 10, 10 and 1. An
    // empty line still takes a row, which makes 3 + 3 + 1 + 1 = 8.
    EXPECT_EQ(text_rows(b), (Rows{"  indented", "text that ", "wraps     ", "averyveryv",
                                  "erylongwor", "d         ", "          ", "tail      "}));
    EXPECT_EQ(p.row_count(10), 8u);
    // A width of zero is counted as a width of one, so the count stays defined when there is no
    // room.
    EXPECT_EQ(p.row_count(0), p.row_count(1));
}

TEST(KitParagraph, TrimmedCentredWrappingCentresTheWords) {
    Paragraph p = wrapped({Line(" YOUR SESSION NEEDS ATTENTION")}, true);
    p.alignment = Alignment::Center;
    Buffer b(Rect{0, 0, 12, 3});
    p.render(b.area(), b);
    // Without trimming, the leading blank would make the first row 13 columns wide, too many for
    // 12. An odd remainder goes to the right: "NEEDS" leaves 7 columns, 3 before it and 4 after.
    EXPECT_EQ(text_rows(b), (Rows{"YOUR SESSION", "   NEEDS    ", " ATTENTION  "}));
}

TEST(KitParagraph, WrappedSpansKeepTheirStyles) {
    const Style key = Style{}.with_fg(kAccent).with(kBold);
    Paragraph p =
        wrapped({Line{Span("r", key), Span(" retry   "), Span("/", key), Span(" change query")}});
    Buffer b(Rect{0, 0, 12, 2});
    p.render(b.area(), b);
    EXPECT_EQ(text_rows(b), (Rows{"r retry   / ", "change query"}));
    // Breaks are found across the joined spans, while each cell keeps its span's style: 'r' is
    // cell 0, the nine cells of " retry   " follow, and '/' is cell 10. The blank after it ends
    // the row.
    EXPECT_EQ(style_rows(b, {{'k', {kAccent, {}, kBold}}, {'.', kPlain}}),
              (Rows{"k.........k.", "............"}));
}

// The rows handed out one by one are the rows a paragraph draws, cell for cell.
TEST(KitParagraph, WrappedLinesAreTheRowsOfTheParagraph) {
    const Style key = Style{}.with_fg(kAccent).with(kBold);
    const Line lines[] = {
        Line("  indented text that wraps"),
        Line("averyveryverylongword and more"),
        Line(""),
        Line("tail   "),
        Line{Span("r", key), Span(" retry   "), Span("/", key), Span(" change query")},
        Line("\u65e5\u672c\u8a9e \U0001F1EF\U0001F1F5 e\u0301 x\ty"),
    };
    for (const Line& line : lines) {
        for (const bool trim : {false, true}) {
            Paragraph p = wrapped({line}, trim);
            const std::vector<Line> rows = wrapped_lines(line, 10, trim);
            // Must hold before the buffers are made: their height comes from `rows`, so a
            // paragraph with more rows would be cut off there and the difference hidden.
            ASSERT_EQ(rows.size(), p.row_count(10)) << line.plain();
            Buffer want(Rect{0, 0, 10, static_cast<std::uint16_t>(rows.size())});
            p.render(want.area(), want);
            Buffer got(want.area());
            for (std::uint16_t y = 0; y < rows.size(); ++y) rows[y].render(got.area().row(y), got);
            EXPECT_EQ(text_rows(got), text_rows(want)) << line.plain();
            // Text alone would miss a span style lost at a break, so whole cells are compared as
            // well.
            EXPECT_TRUE(got.cells() == want.cells()) << line.plain() << ": the same styles";
        }
    }
}

TEST(KitParagraph, OverflowClipsOrEndsInAnEllipsis) {
    struct Row {
        const char* text;
        Overflow overflow;
        std::uint16_t width;
        const char* want;
    };
    // The ellipsis takes a column of its own and appears only when text is cut. A two-column
    // character is never halved: at width 4 the first one and "…" use three columns, the next does
    // not fit, and a blank is left. An escape byte shows as a blank and the rest of its sequence
    // as ordinary text.
    const Row rows[] = {
        {"abcdefghij", Overflow::Clip, 5, "abcde"},
        {"abcdefghij", Overflow::Ellipsis, 5, "abcd…"},
        {"abcde", Overflow::Ellipsis, 5, "abcde"},
        {"日本語", Overflow::Ellipsis, 5, "日本…"},
        {"日本語", Overflow::Ellipsis, 4, "日… "},
        {"日本語", Overflow::Clip, 5, "日本 "},
        {"a\nb\x1b[2J", Overflow::Ellipsis, 8, "a b [2J "},  // a newline inside a line is a space
    };
    for (const Row& r : rows) {
        Paragraph p;
        p.lines = {Line(r.text)};
        p.overflow = r.overflow;
        Buffer b(Rect{0, 0, r.width, 1});
        p.render(b.area(), b);
        EXPECT_EQ(text_rows(b), Rows{r.want}) << r.text << " at " << r.width;
    }
}

TEST(KitParagraph, ScrollSkipsRowsAfterWrappingInsideTheBlock) {
    Paragraph p = wrapped({Line("one two"), Line("three")});
    p.scroll = 1;
    p.block = Block{kAllBorders, {}, {}, std::nullopt};
    p.style = Style{}.with_bg(kInk);
    Buffer b(Rect{0, 0, 7, 4});
    p.render(b.area(), b);
    // The borders leave 5 columns and 2 rows. "one two" wraps into two rows there, so skipping one
    // row hides "one" but not "two"; skipping a whole line would have hidden both.
    EXPECT_EQ(text_rows(b), (Rows{"┌─────┐", "│two  │", "│three│", "└─────┘"}));
    // The paragraph's background reaches the border cells too, not just the text inside.
    EXPECT_EQ(style_rows(b, {{'i', {{}, kInk, 0}}}), (Rows(4, "iiiiiii")));
}

// A line of several megabytes, wrapped, cut with "…" or clipped at 200x60: its rows are laid out
// one at a time, so memory stays at a row's worth whatever the line's length, drawing stops at
// the bottom of the area, and counting the rows takes time in proportion to the line.
TEST(KitParagraph, AHugeLineIsLaidOutARowAtATime) {
    constexpr std::size_t kSmall = 64 << 10, kLarge = 512 << 10;
    const auto repeated = [](std::string_view piece, std::size_t bytes) {
        std::string text;
        while (text.size() < bytes) text.append(piece);
        return text;
    };
    for (const std::string_view piece : {"lorem ipsum dolor sit amet, ", "x", "e\u0301\u65e5 "}) {
        SCOPED_TRACE(piece);
        const std::string small = repeated(piece, kSmall), large = repeated(piece, kLarge);
        for (const Overflow overflow : {Overflow::Wrap, Overflow::Ellipsis, Overflow::Clip}) {
            Paragraph p;
            p.lines = {Line(large)};
            p.overflow = overflow;
            Buffer b(Rect{0, 0, 200, 60});
            // The text and the buffer exist before the measurement, so only what render()
            // allocates counts. The limit of 64 KiB is an eighth of the text, too little for a
            // copy of it. The result can be empty, and the check is then skipped.
            const auto peak = korvane::testing::peak_heap_growth([&] { p.render(b.area(), b); });
            if (peak) {
                EXPECT_LE(*peak, 64u << 10) << static_cast<int>(overflow);
            }
        }
        const Paragraph p = wrapped({Line(large)});
        std::size_t rows = 0;
        const auto peak = korvane::testing::peak_heap_growth([&] { rows = p.row_count(200); });
        if (peak) {
            EXPECT_LE(*peak, 64u << 10);
        }
        if (piece == "x") {
            // With no blanks to break at, the count is the length divided by the width, rounded
            // up: 524288 / 200 gives 2622 rows.
            EXPECT_EQ(rows, (kLarge + 199) / 200);
        }
        const Paragraph short_one = wrapped({Line(small)});
        const double small_time =
            korvane::testing::best_seconds([&] { (void)short_one.row_count(200); });
        const double large_time = korvane::testing::best_seconds([&] { (void)p.row_count(200); });
        // The large text is 8 times the small one. Linear work stays well within a factor of 20,
        // while quadratic work would need about 64; the added 0.05 seconds absorbs noise when the
        // times are tiny.
        EXPECT_LE(large_time, 20 * small_time + 0.05) << small_time;
    }
}

// Builds rows whose cells carry their index, so a picture shows which rows are in view. Inside a
// 30-column buffer the borders leave 28 columns, in which "Printer 0 on fire" is too long for its
// column and gets cut.
Table sample_table(std::size_t rows) {
    Table t;
    t.header = TableRow{{Line("NUMBER"), Line("DESCRIPTION"), Line("SYS ID")}, Style{}.with(kBold)};
    for (std::size_t i = 0; i < rows; ++i) {
        const std::string n = std::to_string(i);
        t.rows.push_back(
            {{Line("INC" + n), Line("Printer " + n + " on fire"), Line("abc" + n)}, {}});
    }
    t.widths = {Constraint::ratio(2, 9), Constraint::ratio(4, 9), Constraint::ratio(3, 9)};
    t.block = Block{kAllBorders, {}, {}, std::nullopt};
    t.highlight_style = Style{}.with_fg(kInk).with_bg(kAccent).with(kBold);
    t.highlight_symbol = "▌";
    return t;
}

TEST(KitTable, SelectedRowIsHighlightedAndKeptInView) {
    Table t = sample_table(5);
    TableState state;
    state.select(3);
    Buffer b(Rect{0, 0, 30, 5});
    t.render(b.area(), b, state);
    // Borders and header leave two of the five rows for data. The offset moves only as far as
    // needed: row 3 becomes the last visible one, so the window starts at row 2.
    EXPECT_EQ(state.offset, 2u);
    EXPECT_EQ(text_rows(b), (Rows{
                                "┌────────────────────────────┐",
                                "│ NUMBER DESCRIPTION SYS ID  │",
                                "│ INC2   Printer 2 o abc2    │",
                                "│▌INC3   Printer 3 o abc3    │",
                                "└────────────────────────────┘",
                            }));
    const Legend legend = {{'h', {kInk, kAccent, kBold}}, {'b', {{}, {}, kBold}}, {'.', kPlain}};
    // Row styles cover the full inner width, including the gaps between columns and the column of
    // the highlight symbol, but not the borders.
    EXPECT_EQ(style_rows(b, legend)[1], "." + std::string(28, 'b') + ".");
    EXPECT_EQ(style_rows(b, legend)[3], "." + std::string(28, 'h') + ".");

    // Moving the selection above the window scrolls back up to it.
    state.select(0);
    // The same state is passed on, so this render starts from offset 2; a fresh state would start
    // at 0 and prove nothing about scrolling back.
    Buffer again(Rect{0, 0, 30, 5});
    t.render(again.area(), again, state);
    EXPECT_EQ(state.offset, 0u);
    EXPECT_EQ(text_rows(again)[2], "│▌INC0   Printer 0 o abc0    │");
}

TEST(KitTable, WithoutSelectionThereIsNoHighlightColumn) {
    Table t = sample_table(2);
    // Starts with a stale offset of 7, beyond the table's two rows; clearing the selection must
    // also reset it, or the first row would not be at the top.
    TableState state{std::nullopt, 7};
    state.select(std::nullopt);
    EXPECT_EQ(state.offset, 0u);
    Buffer b(Rect{0, 0, 30, 5});
    t.render(b.area(), b, state);
    EXPECT_EQ(text_rows(b)[2], "│INC0   Printer 0 o abc0     │");
    // Two one-column gaps leave 26 of the 28 columns. Shares of 2/9, 4/9 and 3/9 end at 5.8, 17.3
    // and 26; rounded to 6, 17 and 26, these edges match the widths 6, 11 and 9, which fill the
    // space exactly.
    EXPECT_EQ(t.column_widths(28, false), (std::vector<std::uint16_t>{6, 11, 9}));
}

TEST(KitTabs, TitlesWithDividerAndTheSelectedOneHighlighted) {
    Tabs tabs;
    tabs.titles = {Line("one"), Line("two"), Line("three")};
    tabs.selected = 1;
    tabs.divider = Span(" | ");
    tabs.highlight_style = Style{}.with(kUnderline);
    Buffer b(Rect{0, 0, 14, 1});
    tabs.render(b.area(), b);
    EXPECT_EQ(text_rows(b), Rows{"one | two | th"});
    // "one" and the divider take 6 cells, so the highlight covers cells 6 to 8 and leaves the
    // dividers plain. The first two titles and both dividers use 12 of 14 columns, so the last
    // title is clipped to "th".
    EXPECT_EQ(style_rows(b, {{'u', {{}, {}, kUnderline}}, {'.', kPlain}}), Rows{"......uuu....."});
}

TEST(KitInput, ScrollsToKeepTheCursorInView) {
    struct Row {
        std::string value;
        std::optional<std::size_t> cursor;
        std::uint16_t width;
        std::string want;
        std::uint16_t cursor_x;
    };
    std::string long_input;
    // The letters change from one position to the next, so a window that is off by one shows
    // different text.
    for (int i = 0; i < 200; ++i) long_input.push_back(static_cast<char>('a' + i % 26));
    // Without a cursor position the cursor goes after the last character and needs a column there.
    // At width 72 that leaves 71 characters, so the view starts at 200 - 71 = 129. At width 4 two
    // wide characters would fill the row, so only one is shown and the cursor stands at 2. A
    // cursor at 1 already fits, so nothing scrolls. The escape byte and the direction override
    // each show as a blank and count as one column.
    const Row rows[] = {
        {"abc", std::nullopt, 6, "abc   ", 3},
        {"abcdef", std::nullopt, 6, "bcdef ", 5},  // the end and a free column for the cursor
        {long_input, std::nullopt, 72, long_input.substr(129) + " ", 71},
        {"abcdef", 1, 3, "abc", 1},
        {"日本語", std::nullopt, 4, "語  ", 2},
        {"a\x1b[0m\u202Eb", std::nullopt, 10, "a [0m b   ", 7},
    };
    for (const Row& r : rows) {
        TextInput input{r.value, r.cursor, {}};
        Buffer b(Rect{0, 0, r.width, 1});
        const Position at = input.render(b.area(), b);
        EXPECT_EQ(text_rows(b), Rows{r.want}) << r.value;
        EXPECT_EQ(at, (Position{r.cursor_x, 0})) << r.value;
    }
}

}  // namespace
}  // namespace korvane::tui::kit
