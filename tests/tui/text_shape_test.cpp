/*
 * Checks the small text helpers with fixed inputs: shortening at either end, instance labels,
 * trimming, and the cleaning of status text.
 */
#include "tui/text_shape.hpp"

#include <gtest/gtest.h>

#include "tui/status_message.hpp"

namespace korvane::tui {
namespace {

TEST(Truncate, CountsCharactersNotBytes) {
    struct Row {
        std::string_view text;
        std::size_t limit;
        std::string_view end, start;
    };
    // The limit includes the ellipsis, so 4 keeps three characters. A limit of 0 still gives an
    // ellipsis for text that had to be cut, while empty text stays empty.
    const Row rows[] = {
        {"abcdef", 4, "abc…", "…def"},
        {"abcdef", 6, "abcdef", "abcdef"},
        {"abcdef", 1, "…", "…"},
        {"abcdef", 0, "…", "…"},
        {"", 0, "", ""},
        {"日本語テキスト", 4, "日本語…", "…キスト"},
        {"e\u0301e\u0301", 3, "e\u0301…", "…e\u0301"},  // combining marks count
    };
    for (const auto& row : rows) {
        EXPECT_EQ(truncate_end(row.text, row.limit), row.end) << row.text << " " << row.limit;
        EXPECT_EQ(truncate_start(row.text, row.limit), row.start) << row.text << " " << row.limit;
    }
}

TEST(InstanceLabel, StripsSchemesAndTrailingSlashes) {
    EXPECT_EQ(instance_label("https://acme.korvane.com/"), "acme.korvane.com");
    // Schemes are stripped repeatedly, as are trailing slashes, but only in lower case.
    EXPECT_EQ(instance_label("https://https://acme.korvane.com///"), "acme.korvane.com");
    EXPECT_EQ(instance_label("http://acme:8080"), "acme:8080");
    EXPECT_EQ(instance_label("HTTPS://acme"), "HTTPS://acme");
}

TEST(SmallHelpers, NonEmptyTerminalSafeAndStatus) {
    EXPECT_EQ(non_empty(" \t "), std::nullopt);
    EXPECT_EQ(non_empty("  word  "), "word");
    const StatusMessage status = StatusMessage::info("Loading\x1b[31m\n");
    // The escape and the newline each become one space; "[31m" is ordinary text and stays.
    EXPECT_EQ(status.text, "Loading [31m ");
    EXPECT_EQ(status.tone, StatusTone::Neutral);
    EXPECT_EQ(StatusMessage::info("a\tb"), (StatusMessage{"a b", StatusTone::Neutral}));
}

}  // namespace
}  // namespace korvane::tui
