/*
 * Pins the text that JSON values and record fields turn into: display text, raw text, truth
 * values, titles and column headings. Most tests feed small literal records to one function and
 * compare its return value, two of them from a table of rows. They share no state, so their order
 * does not matter.
 */
#include "output/record_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace korvane::output {
namespace {

using nlohmann::json;

TEST(DisplayText, FollowsTheValueRules) {
    // An object's display_value wins over value even when it is blank, which gives the dash and
    // not abc. With neither key, an object prints as compact JSON.
    const std::pair<json, std::string> rows[] = {
        {nullptr, "—"},
        {true, "Yes"},
        {false, "No"},
        {3.5, "3.5"},
        {42, "42"},
        {"", "—"},
        {" \t\u3000", "—"},
        {"  alpha\n\nbeta\t", "alpha beta"},
        {"a\x1b[2Jb\nc", "a [2Jb c"},
        {"\u0001", ""},  // a control character that is not white space leaves nothing
        {json::parse(R"({"display_value": "", "value": "abc"})"), "—"},
        {json::parse(R"({"value": "abc"})"), "abc"},
        {json::parse(R"({"display_value": 7, "value": "abc"})"), "7"},
        {json::parse(R"({"link": "x", "other": 1})"), R"({"link":"x","other":1})"},
        {json::parse(R"([1, "two"])"), R"([1,"two"])"},
        {json::object(), "{}"},
    };
    for (const auto& [value, want] : rows) EXPECT_EQ(display_text(value), want) << value.dump();
}

TEST(FieldText, RedactsSecretsAndMarksMissingFields) {
    const json record = json::parse(R"({"password": "hunter2", "state": "New",
        "api_key": {"display_value": "k", "value": "k"}, "load": "45", "done": "80%"})");
    EXPECT_EQ(field_text(record, "state"), "New");
    // Redaction goes by the field's name, so the object under api_key is hidden just like a plain
    // string.
    EXPECT_EQ(field_text(record, "password"), "[REDACTED]");
    EXPECT_EQ(field_text(record, "api_key"), "[REDACTED]");
    // An absent field gives the dash even under a sensitive name, and a record that is not an
    // object counts as having no fields.
    EXPECT_EQ(field_text(json::object(), "password"), "—");
    EXPECT_EQ(field_text(json("text"), "state"), "—");

    // The sign is added unless the text already ends with one: 45 gains it, 80% does not get a
    // second, and the dash for a missing field stays bare.
    EXPECT_EQ(percent_text(record, "load"), "45%");
    EXPECT_EQ(percent_text(record, "done"), "80%");
    EXPECT_EQ(percent_text(record, "missing"), "—");
    EXPECT_EQ(percent_text(record, "password"), "[REDACTED]%");
}

TEST(RawFieldText, PrefersTheRawValue) {
    const json record = json::parse(R"({"ref": {"display_value": "Alice", "value": "abc"},
        "shown": {"display_value": "Bob"}, "n": 5, "nothing": null, "text": " keep\n"})");
    // The reverse of the display order: value comes first, and display_value serves only when
    // value is absent.
    EXPECT_EQ(raw_field_text(record, "ref"), "abc");
    EXPECT_EQ(raw_field_text(record, "shown"), "Bob");
    EXPECT_EQ(raw_field_text(record, "n"), "5");
    EXPECT_EQ(raw_field_text(record, "text"), " keep\n");
    // Null and absent both give nullopt, so a caller cannot tell them apart.
    EXPECT_EQ(raw_field_text(record, "nothing"), std::nullopt);
    EXPECT_EQ(raw_field_text(record, "absent"), std::nullopt);
}

TEST(FieldIsTrue, AcceptsOnlyTheTrueForms) {
    // Strings match in any case but are not trimmed. Numbers must be positive integers, and 1e2
    // fails because it parses as floating point. An object is judged by its value, not by its
    // display_value.
    const std::pair<json, bool> rows[] = {
        {"TRUE", true},
        {"Yes", true},
        {"1", true},
        {true, true},
        {json::parse("1"), true},
        {json::parse("7"), true},
        {" yes", false},
        {"on", false},
        {json::parse("0"), false},
        {json::parse("-1"), false},
        {json::parse("1.0"), false},
        {json::parse("1e2"), false},
        {nullptr, false},
        {json::parse(R"({"display_value": "true"})"), false},
        {json::parse(R"({"value": "true"})"), true},
    };
    for (const auto& [value, want] : rows)
        EXPECT_EQ(field_is_true(json{{"f", value}}, "f"), want) << value.dump();
    EXPECT_FALSE(field_is_true(json::object(), "f"));
}

TEST(RecordTitle, FirstShownTextOfTheTitleFields) {
    // A title field with nothing to show is passed over for the next one.
    EXPECT_EQ(record_title(json{{"number", ""}, {"short_description", "Printer on fire"}}),
              "Printer on fire");
    EXPECT_EQ(record_title(json::parse(R"({"number": {"display_value": "INC1", "value": "x"}})")),
              "INC1");
    EXPECT_EQ(record_title(json::object()), "SELECTED RECORD");
}

TEST(Columns, RankAndHeadings) {
    std::vector<std::string> names = {"description", "sys_id", "number", "zeta", "alpha", "state"};
    // The input has zeta before alpha and the sort is stable, so their swap shows that the rank
    // itself orders names without a place of their own.
    std::stable_sort(names.begin(), names.end(),
                     [](const auto& a, const auto& b) { return column_rank(a) < column_rank(b); });
    EXPECT_EQ(names, (std::vector<std::string>{"number", "state", "description", "alpha", "zeta",
                                               "sys_id"}));

    EXPECT_EQ(column_header("u_vendor_ref"), "U VENDOR REF");
    EXPECT_EQ(column_header("sys_created_on"), "CREATED");
    EXPECT_EQ(column_header("sys_id"), "SYS ID");
    // The short attachment labels belong to the printed tables only.
    EXPECT_EQ(column_header("file_name"), "FILE NAME");
    EXPECT_EQ(column_header("sys_created_by"), "SYS CREATED BY");
    EXPECT_EQ(column_header("file_name", HeaderLabels::PrintedTable), "FILE");
    EXPECT_EQ(column_header("stra\u00dfe"), "STRASSE");  // full case mapping
    // The literal is split because a hex escape takes every hex digit that follows, and b is one.
    EXPECT_EQ(column_header("a\x1b"
                            "b"),
              "A B");
}

}  // namespace
}  // namespace korvane::output
