/*
 * Checks how text becomes cells. A string is cut into clusters with a column width, Buffer places
 * each in one cell or in a lead and a trailing half, and text_rows and style_rows turn the cells
 * back into strings to compare. A wide cluster is kept whole or not at all: writing, resetting or
 * pasting over one half blanks the other. Control and direction characters are replaced by spaces
 * before they reach a cell.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tui/kit/buffer.hpp"
#include "tui/kit/grapheme.hpp"
#include "tui/kit/snapshot.hpp"
#include "util/grapheme.hpp"

namespace korvane::tui::kit {
namespace {

using testing::style_rows;
using testing::text_rows;
using Rows = std::vector<std::string>;

std::vector<std::pair<std::string, int>> clusters(std::string_view text) {
    std::vector<std::pair<std::string, int>> out;
    GraphemeReader reader(text);
    Grapheme g;
    while (reader.next(g)) out.emplace_back(std::string(g.symbol), g.width);
    return out;
}

TEST(KitGraphemes, ClustersAreMeasuredAndUnsafeScalarsBecomeSpaces) {
    using C = std::vector<std::pair<std::string, int>>;
    const std::pair<std::string_view, C> rows[] = {
        {"ab", {{"a", 1}, {"b", 1}}},
        {"日本", {{"日", 2}, {"本", 2}}},
        {"e\u0301x", {{"e\u0301", 1}, {"x", 1}}},  // combining acute stays on its base
        {"\u0301a", {{"a", 1}}},                   // a mark with no base takes no cell
        {"a\u200Bb", {{"a", 1}, {"b", 1}}},        // a lone zero-width space neither
        {"\U0001F468\u200D\U0001F469", {{"\U0001F468\u200D\U0001F469", 2}}},
        {"x\xff", {{"x", 1}, {"\uFFFD", 1}}},  // invalid UTF-8
        {"\x1b[m", {{" ", 1}, {"[", 1}, {"m", 1}}},
        {"\r\n\t\x7f", {{" ", 1}, {" ", 1}, {" ", 1}, {" ", 1}}},
        {"\u0085\u009b", {{" ", 1}, {" ", 1}}},  // C1 controls
        {"\u2028\u2029", {{" ", 1}, {" ", 1}}},  // line and paragraph separators
        {"\u202E\u2066\u200F\u061C", {{" ", 1}, {" ", 1}, {" ", 1}, {" ", 1}}},  // bidi
        {"a\u0301\u202E", {{"a\u0301", 1}, {" ", 1}}},  // an override never joins a cluster
        // A flag is two columns, as terminals draw it; an indicator alone is one.
        {"\U0001F1EF\U0001F1F5\U0001F1FA\U0001F1F8\U0001F1E9",
         {{"\U0001F1EF\U0001F1F5", 2}, {"\U0001F1FA\U0001F1F8", 2}, {"\U0001F1E9", 1}}},
        {"a\U0001F1FAb", {{"a", 1}, {"\U0001F1FA", 1}, {"b", 1}}},
    };
    for (const auto& [text, want] : rows) {
        EXPECT_EQ(clusters(text), want) << text;
    }
    EXPECT_EQ(text_width("日本e\u0301\x1b"), 6u);
}

// The workspace and the command-line tables measure flags by one rule.
TEST(KitGraphemes, FlagsTakeTheColumnsTheTablesGiveThem) {
    // These texts include an odd number of indicators and a mark between two of them, where
    // pairing could differ.
    for (const std::string_view text :
         {"\U0001F1EF\U0001F1F5\U0001F1FA\U0001F1F8\U0001F1E9\U0001F1EA", "x\U0001F1FA",
          "\U0001F1FA\U0001F1F8\U0001F1E9", "\U0001F1E9\u0301\U0001F1EA"}) {
        util::GraphemeClusters table(text);
        std::size_t from = 0, to = 0, width = 0, table_width = 0;
        while (table.next(from, to, width)) table_width += width;
        EXPECT_EQ(text_width(text), table_width) << text;
    }
}

TEST(KitBuffer, WideClustersTakeTwoCellsAndStopAtTheEdge) {
    Buffer b(Rect{0, 0, 10, 3});
    EXPECT_EQ(b.set_string(0, 0, "日本語abc", {}), 9);
    EXPECT_EQ(b.set_string(8, 1, "日", {}), 2);   // just fits in the last two columns
    // Drawing stops at the first cluster that does not fit, so x is left out although one column
    // would hold it.
    EXPECT_EQ(b.set_string(9, 2, "日x", {}), 0);  // does not fit: nothing, not half of it
    bool complete = true;
    // With a limit of 5 columns, abcd takes 4 and the wide character needs 2, so it is dropped and
    // complete turns false.
    EXPECT_EQ(b.set_string(0, 2, "abcd日", {}, 5, &complete), 4);
    EXPECT_FALSE(complete);
    EXPECT_EQ(text_rows(b), (Rows{"日本語abc ", "        日", "abcd      "}));
    EXPECT_TRUE(b.at(1, 0).is_trailing_half());
    EXPECT_EQ(b.at(0, 0).width, 2);
}

TEST(KitBuffer, OverwritingHalfOfAWideClusterBlanksTheOtherHalf) {
    struct Row {
        const char* name;
        std::uint16_t x;
        const char* text;
        const char* want;
    };
    // The start is 日 in cells 0 and 1, 本 in 2 and 3, then a blank. The third row writes over cells
    // 1 and 2, cutting both, so cells 0 and 3 turn blank.
    const Row rows[] = {
        {"right half of the first", 1, "x", " x本 "},
        {"left half of the second", 2, "x", "日x  "},
        {"wide over two halves", 1, "語", " 語  "},
        {"narrow over a lead", 0, "ab", "ab本 "},
    };
    for (const Row& r : rows) {
        Buffer b(Rect{0, 0, 5, 1});
        b.set_string(0, 0, "日本", {});
        b.set_string(r.x, 0, r.text, {});
        EXPECT_EQ(text_rows(b), Rows{r.want}) << r.name;
        // Every wide lead still has its trailing half, and every trailing half its lead.
        for (std::uint16_t x = 0; x < 5; ++x) {
            if (b.at(x, 0).width == 2) {
                EXPECT_TRUE(b.at(x + 1, 0).is_trailing_half()) << r.name;
            }
            if (b.at(x, 0).is_trailing_half()) {
                EXPECT_EQ(b.at(x - 1, 0).width, 2) << r.name;
            }
        }
    }
}

TEST(KitBuffer, ResetOfAnAreaThatCutsAWideClusterBlanksItWhole) {
    Buffer b(Rect{0, 0, 6, 1});
    b.set_string(0, 0, "日本語", {});
    // The area covers cells 1 and 2, the right half of one cluster and the left half of the next,
    // so cells 0 to 3 all turn blank.
    b.reset(Rect{1, 0, 2, 1});
    EXPECT_EQ(text_rows(b), Rows{"    語"});
}

TEST(KitBuffer, PasteCopiesTheOverlapAndBlanksWideClustersItCuts) {
    // Both buffers share one coordinate system: part lies at 1, 1 and lands there without an
    // offset. Its first row cuts two wide clusters, which blanks cells 0 and 3.
    Buffer part(Rect{1, 1, 2, 2});
    part.set_string(1, 1, "ab", Style{}.with(kBold));
    part.set_string(1, 2, "語", {});
    Buffer b(Rect{0, 0, 6, 3});
    b.set_string(0, 1, "日本語", {});
    b.set_string(0, 2, "xxxxxx", {});
    b.paste(part);
    EXPECT_EQ(text_rows(b), (Rows{"      ", " ab 語", "x語xxx"}));
    EXPECT_TRUE(b.at(1, 1).style.modifiers & kBold);
    EXPECT_TRUE(b.at(2, 2).is_trailing_half());
    // A smaller buffer takes only the cells of its own area.
    Buffer kept(Rect{2, 1, 2, 1});
    kept.paste(b);
    EXPECT_EQ(text_rows(kept), Rows{"b "});
}

TEST(KitBuffer, HostileTextIsDrawnAsPlainCells) {
    Buffer b(Rect{0, 0, 40, 1});
    b.set_string(0, 0,
                 "a\x1b]0;pwned\x07"
                 "b\nc\u2028d\u202Ee\u009b2Jf\x9b"
                 "g\r",
                 {});
    EXPECT_EQ(text_rows(b), Rows{"a ]0;pwned b c d e 2Jf\uFFFDg                "});
    for (const Cell& c : b.cells()) {
        for (unsigned char ch : c.symbol.view()) {
            EXPECT_FALSE(ch < 0x20 || ch == 0x7F) << int(ch);
        }
        // C1 controls take two bytes in UTF-8, and those byte values also occur inside ordinary
        // characters, so they are compared as whole symbols.
        EXPECT_NE(c.symbol, "\u0085");
        EXPECT_NE(c.symbol, "\u009b");
    }
}

TEST(KitBuffer, OverlongClustersKeepTheirFirstWholeScalars) {
    std::string zalgo = "a";
    for (int i = 0; i < 40; ++i) zalgo += "\u0301";
    // Four people joined, each with a skin tone: 41 bytes.
    const std::string family =
        "\U0001F468\U0001F3FB\u200D\U0001F469\U0001F3FB\u200D\U0001F467\U0001F3FB\u200D"
        "\U0001F466\U0001F3FB";
    Buffer b(Rect{0, 0, 4, 1});
    b.set_string(0, 0, zalgo + family, {});
    std::string marks = "a";
    // One byte for a and two for each mark make 29 bytes with 14 marks; a fifteenth would make 31.
    // The family below stops at 26 because its next skin tone would make 30.
    for (int i = 0; i < 14; ++i) marks += "\u0301";
    EXPECT_EQ(b.at(0, 0).symbol.view(), marks);
    EXPECT_EQ(b.at(0, 0).width, 1);
    EXPECT_EQ(b.at(1, 0).symbol.view(),
              "\U0001F468\U0001F3FB\u200D\U0001F469\U0001F3FB\u200D\U0001F467");
    EXPECT_EQ(b.at(1, 0).width, 2);

    // A cut right after a joiner drops the joiner too.
    const std::string joined = "\U0001F468\u200D\U0001F468\u200D\U0001F468\u200D\U0001F468\u200D";
    // The four people with joiners are 28 bytes and the last person would make 32. The cut falls
    // after a joiner, whose 3 bytes go too, leaving 25.
    b.set_string(0, 0, joined + "\U0001F469", {});
    EXPECT_EQ(b.at(0, 0).symbol.view(), joined.substr(0, joined.size() - 3));
}

TEST(KitBuffer, StylesArePatchedOverWhatTheCellHas) {
    const Color bg = Color::hex(0x080E12), fg = Color::hex(0xD3DCDA), red = Color::hex(0xFF7E77);
    Buffer b(Rect{0, 0, 6, 1});
    b.set_style(b.area(), Style{}.with_bg(bg).with_fg(fg).with(kBold));
    b.set_string(1, 0, "ab", Style{}.with_fg(red));
    // A reset background is a value that replaces the one below, unlike the missing background in
    // the line before, which keeps it.
    b.set_string(3, 0, "c", Style{}.with_fg(red).with_bg(Color::reset()).without(kBold));
    b.set_string(4, 0, "日", Style{}.with(kUnderline | kReverse));
    const testing::Legend legend = {
        {'f', {fg, bg, kBold}},
        {'r', {red, bg, kBold}},
        {'p', {red, Color::reset(), 0}},
        {'u', {fg, bg, kBold | kUnderline | kReverse}},
    };
    // Cells 4 and 5 are both u because the trailing half takes the style of its lead.
    EXPECT_EQ(style_rows(b, legend), Rows{"frrpuu"});
}

}  // namespace
}  // namespace korvane::tui::kit
