/*
 * Checks how the format name, the flags, the terminal state and NO_COLOR are resolved into one
 * OutputSettings value. The json flag only decides what "auto" means; a format given by name wins
 * over it, so "table" with the flag stays Human. Without the flag, "auto" is Human on a terminal
 * and Json elsewhere. Colour needs the Human format, a terminal, and neither the flag nor the
 * variable against it.
 */
#include "console/settings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korvane::console {
namespace {

using F = OutputFormat;

// Five inputs followed by the two expected results. The environment entry tells unset (no value)
// from set to an empty string.
struct Row {
    std::string output;
    bool json;
    bool terminal;
    bool no_color_flag;
    std::optional<std::string> no_color_env;
    F format;
    bool colour;
};

TEST(ResolveOutputSettings, FormatAndColourByNameTerminalAndEnvironment) {
    const Row rows[] = {
        {"auto", false, false, false, {}, F::Json, false},
        {"auto", false, true, false, {}, F::Human, true},
        {"auto", true, true, false, {}, F::Json, false},
        {"table", true, true, false, {}, F::Human, true},
        {"text", true, true, false, {}, F::Human, true},
        {"table", false, false, false, {}, F::Human, false},  // not a terminal: no colour
        {"json", false, true, false, {}, F::Json, false},
        {"jsonl", false, true, false, {}, F::JsonLines, false},
        {"ndjson", false, false, false, {}, F::JsonLines, false},
        {"yaml", false, true, false, {}, F::Yaml, false},
        {"yml", false, true, false, {}, F::Yaml, false},
        {"csv", true, true, false, {}, F::Csv, false},
        {"text", false, true, false, "", F::Human, false},  // set but empty still counts
        {"text", false, true, false, "1", F::Human, false},
        {"text", false, true, true, {}, F::Human, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.output + (row.json ? " --json" : "") + (row.terminal ? " tty" : "") +
                     (row.no_color_env ? " NO_COLOR" : ""));
        util::Environment env;
        if (row.no_color_env) env.set("NO_COLOR", *row.no_color_env);
        // Quiet must be passed through without changing the format or the colour.
        for (bool quiet : {false, true}) {
            auto got = resolve_output_settings(row.output, row.json, quiet, row.no_color_flag,
                                               row.terminal, env);
            ASSERT_TRUE(got.has_value());
            // The first member is true for each format except Human, so for Yaml and Csv as well
            // as the JSON ones.
            OutputSettings want{row.format != F::Human, quiet, row.colour, row.format};
            EXPECT_EQ(*got, want);
        }
    }
}

// The json flag is on here, which shows that it does not rescue a bad name. Names are matched
// exactly, with no trimming or case folding.
TEST(ResolveOutputSettings, UnknownNamesAreRefusedVerbatim) {
    for (std::string name : {"JSON", " json", "json ", "tsv", "", "Auto"}) {
        auto got = resolve_output_settings(name, true, false, false, true, util::Environment{});
        ASSERT_FALSE(got.has_value()) << name;
        EXPECT_EQ(got.error().kind(), CliError::Kind::InvalidInput);
        EXPECT_EQ(got.error().display(),
                  "invalid output format '" + name +
                      "'; expected auto, table, text, json, jsonl, yaml, or csv");
    }
}

}  // namespace
}  // namespace korvane::console
