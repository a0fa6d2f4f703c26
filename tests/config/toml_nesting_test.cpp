#include "config/toml_nesting.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace korvane::config {
namespace {

// "a.a. … .a": `n` segments, each two columns wide but the last.
std::string dotted(std::size_t n) {
    std::string key = "a";
    for (std::size_t i = 1; i < n; ++i) key += ".a";
    return key;
}

// "a . a . … . a", each segment after the first four columns on.
std::string spaced(std::size_t n) {
    std::string key = "a";
    for (std::size_t i = 1; i < n; ++i) key += " . a";
    return key;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> place(std::string_view text) {
    const auto at = excess_table_nesting(text);
    if (!at) return std::nullopt;
    return std::pair(at->line, at->column);
}

using Place = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

TEST(TomlNesting, CountsHeadersAndDottedKeysToTheBound) {
    const std::pair<std::string, Place> rows[] = {
        // The root is a level: a key of 256 segments reaches 256, one more goes past.
        {dotted(256) + " = 1\n", std::nullopt},
        {dotted(257) + " = 1\n", std::pair(1u, 513u)},
        // Every segment of a header is a table.
        {"[" + dotted(255) + "]\n", std::nullopt},
        {"[" + dotted(256) + "]\n", std::pair(1u, 512u)},
        {"[[" + dotted(256) + "]]\n", std::pair(1u, 513u)},
        // Blanks around the dots change nothing.
        {spaced(257) + " = 1\n", std::pair(1u, 1025u)},
        // A key stands below the last header, and the next header starts afresh.
        {"[" + dotted(200) + "]\nb = 1\n" + dotted(57) + " = 1\n", std::pair(3u, 113u)},
        {"[" + dotted(200) + "]\n[x]\n" + dotted(57) + " = 1\n", std::nullopt},
        // Keys of an inline table stand where the inline table does, in an array too.
        {"x = {" + dotted(256) + " = 1}\n", std::nullopt},
        {"x = {" + dotted(257) + " = 1}\n", std::pair(1u, 518u)},
        {"x = [{b = 1}, {" + dotted(257) + " = 1}]\n", std::pair(1u, 528u)},
        {"x = {\n  y = 2,\n  " + dotted(257) + " = 1,\n}\n", std::pair(3u, 515u)},
    };
    for (const auto& [text, expected] : rows) {
        EXPECT_EQ(place(text), expected) << text.substr(0, 60);
    }
}

TEST(TomlNesting, DotsInStringsAndCommentsAreNoKeys) {
    const std::string deep = dotted(300);
    const std::string rows[] = {
        "\"" + deep + "\" = 1\n",
        "'" + deep + "' = 1\n",
        "x = \"" + deep + "\"\n",
        "x = \"\\\" [" + deep + "] \\\"\"\n",
        "x = '\\' # ignored\n",
        "x = \"\"\"\n[" + deep + "]\n" + deep + " = 1\n\"\"\"\n",
        "x = \"\"\"a\\\"\"\"\n[" + deep + "]\"\"\"\n",
        "x = '''\n[" + deep + "]\n'''\n",
        "x = '''quoted''''\n",
        "# [" + deep + "]\n",
        "x = 1 # " + deep + " = 1\n",
        "x = [1.5, 2.5, 1979-05-27 07:32:00.25Z, {y = \"" + deep + "\"}]\n",
        "x = [\n  # " + deep + "\n  1,\n]\n",
    };
    for (const auto& text : rows) {
        EXPECT_EQ(place(text), std::nullopt) << text.substr(0, 60);
    }
    // What follows a closed string is counted again.
    EXPECT_EQ(place("x = '''a'''\n" + dotted(257) + " = 1\n"), std::pair(2u, 513u));
    EXPECT_EQ(place("x = \"\"\"a\"\"\"\"\"\n" + dotted(257) + " = 1\n"), std::pair(2u, 513u));
}

}  // namespace
}  // namespace korvane::config
