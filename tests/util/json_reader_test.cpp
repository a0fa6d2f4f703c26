/*
 * Checks the three ways of reading JSON: a plain value, a document that also notes repeated
 * members, and a tree that keeps each member in order. read_all passes one text through the three,
 * so that the depth and error tests can demand the same message from each. Options choose how much
 * of the input an error text may repeat and what happens to a byte-order mark. A separate argument
 * chooses what becomes of numbers a double cannot hold, and the last tests compare those with
 * values built by written_number.
 */
#include "util/json_reader.hpp"

#include <gtest/gtest.h>

#include "format/json_number.hpp"
#include "format/json_text.hpp"

namespace korvane::util {
namespace {

using format::written_number;
using nlohmann::json;
using Kind = JsonReadError::Kind;

// Opens all levels first and then closes them: nested(2) is "[[]]".
std::string nested(std::size_t levels, std::string_view open = "[", std::string_view close = "]") {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += open;
    for (std::size_t i = 0; i < levels; ++i) text += close;
    return text;
}

// The outcome of each kind of read of one text: "" when it read, else the error's text.
struct Outcomes {
    std::string value;
    std::string document;
    std::string tree;
};

Outcomes read_all(std::string_view text, const JsonReadOptions& options = {}) {
    // The three reads return different types, so the lambda is generic and needs just a success
    // test and an error with a message.
    auto text_of = [](const auto& read) { return read ? std::string() : read.error().message; };
    return {text_of(read_json(text, options)), text_of(read_json_document(text, options, 3)),
            text_of(read_json_tree(text, options))};
}

TEST(BoundedJson, ReadsUpToTheBoundAndRefusesDeeper) {
    auto at_bound = read_json(nested(256), {});
    ASSERT_TRUE(at_bound) << at_bound.error().message;
    EXPECT_EQ(at_bound->dump(), nested(256));
    // Objects and arrays count alike.
    ASSERT_TRUE(read_json(nested(128, R"({"a":[)", "]}"), {}));
    // 129 pairs make 258 levels, and 100000 levels would put a reader that recurses without a
    // bound at risk of running out of stack.
    for (const auto& text : {nested(257), nested(129, R"({"a":[)", "]}"), nested(100000)}) {
        auto deep = read_json(text, {});
        ASSERT_FALSE(deep);
        EXPECT_EQ(deep.error().message, "values nest deeper than 256 levels");
    }
}

TEST(BoundedJson, ReadsAsTheStrictReaderDoes) {
    EXPECT_EQ(*read_json(R"( {"b":[1,2.5,null,true],"a":"x"} )", {}),
              nlohmann::json::parse(R"({"a":"x","b":[1,2.5,null,true]})"));
    for (std::string_view bad : {"", "[1,", R"({"a":1} x)", "{\"a\":\"\xFF\"}", "1e400"}) {
        auto got = read_json(bad, {});
        ASSERT_FALSE(got) << bad;
        // Empty options leave the library's text as it came, with its bracketed prefix.
        EXPECT_TRUE(got.error().message.starts_with("[json.exception.")) << got.error().message;
    }
}

TEST(JsonReader, EveryKindOfReadStopsPastTheSameDepth) {
    // An object around nested(255) makes 256 levels and still reads; around nested(256) it makes
    // 257 and is refused.
    const struct {
        std::string text;
        bool reads;
    } cases[] = {
        {nested(256), true},
        {nested(128, R"({"a":[)", "]}"), true},
        {R"({"k":)" + nested(255) + "}", true},
        {nested(257), false},
        {nested(129, R"({"a":[)", "]}"), false},
        {R"({"k":)" + nested(256) + "}", false},
        // Unclosed: the bound is met before the text ends.
        {std::string(300, '['), false},
        {std::string(1000000, '['), false},
    };
    for (const auto& c : cases) {
        // One text is a million characters long, so the trace shows its start alone.
        SCOPED_TRACE(c.text.substr(0, 40));
        const Outcomes got = read_all(c.text);
        const std::string want = c.reads ? "" : "values nest deeper than 256 levels";
        EXPECT_EQ(got.value, want);
        EXPECT_EQ(got.document, want);
        EXPECT_EQ(got.tree, want);
        // Depth has a kind of its own, so a caller can tell it from a syntax error without
        // comparing messages.
        if (!c.reads) {
            EXPECT_EQ(read_json_tree(c.text, {}).error().kind, Kind::TooDeep);
        }
    }
}

TEST(JsonReader, ErrorTextsKeepWhatTheCallerAllows) {
    using enum JsonErrorText;
    // Each setting drops more than the one before. AsReported keeps the library's text, Unprefixed
    // loses the bracketed prefix, and Unechoed also loses "last read" with whatever follows it.
    // Unquoted further replaces the overflow message, which would quote the number. The password
    // rows show what an echo can give away: the library's text repeats part of the input around
    // the fault.
    const struct {
        std::string_view text;
        JsonErrorText errors;
        std::string_view message;
    } cases[] = {
        {"", AsReported,
         "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
         "parsing value - unexpected end of input; expected '[', '{', or a literal"},
        {"", Unprefixed,
         "parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
         "input; expected '[', '{', or a literal"},
        {"", Unquoted,
         "parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
         "input; expected '[', '{', or a literal"},
        {R"({"password":hunter2})", AsReported,
         "[json.exception.parse_error.101] parse error at line 1, column 13: syntax error while "
         "parsing value - invalid literal; last read: '\"password\":h'"},
        {R"({"password":hunter2})", Unprefixed,
         "parse error at line 1, column 13: syntax error while parsing value - invalid literal; "
         "last read: '\"password\":h'"},
        {R"({"password":hunter2})", Unechoed,
         "parse error at line 1, column 13: syntax error while parsing value - invalid literal"},
        {R"({"password":hunter2})", Unquoted,
         "parse error at line 1, column 13: syntax error while parsing value - invalid literal"},
        // Trailing text, and what the reader expected after the echo goes with it.
        {R"({"a":1} x)", Unprefixed,
         "parse error at line 1, column 9: syntax error while parsing value - invalid literal; "
         "last read: '1} x'; expected end of input"},
        {R"({"a":1} x)", Unechoed,
         "parse error at line 1, column 9: syntax error while parsing value - invalid literal"},
        {"[1] [2]", Unquoted,
         "parse error at line 1, column 5: syntax error while parsing value - unexpected '['; "
         "expected end of input"},
        {"{\"a\":\"\xFF\"}", Unechoed,
         "parse error at line 1, column 7: syntax error while parsing value - invalid string: "
         "ill-formed UTF-8 byte"},
        // Only JSON's four white-space characters may stand around the value.
        {"\f1", Unechoed,
         "parse error at line 1, column 1: syntax error while parsing value - invalid literal"},
        {R"({"a":1e400})", AsReported,
         "[json.exception.out_of_range.406] number overflow parsing '1e400'"},
        {R"({"a":1e400})", Unechoed, "number overflow parsing '1e400'"},
        {R"({"a":-1e400})", Unquoted, "number out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The same text stands in several rows, so the trace needs the setting as well.
        SCOPED_TRACE(static_cast<int>(c.errors));
        const Outcomes got = read_all(c.text, {.errors = c.errors});
        EXPECT_EQ(got.value, c.message);
        EXPECT_EQ(got.document, c.message);
        EXPECT_EQ(got.tree, c.message);
        // A number overflow is reported as Syntax too; there is no separate kind for it in these
        // rows.
        EXPECT_EQ(read_json(c.text, {.errors = c.errors}).error().kind, Kind::Syntax);
    }
    // White space around the value is no error.
    EXPECT_EQ(read_all(" \t\r\n{\"a\":[1]} \t\r\n").value, "");
}

TEST(JsonReader, AByteOrderMarkIsSkippedOrRefusedAsAsked) {
    const std::string text = "\xEF\xBB\xBF{\"a\":1}";
    EXPECT_EQ(*read_json(text, {.byte_order_mark = ByteOrderMark::Skip}), json({{"a", 1}}));
    EXPECT_EQ(read_all(text, {.byte_order_mark = ByteOrderMark::Skip}).tree, "");
    // This message has no bracketed prefix even under AsReported, because it does not come from
    // the library.
    const std::string refused = "parse error at line 1, column 1: byte-order mark is not JSON";
    for (JsonErrorText errors : {JsonErrorText::AsReported, JsonErrorText::Unquoted}) {
        const JsonReadOptions options{.errors = errors, .byte_order_mark = ByteOrderMark::Refuse};
        const Outcomes got = read_all(text, options);
        EXPECT_EQ(got.value, refused);
        EXPECT_EQ(got.document, refused);
        EXPECT_EQ(got.tree, refused);
        EXPECT_EQ(read_json(text, options).error().kind, Kind::ByteOrderMark);
    }
    // A broken mark is the library's syntax error either way.
    for (ByteOrderMark mark : {ByteOrderMark::Skip, ByteOrderMark::Refuse}) {
        // Two of the mark's three bytes are there, so the fault lies at column 3, where '{' stands
        // in place of 0xBF.
        auto broken =
            read_json("\xEF\xBB{}", {.errors = JsonErrorText::Unechoed, .byte_order_mark = mark});
        ASSERT_FALSE(broken);
        EXPECT_EQ(broken.error().kind, Kind::Syntax);
        EXPECT_EQ(broken.error().message,
                  "parse error at line 1, column 3: syntax error while parsing value - invalid "
                  "BOM; must be 0xEF 0xBB 0xBF if given");
    }
}

TEST(JsonReader, RepeatedMembersAreNotedInTheTrackedLevelsAndKeptInTheTree) {
    using Repeats = std::vector<std::pair<std::string, std::string>>;
    // Each expected pair holds the JSON pointer of the object and the repeated name, in the order
    // the repeats are met: the inner "x" of "/o" comes before the outer "o". Three members named
    // "a" give two entries, one for each repeat. Arrays count as levels too, so in
    // `[[{"z":1,"z":2}]]` the object is at level 3. With 0 levels nothing is noted.
    const struct {
        std::string_view text;
        std::size_t levels;
        Repeats duplicates;
    } cases[] = {
        {R"({"a":1,"b":2})", 3, {}},
        {R"({"a":1,"a":2,"a":3})", 1, {{"", "a"}, {"", "a"}}},
        {R"({"o":{"x":1,"x":2},"o":{"y":1}})", 2, {{"/o", "x"}, {"", "o"}}},
        // The second level is not looked at when only the first is tracked.
        {R"({"o":{"x":1,"x":2}})", 1, {}},
        {R"({"result":[{"n":1},{"n":1,"n":2}]})", 3, {{"/result/1", "n"}}},
        // The fourth level (an entry's own members) is a plain value.
        {R"({"result":[{"n":{"d":1,"d":2}}]})", 3, {}},
        {R"([[{"z":1,"z":2}]])", 3, {{"/0/0", "z"}}},
        // Pointer tokens escape '~' and '/'.
        {R"({"a/b":{"~":{"k":1,"k":2}}})", 3, {{"/a~1b/~0", "k"}}},
        {R"({"a":1,"a":2})", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto doc = read_json_document(c.text, {}, c.levels);
        ASSERT_TRUE(doc) << doc.error().message;
        EXPECT_EQ(doc->duplicates, c.duplicates);
        // The value is the library's own: the last of a repeated member wins.
        EXPECT_EQ(doc->value, json::parse(c.text));
        // Noting repeats must not change the value, so the plain read has to agree.
        EXPECT_EQ(*read_json(c.text, {}), doc->value);
    }
    auto doc = read_json_document(R"({"r":1,"q":{"a":1},"r":2,"q":3})", {}, 3);
    ASSERT_TRUE(doc);
    // Names come in the order of their repeats, "r" before "q", without the empty pointer of the
    // top object.
    EXPECT_EQ(doc->duplicates_at(""), (std::vector<std::string>{"r", "q"}));
    EXPECT_TRUE(doc->duplicates_at("/q").empty());

    // The tree keeps every member in order at any depth.
    auto tree = read_json_tree(R"({"b":1,"a":{"x":[{"y":1,"y":"2"}]},"b":3})", {});
    ASSERT_TRUE(tree) << tree.error().message;
    ASSERT_EQ(tree->type, JsonNode::Type::Object);
    // Must stop the test on failure, since the indexing below does not check its range.
    ASSERT_EQ(tree->members.size(), 3u);
    EXPECT_EQ(tree->members[0].name, "b");
    EXPECT_EQ(tree->members[1].name, "a");
    EXPECT_EQ(tree->members[2].name, "b");
    EXPECT_EQ(tree->members[2].value.unsigned_integer, 3u);
    // Follows "a", then its member "x", then the first array element, to the object that holds "y"
    // twice. at() throws on a missing entry, which fails the test instead of reading past the end.
    const JsonNode& deep = tree->members[1].value.members.at(0).value.elements.at(0);
    ASSERT_EQ(deep.members.size(), 2u);
    EXPECT_EQ(deep.members[0].name, "y");
    EXPECT_EQ(deep.members[1].name, "y");
    // The second "y" is a string, so its content is in text and not in a number field.
    EXPECT_EQ(deep.members[1].value.text, "2");
}

TEST(JsonReader, NumbersKeepTheirKindAndLongOnesTheirTextWhenAsked) {
    using Type = JsonNode::Type;
    // The rows sit at the edges of the 64-bit types: 18446744073709551615 is the largest unsigned
    // value, and one more becomes a Float; -9223372036854775808 is the smallest signed value, and
    // one less does too. The sign makes "-0" an Integer. A double gives 0.1 and 1e22 back
    // unchanged, so no text is kept, but it cannot tell 23 digits apart, as it holds about 17.
    const struct {
        std::string_view text;
        Type type;
        // What the value holds read with LongNumbers::AsWritten: the text kept, or none.
        std::optional<std::string_view> written;
    } cases[] = {
        {"0", Type::Unsigned, std::nullopt},
        {"-0", Type::Integer, std::nullopt},
        {"-9223372036854775808", Type::Integer, std::nullopt},
        {"18446744073709551615", Type::Unsigned, std::nullopt},
        {"1.5", Type::Float, std::nullopt},
        {"0.1", Type::Float, std::nullopt},
        {"1e22", Type::Float, std::nullopt},
        {"18446744073709551616", Type::Float, "18446744073709551616"},
        {"-9223372036854775809", Type::Float, "-9223372036854775809"},
        {"123456789012345678901234", Type::Float, "123456789012345678901234"},
        {"0.12345678901234567890123", Type::Float, "0.12345678901234567890123"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto tree = read_json_tree(c.text, {});
        ASSERT_TRUE(tree) << tree.error().message;
        EXPECT_EQ(tree->type, c.type);

        auto as_double = read_json(c.text, {}, LongNumbers::AsDouble);
        ASSERT_TRUE(as_double);
        EXPECT_EQ(*as_double, json::parse(c.text));
        // The array makes the number an element, so this covers a number put in place inside a
        // container.
        auto as_written =
            read_json(std::string("[") + std::string(c.text) + "]", {}, LongNumbers::AsWritten);
        ASSERT_TRUE(as_written);
        EXPECT_EQ(format::written_number_text(as_written->at(0)), c.written);
        // A number kept as text is not the library's double, so the comparison holds just for rows
        // without one.
        if (!c.written) {
            EXPECT_EQ(as_written->at(0), json::parse(c.text));
        }
    }
    // A number out of a double's range is refused unless it is kept in any range.
    for (LongNumbers numbers : {LongNumbers::AsDouble, LongNumbers::AsWritten}) {
        auto overflow = read_json("1e400", {.errors = JsonErrorText::Unechoed}, numbers);
        ASSERT_FALSE(overflow);
        EXPECT_EQ(overflow.error().message, "number overflow parsing '1e400'");
    }
}

TEST(JsonReader, NumbersBeyondADoublesRangeAreKeptAsWrittenWhereAsked) {
    // Each number takes its own place among the others, whatever stands around it: strings that
    // look like numbers or hold escaped quotes, names with digits, other kinds of number.
    const std::string nines(400, '9');
    // The string `x\"1e999` is a trap: a scan that took the escaped quote for the string's end
    // would see a number there, and each later number would land one place off. 1e-400 is too
    // small for a double instead of too large. The long "m" is in range but has too many digits,
    // and "z" fits and stays a plain double.
    const std::string text = R"({"1e400": ["-1", "x\"1e999", 1e400, 2, -2.5E+400, 1.5, )" + nines +
                             R"(], "n": {"9": 1e-400, "k": -)" + nines +
                             R"(}, "m": 12345678901234567890123, "z": 1e308})";
    // Numbers built by written_number are expected with their spelling intact, down to the capital
    // E and plus sign of -2.5E+400.
    const json want = {
        {"1e400",
         {"-1", "x\"1e999", written_number("1e400"), 2, written_number("-2.5E+400"), 1.5,
          written_number(nines)}},
        {"n", {{"9", written_number("1e-400")}, {"k", written_number("-" + nines)}}},
        {"m", written_number("12345678901234567890123")},
        {"z", 1e308},
    };
    auto value = read_json(text, {}, LongNumbers::AsWrittenInAnyRange);
    ASSERT_TRUE(value) << value.error().message;
    EXPECT_EQ(*value, want);
    // Comparing the written text as well catches a difference in spelling that equality of the
    // values might let pass.
    EXPECT_EQ(format::json_text(*value), format::json_text(want));
    // The numbers in the array and in "n" belong to containers at the second level, the last one
    // tracked here.
    auto doc = read_json_document(text, {}, 2, LongNumbers::AsWrittenInAnyRange);
    ASSERT_TRUE(doc) << doc.error().message;
    EXPECT_EQ(doc->value, want);

    // What is not JSON stays refused, with the place of the fault and the bytes read as sent.
    const std::pair<std::string, std::string> refused[] = {
        {"[1e400, x]",
         "[json.exception.parse_error.101] parse error at line 1, column 9: syntax error while "
         "parsing value - invalid literal; last read: '1e400, x'"},
        {"[1,\n-1e400\t\n x]",
         "[json.exception.parse_error.101] parse error at line 3, column 2: syntax error while "
         "parsing array - invalid literal; last read: '-1e400<U+0009><U+000A> x'; expected ']'"},
        {"[1e400-5]", "[json.exception.out_of_range.406] number overflow parsing '1e400'"},
        {"[01e400]",
         "[json.exception.parse_error.101] parse error at line 1, column 7: syntax error while "
         "parsing array - unexpected number literal; expected ']'"},
        {"{\"a\": 1e400, \"b\": 1e400",
         "[json.exception.parse_error.101] parse error at line 1, "
         "column 24: syntax error while parsing object - unexpected "
         "end of input; expected '}'"},
    };
    // Columns count in the text as sent: in "[1e400, x]" the number fills columns 2 to 6, so 'x'
    // is at column 9. The echo likewise shows 1e400 itself. In "[1e400-5]" the characters run on
    // after the exponent, so it is no single JSON number and the usual overflow error stands.
    // "[01e400]" fails because a JSON number cannot go on after a leading zero, which makes 1e400
    // an unexpected second number.
    for (const auto& [bad, message] : refused) {
        auto read = read_json(bad, {}, LongNumbers::AsWrittenInAnyRange);
        ASSERT_FALSE(read) << bad;
        EXPECT_EQ(read.error().message, message) << bad;
    }
}

}  // namespace
}  // namespace korvane::util
