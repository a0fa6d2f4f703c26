/*
 * Checks how the --data text and the name=value arguments become one JSON object, and how field
 * lists and sys_id values are read. parse_field_args starts from the data object, if there is one,
 * and then applies the arguments in order, so the later value wins. Standard input is reached
 * through a StdinReader passed in, which lets the tests count calls, inject a failure or fail when
 * it is read at all. Where the JSON parser adds its own detail to an error, only the beginning of
 * the text is compared.
 */
#include "record/fields.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "format/json_number.hpp"

namespace korvane::record {
namespace {

using nlohmann::json;

// For the cases that never read standard input.
const StdinReader kNoStdin = []() -> std::expected<std::string, std::string> {
    // ADD_FAILURE marks the test as failed but does not return, so the lambda still has to hand
    // back an error.
    ADD_FAILURE() << "standard input was read";
    return std::unexpected("no standard input");
};

// Passes no --data, so the result holds the arguments alone.
Result<json> parse_args(std::vector<std::string> args) {
    return parse_field_args(std::nullopt, args, kNoStdin);
}

TEST(FieldArgs, ValuesAreJsonWhenTheyParseElseText) {
    // The first equals sign ends the name, so a=b=c gives b=c. 007 is no JSON number because of
    // its leading zeros, and 1e400 overflows a double, so both stay text. Text keeps its spaces,
    // while those around a JSON value are dropped. The byte order mark is split into two literals
    // because its last hex escape would otherwise swallow the digit 1.
    const std::pair<std::string, json> rows[] = {
        {"priority=1", 1},
        {"active=true", true},
        {"x=null", nullptr},
        {R"(x="quoted")", "quoted"},
        {"x=007", "007"},
        {"x= 5 ", 5},
        {"x=hello world", "hello world"},
        {"x=", ""},
        {"x=  ", "  "},
        {"a=b=c", "b=c"},
        {"x=[1, 2]", json::array({1, 2})},
        {R"(x={"k": "v"})", json{{"k", "v"}}},
        {"x=1e400", "1e400"},
        {"x=\xEF\xBB\xBF"
         "1",
         "\xEF\xBB\xBF"
         "1"},
        {"x=1 2", "1 2"},
        {"x=\u00a05", "\u00a05"},  // only JSON white space may surround a value
    };
    for (const auto& [arg, want] : rows) {
        auto got = parse_args({arg});
        ASSERT_TRUE(got) << arg << ": " << got.error().display();
        // The expected name is cut at the first equals sign, and the nested braces build an object
        // with one member, not an array.
        EXPECT_EQ(*got, (json{{arg.substr(0, arg.find('=')), want}})) << arg;
    }
}

TEST(FieldArgs, NumbersADoubleWouldChangeAreSentAsWritten) {
    // What the request body holds: the digits as typed, in --data (nested and negative too) and
    // in a field's value; numbers that 64 bits or a double hold stay as they were.
    const std::vector<std::string> args = {
        "u_ref=123456789012345678901234",    "u_neg=-123456789012345678901234",
        "u_exact=0.12345678901234567890123", "u_max=18446744073709551615",
        "u_min=-9223372036854775808",        "u_float=1.5e3",
        "u_text=123456789012345678901234x"};
    // Twenty nines exceed 2^64 - 1, and -1e-400 would underflow to zero in a double, so both must
    // keep their digits; 7 and 1.25 need no such care.
    auto got = parse_field_args(
        R"({"d": {"list": [99999999999999999999, -1e-400, 7]}, "plain": 1.25})", args, kNoStdin);
    ASSERT_TRUE(got) << got.error().display();
    // Members come out sorted by name, since nlohmann::json keeps objects in a std::map by
    // default. 1.5e3 fits a double exactly and so is printed as 1500.0 rather than as typed.
    EXPECT_EQ(format::compact_dump(*got),
              R"({"d":{"list":[99999999999999999999,-1e-400,7]},"plain":1.25,)"
              R"("u_exact":0.12345678901234567890123,"u_float":1500.0,)"
              R"("u_max":18446744073709551615,"u_min":-9223372036854775808,)"
              R"("u_neg":-123456789012345678901234,"u_ref":123456789012345678901234,)"
              R"("u_text":"123456789012345678901234x"})");
    // These are the outermost values 64 bits hold, 2^64 - 1 and -2^63, and they must stay ordinary
    // integers.
    EXPECT_TRUE((*got)["u_max"].is_number_unsigned());
    EXPECT_TRUE((*got)["u_min"].is_number_integer());
    // Too large for a double at all, as before: text in a field, an error in --data.
    EXPECT_EQ(parse_args({"x=1e400"}), (json{{"x", "1e400"}}));
    EXPECT_FALSE(parse_field_args(R"({"x": 1e400})", {}, kNoStdin));
}

TEST(FieldArgs, RefusesBadArguments) {
    // A name may not be empty or hold a hyphen, a space or a non-ASCII letter. The last row has no
    // equals sign at all, which gives a message of its own.
    const std::pair<std::string, std::string> rows[] = {
        {"=x", "invalid field name ''"},
        {"short-description=x", "invalid field name 'short-description'"},
        {"na me=x", "invalid field name 'na me'"},
        {"nöme=x", "invalid field name 'nöme'"},
        {"priority", "field must use name=value syntax, got 'priority'"},
    };
    for (const auto& [arg, want] : rows) {
        // A valid argument comes first, so this also shows that one bad argument fails the whole
        // call and no partial object is returned.
        auto got = parse_args({"ok=1", arg});
        ASSERT_FALSE(got) << arg;
        EXPECT_EQ(got.error(), CliError::invalid_input(want));
    }
}

TEST(FieldArgs, LaterNamesReplaceEarlierOnes) {
    const std::vector<std::string> args = {"state=3", "note=a", "note=b"};
    // A replacement brings its own type: state changes from the text 2 to the number 3, while keep
    // is carried over untouched.
    auto got = parse_field_args(R"({"state": "2", "keep": [1]})", args, kNoStdin);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (json{{"state", 3}, {"note", "b"}, {"keep", json::array({1})}}));
    EXPECT_EQ(got->dump(), R"({"keep":[1],"note":"b","state":3})");

    // Neither data nor arguments still gives an empty object, not null or an error.
    auto empty = parse_field_args(std::nullopt, {}, kNoStdin);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, json::object());
}

TEST(FieldArgs, DataMustBeOneObject) {
    struct Row {
        std::string data;
        std::string starts_with;
    };
    const Row rows[] = {
        {"[1, 2]", "--data must be a JSON object"},
        {"\"text\"", "--data must be a JSON object"},
        {R"({"a": 1} x)", "invalid JSON in --data: parse error at line 1, column 10"},
        {R"({"a": 1}{})", "invalid JSON in --data: parse error at line 1, column 9"},
        {"{\n\"a\": }", "invalid JSON in --data: parse error at line 2, column 6"},
        {"", "invalid JSON in --data: parse error at line 1, column 1"},
        {"\xEF\xBB\xBF{}", "invalid JSON in --data: parse error at line 1, column 1"},
    };
    for (const auto& row : rows) {
        auto got = parse_field_args(row.data, {}, kNoStdin);
        ASSERT_FALSE(got) << row.data;
        EXPECT_EQ(got.error().kind(), CliError::Kind::InvalidInput);
        EXPECT_TRUE(got.error().text().starts_with(row.starts_with)) << got.error().text();
    }
    // Nesting is bounded, in --data and in a field's value alike; at the bound it still reads.
    const auto nested = [](std::size_t levels) {
        // The object itself is the first level, so nested(256) holds 255 arrays.
        return "{\"a\": " + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    ASSERT_TRUE(parse_field_args(nested(256), {}, kNoStdin));
    // 257 is the first depth over the bound, and 100000 must give the same error rather than
    // exhaust the stack.
    for (std::size_t levels : {257, 100000}) {
        auto deep = parse_field_args(nested(levels), {}, kNoStdin);
        ASSERT_FALSE(deep);
        EXPECT_EQ(deep.error().text(),
                  "invalid JSON in --data: values nest deeper than 256 levels");
        // A field's value is counted without the object it ends up in, so here every level is an
        // array.
        const std::string arg = "a=" + std::string(levels, '[') + std::string(levels, ']');
        auto deep_field = parse_field_args(std::nullopt, std::vector<std::string>{arg}, kNoStdin);
        ASSERT_FALSE(deep_field);
        EXPECT_EQ(deep_field.error().text(),
                  "invalid value for field 'a': values nest deeper than 256 levels");
    }

    // A string the reader stopped in is not echoed back: it may hold a secret.
    auto secret = parse_field_args(R"({"password": "hunter2)", {}, kNoStdin);
    ASSERT_FALSE(secret);
    EXPECT_EQ(secret.error().text().find("hunter2"), std::string::npos) << secret.error().text();

    // JSON white space may stand on both sides of the object, unlike the byte order mark refused
    // above.
    auto padded = parse_field_args(" \t\r\n{\"a\": 1}\n", {}, kNoStdin);
    ASSERT_TRUE(padded);
    EXPECT_EQ(*padded, (json{{"a", 1}}));
}

TEST(FieldArgs, DashReadsStdinThroughTheReader) {
    int calls = 0;
    StdinReader reader = [&]() -> std::expected<std::string, std::string> {
        ++calls;
        return R"({"short_description": "from stdin", "state": 1})";
    };
    const std::vector<std::string> args = {"state=2"};
    // Data from standard input ranks like --data text, so its state of 1 gives way to the
    // argument's 2.
    auto got = parse_field_args("-", args, reader);
    ASSERT_TRUE(got);
    // A stream can be consumed only once, so a second call to a real reader would find nothing
    // left.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(*got, (json{{"short_description", "from stdin"}, {"state", 2}}));

    StdinReader broken = []() -> std::expected<std::string, std::string> {
        return std::unexpected("stream did not contain valid UTF-8");
    };
    // The reader's message gets a prefix and is reported as unexpected, not as invalid input the
    // way bad JSON is.
    auto failed = parse_field_args("-", {}, broken);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              CliError::unexpected("failed to read stdin: stream did not contain valid UTF-8"));

    // Only a lone "-" means stdin.
    EXPECT_EQ(parse_field_args(" -", {}, broken).error().kind(), CliError::Kind::InvalidInput);
}

TEST(FieldArgs, StdinIsTheRunsInputDescriptor) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string text = R"({"a": "é"})";
    // The few bytes fit in the pipe's buffer, so the write completes before anyone reads. Closing
    // the write end afterwards gives the reader its end of file; while it stayed open, reading to
    // the end would block.
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
    auto got = parse_field_args("-", {}, stdin_reader(fds[0]));
    ::close(fds[0]);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, (json{{"a", "\u00e9"}}));

    // A run without standard input reads nothing from the process's own.
    EXPECT_EQ(read_stdin_text(-1), std::unexpected("Bad file descriptor (os error 9)"));
}

TEST(FieldList, SplitsTrimsAndDropsEmptyPieces) {
    using Names = std::vector<std::string>;
    // No list at all stays distinct from a list without names: the first gives nullopt, a lone
    // comma or empty text gives an empty vector.
    EXPECT_EQ(parse_field_list(std::nullopt), std::nullopt);
    EXPECT_EQ(parse_field_list(" number , ,sys_id,"), (Names{"number", "sys_id"}));
    EXPECT_EQ(parse_field_list(","), Names{});
    EXPECT_EQ(parse_field_list(""), Names{});
    // Repeated names are kept, and trimming covers Unicode spaces such as U+3000 and U+00A0, which
    // may not surround a field's JSON value.
    EXPECT_EQ(parse_field_list("a,\u3000a\u00a0"), (Names{"a", "a"}));
}

TEST(RecordSysId, TakesTextOrTheRawValueFirst) {
    EXPECT_EQ(record_sys_id(json{{"sys_id", "abc"}}), "abc");
    // An object is accepted for sys_id as well. Its raw value is used when that is text; when it
    // is a number, the display text takes its place.
    EXPECT_EQ(record_sys_id(json::parse(R"({"sys_id": {"display_value": "", "value": "v"}})")),
              "v");
    EXPECT_EQ(record_sys_id(json::parse(R"({"sys_id": {"display_value": "d", "value": 2}})")), "d");
    EXPECT_EQ(record_sys_id(json::parse(R"({"sys_id": {"display_value": 1, "value": "v"}})")), "v");
    // Unusable shapes share one error: a number, null, a missing member, an object with neither
    // text, and a top level that is an array, which must not throw.
    const CliError omitted = CliError::unexpected("Korvane response omitted sys_id");
    for (const char* bad : {R"({"sys_id": 5})", R"({"sys_id": null})", R"({"number": "x"})",
                            R"(["sys_id"])", R"({"sys_id": {"link": "x"}})"})
        EXPECT_EQ(record_sys_id(json::parse(bad)), std::unexpected(omitted)) << bad;
}

}  // namespace
}  // namespace korvane::record
