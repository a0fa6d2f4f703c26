/*
 * Checks what happens to numbers whose written text says more than a double can hold.
 * `must_keep_written` decides from the text and its double whether the text has to survive,
 * `written_number` carries such a text inside a JSON value, and the compact, indented and YAML
 * writers must then put it out as a bare number. `same_number` compares two texts without rounding
 * them. The last test ties `compact_dump` to nlohmann's own output for ordinary values.
 */
#include "format/json_number.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "format/json_text.hpp"
#include "format/yaml.hpp"

namespace korvane::format {
namespace {

using nlohmann::json;

// Lost digits are not the only reason to keep a text: 18446744073709551616 is 2^64, which a double
// holds exactly, but nlohmann would print that double as 1.8446744073709552e+19, a float instead
// of an integer.
TEST(WrittenNumber, KeptWhenADoubleWouldMakeItAnotherNumber) {
    const std::pair<std::string, bool> rows[] = {
        // Integers reach a double only when they do not fit 64 bits.
        {"123456789012345678901234", true},
        {"18446744073709551616", true},
        {"-9223372036854775809", true},
        {"100000000000000000000000", true},
        // Decimals a double holds, however written, go out as nlohmann writes the double.
        {"1.5", false},
        {"0.1", false},
        {"100.0", false},
        {"1e2", false},
        {"1.5E+3", false},
        {"-0.0", false},
        {"5e-324", false},
        {"1.2345678901234569e+23", false},
        {"1.7976931348623157e308", false},
        // The YAML forms of the edit document.
        {"+.5", false},
        {"007.50", false},
        {"5.", false},
        // More digits than a double keeps, or too small for one.
        {"0.12345678901234567890123", true},
        {"-3.14159265358979323846", true},
        {"1e-400", true},
        {"0.0000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000001",
         true},
        {"1e-99999999999999999999999999", true},
    };
    for (const auto& [text, keep] : rows) {
        // Underflow makes 1e-400 a plain 0 here, so the double alone cannot tell it from a written
        // zero; the text has to be passed along with it.
        const double value = std::strtod(text.c_str(), nullptr);
        EXPECT_EQ(must_keep_written(text, value), keep) << text;
    }
}

// The values are chosen so that a comparison through doubles would fail: 1e400 and 1e401 both
// overflow to infinity, and the two 30-digit integers ending in 0 and 1 round to the same double.
// Equal pairs differ only in spelling, as 10e399 = 10 * 10^399 = 1e400.
TEST(WrittenNumber, SameNumberIsTheSameValueAndKindHoweverWritten) {
    const struct {
        std::string_view a, b;
        bool same;
    } rows[] = {
        {"1e400", "1.0E+400", true},
        {"1e400", "10e399", true},
        {"-2.5e+400", "-25E399", true},
        {"0.1000000000000000055511151231257827", "+.10000000000000000555111512312578270", true},
        {"123456789012345678901234567890", "0123456789012345678901234567890", true},
        {"-0.0", "0e5", true},
        {"1e400", "1e401", false},
        {"1e400", "-1e400", false},
        {"123456789012345678901234567890", "123456789012345678901234567891", false},
        // An integer is not a float of the same value.
        {"100", "1e2", false},
        {"1e400", "x", false},
    };
    for (const auto& row : rows) {
        // Both orders are tried, so a rule applied to only one of the two arguments shows up.
        EXPECT_EQ(same_number(row.a, row.b), row.same) << row.a << " vs " << row.b;
        EXPECT_EQ(same_number(row.b, row.a), row.same) << row.b << " vs " << row.a;
    }
}

TEST(WrittenNumber, EveryWriterWritesItsText) {
    // The doubled braces make "nested" an object with the key "list"; with a single pair nlohmann
    // would build an array whose first element is the string "list".
    const json value = {
        {"big", written_number("123456789012345678901234")},
        {"nested", {{"list", {1, written_number("-98765432109876543210"), 2.5}}}},
        {"tiny", written_number("1e-400")},
    };
    EXPECT_EQ(written_number_text(value["big"]), "123456789012345678901234");
    // Not a binary value a reader could give, nor a string that looks like one.
    EXPECT_EQ(written_number_text(json::binary({'1', '2'})), std::nullopt);
    // A subtype on the binary value must not be enough to make it pass for a written number.
    EXPECT_EQ(written_number_text(json::binary({'1', '2'}, 7)), std::nullopt);
    EXPECT_EQ(written_number_text(json("123456789012345678901234")), std::nullopt);

    // Members come out in key order because `json` keeps its objects sorted.
    const std::string compact =
        R"({"big":123456789012345678901234,"nested":{"list":[1,-98765432109876543210,2.5]},)"
        R"("tiny":1e-400})";
    EXPECT_EQ(compact_dump(value), compact);
    EXPECT_EQ(json_text(value), compact);
    EXPECT_EQ(json_text(value["nested"], 2),
              "{\n  \"list\": [\n    1,\n    -98765432109876543210,\n    2.5\n  ]\n}");
    // YAML 1.1 needs a point and a signed exponent to read a float.
    EXPECT_EQ(to_yaml(value),
              "big: 123456789012345678901234\n"
              "nested:\n"
              "  list:\n"
              "    - 1\n"
              "    - -98765432109876543210\n"
              "    - 2.5\n"
              "tiny: 1.0e-400\n");
    // The mantissa already has a point, so only the sign is added: E5 becomes E+5, with the
    // capital E and all the digits left alone.
    EXPECT_EQ(to_yaml(json{{"a", written_number("1.00000000000000000001E5")}}),
              "a: 1.00000000000000000001E+5\n");
}

TEST(WrittenNumber, CompactDumpIsNlohmannsDumpForEverythingElse) {
    const json value = json::parse(R"({
        "text": "tab\t quote\" back\\ nul\u0000 esc\u001b del\u007f c1\u009b é 漢 😀 /",
        "numbers": [0, -1, 18446744073709551615, -9223372036854775808, 1.5, 1e+22, -0.0, 5e-324],
        "empty": [{}, [], ""], "flags": [true, false, null],
        "": {"nested key \u0001": {"deeper": [[["x"]]]}}
    })");
    json with_invalid = value;
    // Added after parsing because nlohmann's parser rejects invalid UTF-8. It is also why the
    // expected dump uses the `replace` handler: the default one throws on such bytes.
    with_invalid["bytes"] = std::string("bad \xff\xfe utf-8 \xc3");
    for (const json& v : {value, with_invalid, json::object(), json::array(), json(7)}) {
        EXPECT_EQ(compact_dump(v), v.dump(-1, ' ', false, json::error_handler_t::replace));
    }
}

}  // namespace
}  // namespace korvane::format
