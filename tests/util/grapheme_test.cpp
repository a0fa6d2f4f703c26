#include "util/grapheme.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "util/text.hpp"

namespace korvane::util {
namespace {

using Clusters = std::vector<std::pair<std::string, std::size_t>>;

// Every cluster of the text from `start` on, with its width; the clusters must follow each
// other without a gap.
Clusters clusters_of(std::string_view text, std::size_t start = 0) {
    Clusters out;
    GraphemeClusters clusters(text, start);
    std::size_t from = 0, to = 0, width = 0, end = start;
    while (clusters.next(from, to, width)) {
        EXPECT_EQ(from, end) << text;
        EXPECT_LT(from, to) << text;
        out.emplace_back(std::string(text.substr(from, to - from)), width);
        end = to;
    }
    EXPECT_EQ(end, text.size()) << text;
    return out;
}

TEST(Graphemes, ClustersAndTheColumnsOfTheirCharacters) {
    const std::pair<std::string_view, Clusters> rows[] = {
        {"", {}},
        {"ab", {{"a", 1}, {"b", 1}}},
        {"\u65e5\u672c", {{"\u65e5", 2}, {"\u672c", 2}}},
        {"e\u0301x", {{"e\u0301", 1}, {"x", 1}}},
        // A mark after a printable ASCII pair still joins the second of them.
        {"ab\u0301c", {{"a", 1}, {"b\u0301", 1}, {"c", 1}}},
        {"\u0301a", {{"\u0301", 0}, {"a", 1}}},
        {"a\u200Bb", {{"a", 1}, {"\u200B", 0}, {"b", 1}}},
        {"a\u200Db", {{"a\u200D", 1}, {"b", 1}}},
        // An emoji sequence is one cluster, as wide as its emoji side by side.
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467",
         {{"\U0001F468\u200D\U0001F469\u200D\U0001F467", 6}}},
        // Regional indicators pair up into flags, counted from the start of their run.
        {"\U0001F1FA\U0001F1F8\U0001F1EB\U0001F1F7\U0001F1EA",
         {{"\U0001F1FA\U0001F1F8", 2}, {"\U0001F1EB\U0001F1F7", 2}, {"\U0001F1EA", 1}}},
        {"\U0001F1FAab\U0001F1F8\U0001F1EB",
         {{"\U0001F1FA", 1}, {"a", 1}, {"b", 1}, {"\U0001F1F8\U0001F1EB", 2}}},
        // Conjoining jamo make one syllable; a prepended sign joins what follows it.
        {"\u1100\u1161\u11A8", {{"\u1100\u1161\u11A8", 4}}},
        {"\u0600x", {{"\u0600x", 1}}},
        {"\r\n\r", {{"\r\n", 0}, {"\r", 0}}},
    };
    for (const auto& [text, want] : rows) EXPECT_EQ(clusters_of(text), want) << text;
}

TEST(Graphemes, ClustersFromAnOffsetStartAfresh) {
    // Positions count from the start of the text; nothing before `start` joins the first cluster.
    EXPECT_EQ(clusters_of("xe\u0301y", 1), (Clusters{{"e\u0301", 1}, {"y", 1}}));
    EXPECT_EQ(clusters_of("\U0001F1FA\U0001F1F8\U0001F1EB", 4),
              (Clusters{{"\U0001F1F8\U0001F1EB", 2}}));
    EXPECT_EQ(clusters_of("ab", 2), Clusters{});
}

TEST(Graphemes, ANewBreakFinderAtAClusterStartFindsTheSameBoundaries) {
    // Readers that pass some clusters by start a new finder at the next one.
    for (const std::string_view text :
         {"\U0001F1FA\U0001F1F8\U0001F1EB\U0001F1F7\U0001F1EA", "e\u0301\u0302x\u0301",
          "\U0001F468\u200D\U0001F469\U0001F467\u200D\u2764\uFE0F",
          "\u1100\u1161\u11A8\u1100\u1100\u1161", "\u0600\u0600ab\r\n\u0301"}) {
        std::vector<bool> whole, afresh;
        GraphemeBreaks one;
        GraphemeBreaks current;
        for (std::size_t pos = 0; pos < text.size();) {
            const char32_t c = next_char(text, pos);
            whole.push_back(one.starts_cluster(c));
            bool starts = current.starts_cluster(c);
            if (starts) {
                current = GraphemeBreaks();
                current.starts_cluster(c);
            }
            afresh.push_back(starts);
        }
        EXPECT_EQ(afresh, whole) << text;
    }
}

}  // namespace
}  // namespace korvane::util
