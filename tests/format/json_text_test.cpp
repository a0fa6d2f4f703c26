#include "format/json_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "format/csv.hpp"

namespace korvane::format {
namespace {

using nlohmann::json;

// What the program's JSON text has always been: nlohmann's printer with invalid UTF-8 replaced,
// then DEL and the C1 controls escaped. The writer of our own must give exactly these bytes.
std::string printed_by_nlohmann(const json& value, int indent) {
    std::string text = value.dump(indent, ' ', false, json::error_handler_t::replace);
    escape_del_and_c1(text);
    return text;
}

// Strings that reach every branch of the escaping: short escapes, other C0 controls, DEL, the
// C1 range and its neighbours, every kind of invalid UTF-8 (lone continuation, overlong, surrogate,
// beyond U+10FFFF, cut short at the end and in the middle), and characters left as they are.
const std::vector<std::string> kAwkward = {
    "",
    "plain text",
    "\"quoted\" \\ back/slash",
    "\b\f\n\r\t",
    std::string("\0\x01\x1f", 3),
    "\x7f",
    "\xc2\x7f\xc2\x80\xc2\x85\xc2\x9f\xc2\xa0",
    "caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80 \xef\xbf\xbd",
    "\x80",
    "\xc0\x80",
    "\xe0\x80\xaf",
    "\xed\xa0\x80",
    "\xf4\x90\x80\x80",
    "\xf0\x9f\x98",
    "\xf0\x9f\x41",
    "\xe2\x82",
    "a\xff"
    "b\xfe\xc2",
};

TEST(JsonText, StringsAsNlohmannPrintsThemWithControlsEscaped) {
    for (const std::string& text : kAwkward) {
        std::string out;
        append_json_string(out, text);
        EXPECT_EQ(out, printed_by_nlohmann(json(text), -1)) << testing::PrintToString(text);
    }
}

TEST(JsonText, RandomBytesAsNlohmannPrintsThem) {
    // Bytes drawn mostly from the ranges where UTF-8 goes wrong, so that every kind of broken
    // sequence meets every neighbour.
    std::mt19937 random(20240101);
    const std::string alphabet = std::string("a\"\\\n\x01\x7f", 6) +
                                 "\x80\x9f\xa0\xbf\xc0\xc2\xdf\xe0\xed\xef\xf0\xf4\xf5\xff";
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1), length(0, 12);
    for (int round = 0; round < 20000; ++round) {
        std::string text(length(random), '\0');
        for (char& c : text) c = alphabet[pick(random)];
        std::string out;
        append_json_string(out, text);
        ASSERT_EQ(out, printed_by_nlohmann(json(text), -1)) << testing::PrintToString(text);
    }
}

TEST(JsonText, ValuesAsNlohmannPrintsThem) {
    json awkward_names = json::object();
    for (const std::string& text : kAwkward) awkward_names[text] = text;
    const std::vector<json> values = {
        json::parse(R"({"b": 1, "a": [], "c": {}, "d": "é\n", "e": [1, {"f": null}]})"),
        json::parse(R"([[[]], [{}], {"x": [true, false, null]}, -0, 0, -12])"),
        json::parse(R"([1.5, -0.0, 1e22, 1e-7, 123456789012345678901234567890, 0.1])"),
        json(std::numeric_limits<std::int64_t>::min()),
        json(std::numeric_limits<std::uint64_t>::max()),
        json(std::numeric_limits<double>::infinity()),
        json(std::numeric_limits<double>::quiet_NaN()),
        json("top-level string"),
        json(nullptr),
        json::object(),
        json::array(),
        awkward_names,
    };
    for (const json& value : values) {
        for (int indent : {-1, 0, 2, 4}) {
            EXPECT_EQ(json_text(value, indent), printed_by_nlohmann(value, indent))
                << value.dump(-1, ' ', false, json::error_handler_t::replace) << " indent "
                << indent;
        }
    }
}

TEST(JsonText, DelAndC1EscapedInTextWithRawStrings) {
    struct Case {
        std::string text, expected;
    };
    const Case cases[] = {
        {R"({"a":"plain"})", R"({"a":"plain"})"},
        {"\"\x7f\"", "\"\\u007f\""},
        {"\"\xc2\x80-\xc2\x9f-\xc2\xa0\"", "\"\\u0080-\\u009f-\xc2\xa0\""},
        {"[\"\x7f\xc2\x85\x7f\"]", "[\"\\u007f\\u0085\\u007f\"]"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        escape_del_and_c1(text);
        EXPECT_EQ(text, c.expected);
    }
}

TEST(CsvField, QuotedOnlyWhenItMustBe) {
    struct Case {
        std::string field, expected;
    };
    const Case cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"cr\r", "\"cr\r\""},
        {"tab\tand ; semicolon", "tab\tand ; semicolon"},
        // Long fields are looked at sixteen bytes at a time, then byte by byte: a special
        // character in a later block, in the tail after the blocks, and none at all.
        {std::string(40, 'a'), std::string(40, 'a')},
        {std::string(31, 'a') + "\n", "\"" + std::string(31, 'a') + "\n\""},
        {std::string(16, 'b') + ",", "\"" + std::string(16, 'b') + ",\""},
        {std::string(20, 'c') + "\r" + std::string(20, 'c'),
         "\"" + std::string(20, 'c') + "\r" + std::string(20, 'c') + "\""},
        {std::string(17, 'd') + "\"", "\"" + std::string(17, 'd') + "\"\"\""},
    };
    for (const Case& c : cases) {
        std::string out = "x,";
        append_csv_field(out, c.field);
        EXPECT_EQ(out, "x," + c.expected) << testing::PrintToString(c.field);
    }
}

}  // namespace
}  // namespace korvane::format
