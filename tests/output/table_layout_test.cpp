#include "output/table_layout.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "output/record_view.hpp"
#include "output/table.hpp"
#include "util/text.hpp"

namespace korvane::output {
namespace {

// A column as the table measures it: its heading first, then its cells.
using Texts = std::vector<std::string>;

std::vector<ColumnExtent> measured(const std::vector<Texts>& columns, std::size_t cap) {
    std::vector<ColumnExtent> extents(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        for (const std::string& text : columns[i]) extents[i].add(text, cap);
    }
    return extents;
}

std::vector<WordSpread> spread(const std::vector<Texts>& columns) {
    std::vector<WordSpread> spreads(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        for (const std::string& text : columns[i]) spreads[i].add(text);
    }
    return spreads;
}

TEST(TableLayout, TextsAreMeasuredInDisplayColumnsWordByWord) {
    struct Row {
        std::string text;
        std::size_t width, longest_word;
    };
    const Row rows[] = {
        {"", 0, 0},
        {"abc  de", 7, 3},
        {"  lead and trail  ", 18, 5},
        {"\u65e5\u672c \u8a9e", 7, 4},
        {"Cafe\u0301 au lait", 12, 4},
        {"zero\u200bwidth joiner", 16, 9},
        {"\U0001F469\u200D\U0001F4BB ok", 7, 4},
        {"\u2014", 1, 1},
    };
    for (const Row& row : rows) {
        const TextExtent extent = measure_up_to(row.text, 1000);
        EXPECT_EQ(extent.width, row.width) << row.text;
        EXPECT_EQ(extent.longest_word, row.longest_word) << row.text;
        ColumnExtent column;
        column.add(row.text, 1000);
        EXPECT_EQ(column.widest, row.width) << row.text;
        EXPECT_EQ(column.longest_word, row.longest_word) << row.text;
    }
    // Past the cap only "wider than the cap" is known, for the width and for the word alike.
    const TextExtent capped = measure_up_to("a " + std::string(50, 'b') + " c", 10);
    EXPECT_GT(capped.longest_word, 10u);
    EXPECT_GT(capped.width, 10u);
    // A short text that follows a long word cannot hide a longer one.
    ColumnExtent column;
    for (const char* text : {"a reasonably long text", "tiny", "x extraordinarily"})
        column.add(text, 1000);
    EXPECT_EQ(column.widest, 22u);
    EXPECT_EQ(column.longest_word, 15u);
}

// Every text of up to eleven spaces, letters and the byte after a space (which a sloppy test
// for spaces eight bytes at a time takes for one), at every offset in a word of bytes.
TEST(TableLayout, ThePlainLongestWordIsFoundAtEveryPlaceInTheText) {
    auto naive = [](std::string_view text) {
        std::size_t longest = 0, run = 0;
        for (const char c : text) {
            run = c == ' ' ? 0 : run + 1;
            longest = std::max(longest, run);
        }
        return longest;
    };
    std::string text;
    for (std::size_t size = 0; size <= 11; ++size) {
        std::size_t count = 1;
        for (std::size_t i = 0; i < size; ++i) count *= 3;
        for (std::size_t n = 0; n < count; ++n) {
            text.clear();
            for (std::size_t i = 0, rest = n; i < size; ++i, rest /= 3) text += " !a"[rest % 3];
            const std::size_t want = naive(text);
            ASSERT_EQ(longest_plain_word(text, 1000), want) << '"' << text << '"';
            const std::size_t capped = longest_plain_word(text, 2);
            ASSERT_EQ(capped > 2, want > 2) << '"' << text << '"';
            if (want <= 2) {
                ASSERT_EQ(capped, want) << '"' << text << '"';
            }
        }
    }
    const std::string long_one = "ab " + std::string(100, 'x') + " " + std::string(30, 'y');
    EXPECT_EQ(longest_plain_word(long_one, 1000), 100u);
    EXPECT_GT(longest_plain_word(long_one, 20), 20u);
}

TEST(TableLayout, AWordSpreadCountsTheTextsAndLinesThatCuttingCosts) {
    WordSpread spread;
    for (const char* text :
         {"System Administrator", "Beth Anglin", "\u65e5\u672c\u8a9e", "", "\u2014"})
        spread.add(text);
    EXPECT_EQ(spread.cut_texts(13), 0u);
    EXPECT_EQ(spread.cut_texts(8), 1u);
    EXPECT_EQ(spread.cut_texts(5), 3u);
    // Administrator in three pieces, Anglin and the three wide characters in two each.
    EXPECT_EQ(spread.cut_lines(5), 4u);
    EXPECT_EQ(spread.cut_lines(13), 0u);
    EXPECT_EQ(spread.narrowest(), 2u);

    // A cluster is as wide as its characters side by side, and is never cut.
    WordSpread joined;
    joined.add("\U0001F469\u200D\U0001F4BB");
    EXPECT_EQ(joined.narrowest(), 4u);
    WordSpread plain;
    plain.add("abc");
    EXPECT_EQ(plain.narrowest(), 1u);
}

TEST(TableLayout, ColumnWidthsGiveEveryColumnItsLongestWordFirst) {
    const Texts number = {"NUMBER", "INC0010001", "INC0010002"};
    const Texts priority = {"PRIORITY", "1 - Critical", "4 - Low"};
    const Texts state = {"STATE", "In Progress", "New"};
    const Texts description = {"DESCRIPTION", "Printer on 3rd floor jammed",
                               "Email not syncing on mobile"};
    const Texts assignee = {"ASSIGNEE", "System Administrator", "Beth Anglin"};
    const Texts updated = {"UPDATED", "2023-11-12 20:13:20", "2023-11-12 20:24:20"};
    const std::string long_words = "aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa";  // 39 wide
    const std::string shorter_words = "bbbb bbbb bbbb bbbb bbbb bbbb";         // 29 wide
    const Texts wide = {"\u65e5\u672c\u8a9e"};
    struct Case {
        std::string name;
        std::vector<Texts> columns;
        std::size_t width;
        std::vector<std::size_t> want;
        bool spreads_asked = false;
    };
    // Borders and padding take 3 columns per column and 1 more.
    const Case cases[] = {
        {"the widest texts fit", {number, state}, 7 + 21, {10, 11}},
        {"an empty column is still 1 wide", {{""}, {"x"}}, 40, {1, 1}},
        {"just the longest words fit",
         {number, priority, description},
         10 + 10 + 8 + 11,
         {10, 8, 11}},
        {"a heading is a word of its column",
         {{"DESCRIPTION", "a b c d e f g h i j k l"}, priority, state},
         10 + 11 + 8 + 8,
         {11, 8, 8}},
        // A fair share of 39 among three is 13: 12 and 11 are within it.
        {"short columns whole, the longest text takes the rest",
         {priority, description, state},
         10 + 39,
         {12, 16, 11}},
        // Short by 16, 7 and 9 after their longest words, the description, the assignee and the
        // date are filled until each is short by 6.
        {"the room goes to the most text left over",
         {number, priority, description, state, assignee, updated},
         19 + 81,
         {10, 12, 21, 11, 14, 13}},
        {"long texts filled until level",
         {{"A", long_words}, {"B", shorter_words}, {"C", "cccc"}},
         10 + 50,
         {28, 18, 4}},
        {"what is left after level goes to the longest",
         {{"A", long_words}, {"B", shorter_words}, {"C", "cccc"}},
         10 + 51,
         {29, 18, 4}},
        {"a text wider than the room", {{"V", std::string(300, 'x')}}, 20, {16}},
        // Cutting Administrator cuts one text; cutting a number or a date, every one.
        {"the words of the fewest texts are cut",
         {number, assignee, updated},
         10 + 30,
         {10, 10, 10},
         true},
        {"a word is cut into as few pieces as the room allows",
         {{"ID", "0a1b2c3d4e5f60718293a4b5c6d7e8f9"}, {"STATE", "In Progress", "Closed"}},
         7 + 24,
         {16, 8},
         true},
        {"too many columns: each at its narrowest",
         {{"A"}, wide, {"B"}, wide, {"C"}},
         16,
         {1, 2, 1, 2, 1},
         true},
        {"too many columns: never narrower than a wide character",
         {{"A", "x"}, wide, {"B"}, wide, {"C"}, {"D"}, {"E"}, {"F"}, {"G"}, {"H"}, {"I"}},
         34,
         {1, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool asked = false;
        const auto widths = column_widths(measured(c.columns, c.width), c.width, [&] {
            asked = true;
            return spread(c.columns);
        });
        EXPECT_EQ(widths, c.want);
        EXPECT_EQ(asked, c.spreads_asked);
    }
}

// The lines of a drawn table, each split at its column separators into trimmed pieces.
std::vector<std::vector<std::string>> pieces_of(const std::string& table) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(table);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("\u2502")) continue;
        line = line.substr(std::string_view("\u2502").size());
        line.resize(line.size() - std::string_view("\u2502").size());
        std::vector<std::string>& cells = lines.emplace_back();
        for (std::size_t at = 0;;) {
            const std::size_t next = line.find("\u2506", at);
            cells.push_back(std::string(util::trim(line.substr(at, next - at))));
            if (next == std::string::npos) break;
            at = next + std::string_view("\u2506").size();
        }
    }
    return lines;
}

std::map<std::string, int> words_of(const std::vector<std::string>& texts) {
    std::map<std::string, int> words;
    for (const std::string& text : texts) {
        for (const std::string_view word : util::split_whitespace(text)) ++words[std::string(word)];
    }
    return words;
}

// Whatever the width, no line is wider than the table, and no word is cut while the longest
// words fit: each column's lines hold exactly the words of its texts.
TEST(TableLayout, WordsStayWholeWhileTheLongestWordsFit) {
    const std::vector<std::string> columns = {"number", "priority",    "short_description",
                                              "state",  "assigned_to", "sys_updated_on"};
    const std::vector<std::vector<std::string>> rows = {
        {"INC0010001", "1 - Critical", "Email not syncing on mobile", "New", "Bruno Castro",
         "2023-11-12 20:13:20"},
        {"INC0010002", "2 - High", "VPN disconnects every few minutes", "In Progress",
         "System Administrator", "2023-11-12 20:24:20"},
        {"INC0010003", "3 - Moderate",
         "\u30d7\u30ea\u30f3\u30bf\u30fc\u304c\u52d5\u304b\u306a\u3044 \u65e5\u672c\u8a9e",
         "On Hold", "\u00c9lodie Caf\u00e9", "\u2014"},
        {"INC0010004", "5 - Planning", "Cafe\u0301 menu is   wrong", "Resolved", "\u2014",
         "2023-11-12 20:46:20"},
    };
    // The widths at which the widest texts and the longest words fit, counted here word by word.
    std::size_t words_wide = 3 * columns.size() + 1, all_wide = words_wide;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        Texts texts = {column_header(columns[i], HeaderLabels::PrintedTable)};
        for (const auto& row : rows) texts.push_back(row[i]);
        std::size_t longest = 0, widest = 0;
        for (const std::string& text : texts) {
            widest = std::max(widest, util::display_width(text));
            for (const auto& [word, count] : words_of({text}))
                longest = std::max(longest, util::display_width(word));
        }
        words_wide += longest;
        all_wide += widest;
    }
    for (std::size_t width = 30; width <= 160; ++width) {
        SCOPED_TRACE(::testing::Message() << "width " << width);
        const std::string table = render_table(columns, rows, false, width);
        const auto lines = pieces_of(table);
        std::istringstream in(table);
        for (std::string line; std::getline(in, line);) {
            if (width >= words_wide) {
                EXPECT_LE(util::display_width(line), width) << line;
            }
        }
        if (width >= all_wide) {
            EXPECT_EQ(lines.size(), rows.size() + 1);
        }
        if (width < words_wide) continue;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            Texts texts = {column_header(columns[i], HeaderLabels::PrintedTable)};
            Texts shown;
            for (const auto& row : rows) texts.push_back(row[i]);
            for (const auto& line : lines) shown.push_back(line[i]);
            EXPECT_EQ(words_of(shown), words_of(texts)) << "column " << columns[i];
        }
    }
}

}  // namespace
}  // namespace korvane::output
