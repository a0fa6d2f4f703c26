/*
 * Checks the UTF-8 text helpers against tables of input and expected result, with malformed input
 * written as byte escapes. Related functions are also held against each other: utf8_lossy() is the
 * measure for is_valid_utf8() and next_char_lossy(), and terminal_safe() for terminal_safe_view().
 * A change to one of these must therefore keep its partners in step.
 */
#include "util/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace korvane::util {
namespace {

TEST(Text, LossyDecodingReplacesEachMaximalInvalidSubpart) {
    // The literals are split after \xff because a hex escape takes in every hex digit that
    // follows, and b is one. E2 82 begins a valid sequence and so gives one replacement, while ED
    // cannot be followed by A0, so each of those three bytes is replaced alone.
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"plain", "plain"},
        {"a\xff"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},  // truncated 3-byte sequence: one U+FFFD
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (auto [in, want] : rows) {
        EXPECT_EQ(utf8_lossy(in), want);
        // Text is valid exactly when lossy decoding leaves it unchanged.
        EXPECT_EQ(is_valid_utf8(in), in == want);
    }
}

TEST(Text, TrimUsesUnicodeWhiteSpace) {
    // Only the ends are trimmed; the space between x and y stays.
    EXPECT_EQ(trim("\u3000 \t x y \u2029\n"), "x y");
    EXPECT_EQ(trim("\u200Bx"), "\u200Bx");  // zero-width space is not White_Space
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim_end("ab\u00A0"), "ab");
    EXPECT_EQ(trim_start("\u0085ab"), "ab");
}

TEST(Text, BlankMeansOnlyWhiteSpace) {
    // Empty text counts as blank, while an invalid byte such as \xff does not.
    const std::pair<std::string_view, bool> rows[] = {
        {"", true},     {" \t\r\n", true}, {"\u3000\u00a0", true}, {"\u200B", false}, {"x", false},
        {" x ", false}, {"\x7f", false},   {"\xff", false},        {"\u2029 ", true}, {"~", false},
    };
    for (const auto& [text, blank] : rows) EXPECT_EQ(is_blank(text), blank) << text;
}

// The text is read eight bytes at a time: a byte outside U+0020..U+007E is found at every place
// of every length up to past two words, the overlapping last word included.
TEST(Text, PrintableAsciiChecksEveryByte) {
    // Includes the direct neighbours of the allowed range, 0x1F and 0x7F, and bytes with the high
    // bit set.
    for (const char bad : {'\0', '\x1f', '\x7f', '\x80', '\xc3', '\xff'}) {
        for (std::size_t size = 1; size <= 20; ++size) {
            for (std::size_t at = 0; at < size; ++at) {
                // The filler alternates the lowest and highest allowed byte, so both edges of the
                // range must pass before one byte is spoiled.
                std::string text(size, at % 2 == 0 ? ' ' : '~');
                EXPECT_TRUE(is_printable_ascii(text)) << size;
                text[at] = bad;
                EXPECT_FALSE(is_printable_ascii(text))
                    << size << " " << at << " " << static_cast<int>(bad);
            }
        }
    }
    EXPECT_TRUE(is_printable_ascii(""));

    // The stricter check: also no space at either end and none doubled.
    const std::pair<std::string_view, bool> collapsed[] = {
        {"a b c", true},    {"x", true},
        {"", false},        {" a", false},
        {"a ", false},      {"a  b", false},
        {"a\tb", false},    {"caf\u00e9", false},
        {"a b\x7f", false}, {"0123456789 abcdef", true},
    };
    // Unlike the looser check, this one refuses the empty text.
    for (const auto& [text, want] : collapsed)
        EXPECT_EQ(is_collapsed_printable_ascii(text), want) << text;
}

TEST(Text, TerminalSafeReplacesC0C1AndDelete) {
    // Each control character becomes one space, not each byte: DEL and the two-byte U+0085
    // together give the two spaces before d.
    EXPECT_EQ(terminal_safe("a\x1b[2Jb\nc\x7f\u0085d"), "a [2Jb c  d");
    EXPECT_EQ(terminal_safe("bad\xff"), "bad\uFFFD");
    EXPECT_EQ(terminal_safe("\x1b[2J"), " [2J");
    std::string out = "x";
    // Appends to what is already there, so the x stays in front.
    push_terminal_safe("a\x07\u009b", out);
    EXPECT_EQ(out, "xa  ");

    // The view is the text itself when nothing has to change, else the copy.
    for (const std::string_view text :
         {"plain", "", "caf\u00e9 \u65e5\u00a0", "a\tb", "\u009f", "\xc2", "\xc2\x41", "x\x7f"}) {
        std::string storage;
        const std::string_view shown = terminal_safe_view(text, storage);
        EXPECT_EQ(shown, terminal_safe(text)) << text;
        // Comparing the data pointers shows whether a copy was made, which must happen exactly
        // when the text changed. The view may point into storage, so storage has to outlive it.
        EXPECT_EQ(shown.data() == text.data(), shown == text) << text;
    }
}

TEST(Text, LossyReadingGivesTheCharactersOfTheLossyText) {
    for (const std::string_view text :
         {"a\xff"
          "b",
          "\xe2\x82", "\xed\xa0\x80x", "\xc0\xaf", "\xf0\x9f\x98\x80", "\xf0\x9f", "caf\u00e9"}) {
        const std::string lossy = utf8_lossy(text);
        std::u32string want, got;
        // Neither loop has a step of its own, because the reading function moves pos past the
        // character it returns.
        for (std::size_t pos = 0; pos < lossy.size();) want.push_back(next_char(lossy, pos));
        for (std::size_t pos = 0; pos < text.size();) got.push_back(next_char_lossy(text, pos));
        EXPECT_EQ(got, want) << text;
    }
}

TEST(Text, WidthCountsWideAndCombiningCharacters) {
    EXPECT_EQ(display_width("abc"), 3u);
    EXPECT_EQ(display_width("日本"), 4u);
    EXPECT_EQ(display_width("e\u0301"), 1u);
    // Characters are code points here: two ideographs, the e and its accent make 4, though they
    // fill only 5 columns.
    EXPECT_EQ(char_count("日本e\u0301"), 4u);
    EXPECT_EQ(take_chars("日本語", 2), "日本");
}

}  // namespace
}  // namespace korvane::util
