/*
 * Checks how a response body is read into a value: each test hands raw JSON text to one of the
 * `Envelope` readers and compares the value or the exact error text. `from_value` takes any
 * payload, `from_record` only an object, `from_value_list` only an array, and the attachment
 * readers build typed metadata whose known members must be texts. The same rules on duplicate or
 * missing `result`, nesting depth and number digits stand behind them, so a change to one reader's
 * wording or strictness shows up here as a changed string.
 */
#include "api/envelope.hpp"

#include <gtest/gtest.h>

#include "format/json_text.hpp"

namespace korvane::api {
namespace {

using nlohmann::json;

TEST(Envelope, ReadsTheResultMember) {
    // The third row has no object at all: an array of exactly one element is read as the envelope,
    // with that element as the result. In the second row the inner `result` belongs to the
    // payload, and the outer null is a value that is present, not a missing one.
    const std::pair<std::string, json> rows[] = {
        {R"({"result":{"a":1}})", json{{"a", 1}}},
        {R"( {"x":[1,{"result":2}],"result":null} )", nullptr},
        {"\t\r\n[\"only\"]\n", "only"},
        // Inside the payload the last of a repeated member wins, as for any JSON value.
        {R"({"result":{"a":1,"a":2}})", json{{"a", 2}}},
        {R"({"other":1,"other":2,"result":3})", 3},
    };
    for (const auto& [body, expected] : rows) {
        auto value = Envelope::from_value(body);
        ASSERT_TRUE(value) << body << ": " << value.error();
        EXPECT_EQ(*value, expected) << body;
    }
}

TEST(Envelope, RefusesWhatIsNoEnvelope) {
    // An empty message means that the body must be refused but that the wording is left open, as
    // it is for syntax and encoding errors. The other rows fix the text. A form feed before the
    // body is refused, while the tab, return and newline in the table above are accepted.
    const std::pair<std::string, std::string> rows[] = {
        {R"({"result":1,"result":2})", "duplicate field `result`"},
        {R"({"records":[]})", "missing field `result`"},
        {"[]", "invalid length 0, expected struct Envelope with 1 element"},
        {"[1,2]", "invalid length 2, expected struct Envelope with 1 element"},
        {"\"result\"", "invalid type: string \"result\", expected struct Envelope"},
        {"null", "invalid type: null, expected struct Envelope"},
        {"", ""},
        {R"({"result":1} {})", ""},
        {R"({"result":1} x)", ""},
        {"\xEF\xBB\xBF{\"result\":1}", ""},
        {"{\"result\":\"\xFF\"}", ""},
        {"\f{\"result\":1}", ""},
    };
    for (const auto& [body, message] : rows) {
        auto value = Envelope::from_value(body);
        ASSERT_FALSE(value) << body;
        if (!message.empty()) {
            EXPECT_EQ(value.error(), message) << body;
        }
    }
}

TEST(Envelope, NestingIsBounded) {
    // The enclosing object is itself one level, so only `levels - 1` arrays are opened inside it.
    // For 256 that is one object around 255 arrays, which is why the dumped payload is 2 * 255 =
    // 510 characters long.
    const auto body = [](std::size_t levels) {
        return R"({"result":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    auto at_bound = Envelope::from_value(body(256));
    ASSERT_TRUE(at_bound) << at_bound.error();
    // The value can be written out again.
    EXPECT_EQ(at_bound->dump().size(), 2 * 255u);
    // 257 is the first depth over the bound. 100000 shows that a body far past it ends in the same
    // message, and both readers are asked because each must hold the bound.
    for (std::size_t levels : {257, 100000}) {
        EXPECT_EQ(Envelope::from_value(body(levels)).error(), "values nest deeper than 256 levels");
        EXPECT_EQ(Envelope::from_value_list(body(levels)).error(),
                  "values nest deeper than 256 levels");
    }
}

TEST(Envelope, RecordsKeepTheDigitsThePlatformSent) {
    // These numbers lie where ordinary types lose digits: 18446744073709551616 is one more than an
    // unsigned 64-bit integer holds, -9223372036854775809 is one less than a signed one holds, and
    // 1e400 is beyond a double.
    const std::string body =
        R"({"result":[{"big":123456789012345678901234567890,"low":-9223372036854775809,)"
        R"("past":18446744073709551616,"long":0.1000000000000000055511151231257827,)"
        R"("huge":1e400,"tiny":1e-400,"half":1.5,"e":1e22,"max":18446744073709551615}]})";
    // Members come out sorted by name because the JSON object keeps them so. A number that a
    // double holds is printed in its usual form, so `1e22` becomes `1e+22`; the rest keep their
    // digits. This text is also fed back in below, so it must be reproduced unchanged.
    const std::string kept =
        R"({"big":123456789012345678901234567890,"e":1e+22,"half":1.5,"huge":1e400,)"
        R"("long":0.1000000000000000055511151231257827,"low":-9223372036854775809,)"
        R"("max":18446744073709551615,"past":18446744073709551616,"tiny":1e-400})";
    auto rows = Envelope::from_value_list(body);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(format::json_text(rows->front()), kept);
    auto record = Envelope::from_value(R"({"result":)" + kept + "}");
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(format::json_text(*record), kept);
    // The record a create or an update answers with is printed as the record it is.
    auto written = Envelope::from_record(R"({"result":)" + kept + "}");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(format::json_text(*written), kept);
    // An attachment's members are texts: a number among them is refused as before.
    EXPECT_EQ(Envelope::from_attachment(R"({"result":{"sys_id":"a","size_bytes":1e30}})").error(),
              "invalid type: floating point `1e+30`, expected a string");
    // 1e400 fits no double, so only the refusal is checked here and not its wording.
    EXPECT_FALSE(Envelope::from_attachment(R"({"result":{"sys_id":"a","size_bytes":1e400}})"));
}

TEST(Envelope, ValueListNeedsAnArray) {
    // The elements are not checked for type: an object, a number and a null all count, which gives
    // three.
    auto rows = Envelope::from_value_list(R"({"result":[{"a":1},2,null]})");
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 3u);
    EXPECT_EQ(Envelope::from_value_list(R"({"result":{}})").error(),
              "invalid type: map, expected a sequence");
    EXPECT_EQ(Envelope::from_value_list(R"({"result":null})").error(),
              "invalid type: null, expected a sequence");
}

TEST(Envelope, ARecordIsAnObjectOnly) {
    auto record = Envelope::from_record(R"({"result":{"sys_id":"a1"}})");
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["sys_id"], "a1");
    // The outer array is the one-element form of the envelope, so its element is the record. An
    // array inside `result` is a payload of the wrong type and is refused in the table below.
    EXPECT_TRUE(Envelope::from_record(R"([{"number":"INC1"}])"));
    const std::pair<std::string_view, std::string_view> refused[] = {
        {R"({"result":[]})", "invalid type: sequence, expected a map"},
        {R"({"result":[{"sys_id":"a1"}]})", "invalid type: sequence, expected a map"},
        {R"({"result":null})", "invalid type: null, expected a map"},
        {R"({"result":"done"})", R"(invalid type: string "done", expected a map)"},
        {R"({"deleted":true})", "missing field `result`"},
    };
    for (const auto& [body, error] : refused) {
        SCOPED_TRACE(body);
        EXPECT_EQ(Envelope::from_record(body).error(), error);
    }
}

// `extra` and `hash` are not among the nine known members. They are skipped whatever their type,
// so the number in `hash` does no harm although a number in `size_bytes` would.
constexpr std::string_view kFull =
    R"({"sys_id":"a1","file_name":"log.txt","content_type":"text/plain","size_bytes":"12",)"
    R"("table_name":"incident","table_sys_id":"b2","download_link":null,)"
    R"("sys_created_by":"admin","sys_created_on":"2024-01-01 10:00:00","extra":{"x":1},"hash":5})";

TEST(AttachmentMetadata, ReadsObjectsAndArraysAndWritesAllNineMembers) {
    auto meta = Envelope::from_attachment(std::string(R"({"result":)") + std::string(kFull) + "}");
    ASSERT_TRUE(meta) << meta.error();
    EXPECT_EQ(meta->sys_id, "a1");
    EXPECT_EQ(meta->size_bytes, "12");
    EXPECT_EQ(meta->download_link, std::nullopt);
    // The nine members are written in name order, an absent text as null, and the two unknown
    // members are gone.
    EXPECT_EQ(
        meta->serialize_value().dump(),
        R"({"content_type":"text/plain","download_link":null,"file_name":"log.txt",)"
        R"("size_bytes":"12","sys_created_by":"admin","sys_created_on":"2024-01-01 10:00:00",)"
        R"("sys_id":"a1","table_name":"incident","table_sys_id":"b2"})");

    // An array gives the nine members by position: `sys_id` first, `file_name` second,
    // `sys_created_on` last. All nine places must be filled, with null for an absent optional one.
    auto from_array = Envelope::from_attachment(
        R"({"result":["a1","log.txt",null,null,null,null,null,null,"2024"]})");
    ASSERT_TRUE(from_array) << from_array.error();
    EXPECT_EQ(from_array->file_name, "log.txt");
    EXPECT_EQ(from_array->sys_created_on, "2024");

    // Only `sys_id` is required; an entry may leave out the other eight.
    auto minimal = Envelope::from_attachment_list(R"({"result":[{"sys_id":"x"},{"sys_id":"y"}]})");
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->size(), 2u);
    EXPECT_EQ((*minimal)[1].sys_id, "y");
}

TEST(AttachmentMetadata, RefusesBadEntries) {
    const std::pair<std::string, std::string> rows[] = {
        {R"({"sys_id":"a","size_bytes":12})", "invalid type: integer `12`, expected a string"},
        {R"({"sys_id":null})", "invalid type: null, expected a string"},
        {R"({"file_name":"f"})", "missing field `sys_id`"},
        {R"({"sys_id":"a","file_name":"f","file_name":"g"})", "duplicate field `file_name`"},
        {R"(["a","f"])", "invalid length 2, expected struct AttachmentMetadata with 9 elements"},
        {R"("a")", "invalid type: string \"a\", expected struct AttachmentMetadata"},
    };
    // Each entry is tried alone and then as second in a list behind a good one. The message must
    // be the same both times, so the list reader adds no index or prefix.
    for (const auto& [entry, message] : rows) {
        auto one = Envelope::from_attachment(R"({"result":)" + entry + "}");
        ASSERT_FALSE(one) << entry;
        EXPECT_EQ(one.error(), message) << entry;
        // One bad entry spoils the whole list.
        auto list = Envelope::from_attachment_list(R"({"result":[{"sys_id":"ok"},)" + entry + "]}");
        ASSERT_FALSE(list) << entry;
        EXPECT_EQ(list.error(), message) << entry;
    }
    // Unknown members may repeat; the repetition of a known one deeper down is just data.
    EXPECT_TRUE(Envelope::from_attachment(
        R"({"result":{"sys_id":"a","x":1,"x":2,"y":{"sys_id":1,"sys_id":2}}})"));
}

}  // namespace
}  // namespace korvane::api
