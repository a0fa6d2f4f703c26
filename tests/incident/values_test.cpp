/*
 * Pins down how record values are compared, from single values up to whole records. A field may be
 * a bare value or an object with a value and a display value; both are first reduced to one
 * comparable value, and a strict equality then decides whether two of them differ. The list of
 * changes between two records and the filter that drops needless edits both follow from these two
 * steps.
 */
#include "incident/values.hpp"

#include <gtest/gtest.h>

#include "format/json_number.hpp"

namespace korvane::incident {
namespace {

using format::written_number;
using nlohmann::json;

TEST(ComparableValue, PrefersValueThenDisplayValueThenWholeObject) {
    const std::pair<json, json> rows[] = {
        {"2", "2"},
        {3, 3},
        {nullptr, nullptr},
        {json{{"display_value", "In Progress"}, {"value", "2"}}, "2"},
        {json{{"display_value", "x"}, {"value", nullptr}}, nullptr},  // value wins whatever type
        {json{{"display_value", "Beth"}, {"link", "https://x"}}, "Beth"},
        {json{{"link", "https://x"}}, json{{"link", "https://x"}}},
        {json::array({1, 2}), json::array({1, 2})},
    };
    for (const auto& [in, want] : rows) EXPECT_EQ(comparable_value(in), want) << in.dump();
}

TEST(StrictEqual, NeedsTheSameTypeAndContent) {
    struct Row {
        json a, b;
        bool equal;
    };
    // The library's own == converts between number types, so it finds 2 equal to 2.0, and -1 equal
    // to 18446744073709551615 once that is cast to a signed integer. These rows demand more:
    // integer storage may differ, but value and kind must agree. So 1 followed by thirty zeros, an
    // integer, is not equal to 1e30.
    const Row rows[] = {
        {"2", "2", true},
        {"2", 2, false},
        {2, 2.0, false},
        {true, 1, false},
        {nullptr, "", false},
        {json::parse("5"), json(std::int64_t{5}), true},  // unsigned and signed storage
        {json::parse("-1"), json::parse("18446744073709551615"), false},
        {json::parse("[1, \"a\"]"), json::parse("[1, \"a\"]"), true},
        {json::parse("[1, \"a\"]"), json::parse("[\"a\", 1]"), false},
        {json::parse(R"({"a": [1], "b": "x"})"), json::parse(R"({"b": "x", "a": [1]})"), true},
        {json::parse(R"({"a": "1"})"), json::parse(R"({"a": 1})"), false},
        {json::parse(R"({"a": 1})"), json::parse(R"({"a": 1, "b": 2})"), false},
        // Numbers kept as written compare by value and kind, however written; never with a
        // double or a text.
        {written_number("1e400"), written_number("1.0E+400"), true},
        {json{{"a", written_number("1e-400")}}, json{{"a", written_number("10e-401")}}, true},
        {written_number("123456789012345678901234567890"),
         written_number("123456789012345678901234567891"), false},
        {written_number("1" + std::string(30, '0')), written_number("1e30"), false},
        {written_number("0.1000000000000000055511151231257827"), 0.1, false},
        {written_number("123456789012345678901234567890"), "123456789012345678901234567890", false},
    };
    // Each pair is compared in both orders, since a type-by-type comparison can easily handle only
    // one side.
    for (const auto& row : rows) {
        EXPECT_EQ(strict_equal(row.a, row.b), row.equal) << row.a.dump() << " vs " << row.b.dump();
        EXPECT_EQ(strict_equal(row.b, row.a), row.equal) << row.b.dump() << " vs " << row.a.dump();
    }
}

TEST(FieldChanges, CompareRawValuesOfTheCurrentFields) {
    const json previous = json::parse(R"({
        "number": "INC0010001",
        "state": {"display_value": "New", "value": "1"},
        "assigned_to": {"display_value": "Beth", "value": "u1"},
        "priority": "3",
        "gone": "x"
    })");
    const json current = json::parse(R"({
        "number": "INC0010001",
        "state": {"display_value": "In Progress", "value": "2"},
        "assigned_to": {"display_value": "Beth Anglin", "value": "u1"},
        "priority": 3,
        "urgency": "2"
    })");
    // Only "state", "priority" and "urgency" count as changed. "assigned_to" has a new display
    // value but still the value "u1", and "gone" is skipped because only fields of the current
    // record are looked at. The text "3" turning into the number 3 is a change, and a field that
    // is new has null as its earlier value. The result is in name order.
    const std::vector<FieldChange> want = {
        {"priority", "3", 3},
        {"state", "1", "2"},
        {"urgency", nullptr, "2"},
    };
    EXPECT_EQ(field_changes(previous, current), want);
}

TEST(FieldChanges, NonObjectRecords) {
    const json record = json{{"state", "1"}};
    // A current record that is not an object has no fields to report, whatever came before.
    EXPECT_TRUE(field_changes(record, json::array()).empty());
    const std::vector<FieldChange> want = {{"state", nullptr, "1"}};
    EXPECT_EQ(field_changes(nullptr, record), want);
    // The object reduces to "1", which equals the bare text in the record, so there is no change.
    EXPECT_EQ(field_change(record, "state", json{{"value", "1"}}), std::nullopt);
}

TEST(FieldChanges, SerialiseWithMembersInNameOrder) {
    // The conversion builds a JSON object, which sorts its members by name, so the output does not
    // follow the order of the initialiser.
    const json change = FieldChange{"state", "1", "2"};
    EXPECT_EQ(change.dump(), R"({"after":"2","before":"1","field":"state"})");
}

TEST(ChangedFields, KeepOnlyEditsThatDifferFromTheRecord) {
    const json record = json::parse(R"({
        "impact": {"display_value": "2 - Medium", "value": "2"},
        "description": {"display_value": "long text", "value": "long text"},
        "short_description": {"display_value": "Printer", "value": "Printer"},
        "urgency": "3"
    })");
    const json edits = json::parse(R"({
        "impact": 2,
        "description": "",
        "short_description": "Printer",
        "caller_id": "u9"
    })");
    // The bare number 2 differs from the text "2"; a field the record lacks is always sent.
    EXPECT_EQ(changed_fields(edits, record),
              json::parse(R"({"caller_id": "u9", "description": "", "impact": 2})"));
    // Both edits repeat what the record holds, one inside an object and one bare. The result is an
    // empty object, not null.
    EXPECT_EQ(changed_fields(json{{"impact", "2"}, {"urgency", "3"}}, record), json::object());
    EXPECT_EQ(changed_fields(json::object(), record), json::object());
    // Even an empty text is kept for a field the record lacks, since absent and empty are not the
    // same.
    EXPECT_TRUE(keep_changed_field(record, "subcategory", ""));
    EXPECT_FALSE(keep_changed_field(record, "impact", "2"));
}

}  // namespace
}  // namespace korvane::incident
