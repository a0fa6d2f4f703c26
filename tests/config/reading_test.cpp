/*
 * Pins the shared rules for turning JSON text into typed records. parse_json builds an ordered
 * tree of values, read_record checks that tree against a shape and passes the fields to a
 * callback, and the typed readers convert single values. A small record with two fields takes text
 * through all three steps. Errors are mostly compared as literal text, so a change of wording
 * shows up here.
 */
#include "config/reading.hpp"

#include <gtest/gtest.h>

#include <array>

namespace korvane::config::reading {
namespace {

struct Pair {
    std::string name;
    std::optional<std::string> note;
    friend bool operator==(const Pair&, const Pair&) = default;
};

// The order matters: the callback in read_pair receives a field's index in this array, and a
// record written as a JSON array is matched by position. The false makes "note" optional when the
// record is an object.
constexpr std::array<FieldRule, 2> kPairFields = {{{"name"}, {"note", false}}};
// The first text is what errors name as the expected type, as in "expected struct Pair".
constexpr RecordShape kPairShape{"struct Pair", kPairFields, {}};

// A record reader as the envelope and metadata readers will write them.
ReadResult<Pair> read_pair(std::string_view json) {
    auto value = parse_json(json);
    if (!value) return std::unexpected(value.error());
    Pair pair;
    // An error returned from the callback ends up in the result of read_record, so a wrong field
    // type and a missing field leave through the same check below.
    auto read =
        read_record(*value, kPairShape, [&](std::size_t i, const Value& v) -> ReadResult<void> {
            if (i == 0) {
                auto text = read_string(v);
                if (!text) return std::unexpected(text.error());
                pair.name = *text;
            } else {
                // This reader accepts null and gives an empty optional, whereas read_string for
                // the name refuses null.
                auto text = read_optional_string(v);
                if (!text) return std::unexpected(text.error());
                pair.note = *text;
            }
            return {};
        });
    if (!read) return std::unexpected(read.error());
    return pair;
}

TEST(RecordReading, FollowsTheSharedRules) {
    struct Case {
        const char* json;
        std::optional<Pair> expected;
        // Looked at only when no Pair is expected.
        const char* error;
    };
    // Unknown members are skipped and names are case-sensitive, so "Name":5 is neither a duplicate
    // nor a type error. The array form is stricter about length: ["a"] is refused although the
    // note is optional, and ["a",null] is how to leave it out. Too few and too many elements have
    // different wordings.
    const Case cases[] = {
        {R"({"note":"n","name":"a"})", Pair{"a", "n"}, ""},
        {R"({"name":"a","other":[1,{"x":2}],"Name":5})", Pair{"a", {}}, ""},
        {R"({"name":"a","note":null})", Pair{"a", {}}, ""},
        {R"({"name":"a","name":"b"})", {}, "duplicate field `name`"},
        {R"({"note":"n"})", {}, "missing field `name`"},
        {R"({"name":5})", {}, "invalid type: integer `5`, expected a string"},
        {R"({"name":null})", {}, "invalid type: null, expected a string"},
        {R"({"name":1.0})", {}, "invalid type: floating point `1.0`, expected a string"},
        {R"({"name":true})", {}, "invalid type: boolean `true`, expected a string"},
        {R"({"name":{}})", {}, "invalid type: map, expected a string"},
        {R"({"name":[]})", {}, "invalid type: sequence, expected a string"},
        {R"({"name":"a","note":"q\"\n\u001b"})", Pair{"a", "q\"\n\x1b"}, ""},
        {R"({"name":"a","note":7})", {}, "invalid type: integer `7`, expected a string"},
        {R"(["a","n"])", Pair{"a", "n"}, ""},
        {R"(["a",null])", Pair{"a", {}}, ""},
        {R"(["a"])", {}, "invalid length 1, expected struct Pair with 2 elements"},
        {R"([])", {}, "invalid length 0, expected struct Pair with 2 elements"},
        {R"(["a","n","x"])", {}, "invalid length 3, expected 2 elements in sequence"},
        {R"("text \"q\"")", {}, R"(invalid type: string "text \"q\"", expected struct Pair)"},
        {R"(null)", {}, "invalid type: null, expected struct Pair"},
        {R"(18446744073709551615)",
         {},
         "invalid type: integer `18446744073709551615`, expected struct Pair"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto pair = read_pair(c.json);
        if (c.expected) {
            // ASSERT stops the test here, because the next line reads the value and there is none
            // after a failure.
            ASSERT_TRUE(pair) << pair.error().message;
            EXPECT_EQ(*pair, *c.expected);
        } else {
            ASSERT_FALSE(pair);
            EXPECT_EQ(pair.error().message, c.error);
        }
    }
}

TEST(RecordReading, IntegersKeepTheirRange) {
    struct Case {
        const char* json;
        std::optional<std::int64_t> i64;
        const char* i64_error;
        std::optional<std::uint64_t> u64;
        const char* u64_error;
    };
    // 9223372036854775807 is the largest i64, so one more fits only u64, and -5 fits only i64. A
    // whole number outside the range is an "invalid value", while a fraction or a string is an
    // "invalid type".
    const Case cases[] = {
        {"-5", -5, "", {}, "invalid value: integer `-5`, expected u64"},
        {"9223372036854775807", INT64_MAX, "", 9223372036854775807u, ""},
        {"9223372036854775808",
         {},
         "invalid value: integer `9223372036854775808`, expected i64",
         9223372036854775808u,
         ""},
        {"1.5",
         {},
         "invalid type: floating point `1.5`, expected i64",
         {},
         "invalid type: floating point `1.5`, expected u64"},
        {R"("5")",
         {},
         R"(invalid type: string "5", expected i64)",
         {},
         R"(invalid type: string "5", expected u64)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto value = parse_json(c.json);
        ASSERT_TRUE(value);
        auto i = read_i64(*value);
        auto u = read_u64(*value);
        if (c.i64) {
            EXPECT_EQ(i.value(), *c.i64);
        } else {
            EXPECT_EQ(i.error().message, c.i64_error);
        }
        if (c.u64) {
            EXPECT_EQ(u.value(), *c.u64);
        } else {
            EXPECT_EQ(u.error().message, c.u64_error);
        }
    }
}

TEST(JsonParsing, KeepsEveryMemberInOrder) {
    auto value = parse_json(R"( {"b":1,"a":2,"b":3} )");
    ASSERT_TRUE(value);
    // Both "b" members must survive parsing. A tree that merged them would leave the record reader
    // unable to report a duplicate field.
    ASSERT_EQ(value->members.size(), 3u);
    EXPECT_EQ(value->members[0].name, "b");
    EXPECT_EQ(value->members[1].name, "a");
    EXPECT_EQ(value->members[2].name, "b");
    EXPECT_EQ(value->members[2].value.integer, 3);
}

TEST(JsonParsing, ConvertsToAFreeFormValue) {
    const char* text = R"({"b":[1,-2,18446744073709551615,1.5,true,null,"s"],"a":{"x":1,"x":2}})";
    // Here duplicates are merged and the last one wins: "x":1 followed by "x":2 becomes 2.
    EXPECT_EQ(to_json(parse_json(text).value()),
              nlohmann::json::parse(
                  R"({"a":{"x":2},"b":[1,-2,18446744073709551615,1.5,true,null,"s"]})"));
}

TEST(JsonParsing, ErrorsNeverEchoTheText) {
    // The config text can hold secrets, so a message may say where parsing failed but not quote
    // what stood there. The last text is well-formed JSON whose number is too large for a double.
    const char* cases[] = {
        R"({"password":"hunter2)",            // unterminated
        R"({"password":"hunter2"} hunter3)",  // trailing characters
        R"({"password":hunter2})",
        R"({"password":1e999})",
    };
    for (const char* json : cases) {
        SCOPED_TRACE(json);
        auto value = parse_json(json);
        ASSERT_FALSE(value);
        EXPECT_EQ(value.error().message.find("hunter"), std::string::npos) << value.error().message;
        EXPECT_EQ(value.error().message.find("999"), std::string::npos) << value.error().message;
        // The JSON library starts its own messages with this tag, so finding it would mean that
        // its text was passed on.
        EXPECT_EQ(value.error().message.find("json.exception"), std::string::npos);
    }
    auto trailing = parse_json(R"({"a":1} x)");
    ASSERT_FALSE(trailing);
    // Columns count from 1: the object fills columns 1 to 7, the space is 8, and the stray x is 9.
    EXPECT_TRUE(trailing.error().message.starts_with("parse error at line 1, column 9"))
        << trailing.error().message;
}

TEST(JsonParsing, RefusesNestingBeyondTheLimit) {
    // Exactly 256 levels are accepted and 257 is the first depth refused. 100000 levels must end
    // in the same error and not exhaust the stack.
    EXPECT_TRUE(parse_json(std::string(256, '[') + std::string(256, ']')));
    for (std::size_t levels : {257, 100000}) {
        auto deep = parse_json(std::string(levels, '[') + std::string(levels, ']'));
        ASSERT_FALSE(deep);
        EXPECT_EQ(deep.error().message, "values nest deeper than 256 levels");
    }
}

}  // namespace
}  // namespace korvane::config::reading
