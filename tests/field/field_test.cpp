#include "field/field.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string_view>

namespace korvane::field {
namespace {

using nlohmann::json;

constexpr std::array kPrefers = {Prefer::Value, Prefer::Display, Prefer::ValueOnly,
                                 Prefer::DisplayOnly};

// Which member a preference picks: "value", "display_value", or none.
constexpr const char* V = "value";
constexpr const char* D = "display_value";
constexpr const char* N = nullptr;

// Each row gives, in the order of `kPrefers`, the member taken with `Members::Any`, the one
// taken with `Members::Strings`, and the text read.
struct Row {
    const char* field;
    std::array<const char*, 4> any;
    std::array<const char*, 4> strings;
    std::array<std::optional<std::string_view>, 4> text;
};

const Row kRows[] = {
    // Not an object: no member; only a string has a text, an empty one too.
    {R"("s")", {N, N, N, N}, {N, N, N, N}, {"s", "s", "s", "s"}},
    {R"("")", {N, N, N, N}, {N, N, N, N}, {"", "", "", ""}},
    {"null", {N, N, N, N}, {N, N, N, N}, {}},
    {"5", {N, N, N, N}, {N, N, N, N}, {}},
    {"true", {N, N, N, N}, {N, N, N, N}, {}},
    {R"(["value"])", {N, N, N, N}, {N, N, N, N}, {}},
    // Objects with neither, either or both members.
    {"{}", {N, N, N, N}, {N, N, N, N}, {}},
    {R"({"link": "l"})", {N, N, N, N}, {N, N, N, N}, {}},
    {R"({"value": "v"})", {V, V, V, N}, {V, V, V, N}, {"v", "v", "v", {}}},
    {R"({"display_value": "d"})", {D, D, N, D}, {D, D, N, D}, {"d", "d", {}, "d"}},
    {R"({"display_value": "d", "link": "l", "value": "v"})",
     {V, D, V, D},
     {V, D, V, D},
     {"v", "d", "v", "d"}},
    {R"({"display_value": "", "value": "v"})", {V, D, V, D}, {V, D, V, D}, {"v", "", "v", ""}},
    // A member that is not a string counts only with `Members::Any`; passed over, the other
    // member of a two-member preference is taken.
    {R"({"display_value": "d", "value": 3})", {V, D, V, D}, {D, D, N, D}, {"d", "d", {}, "d"}},
    {R"({"display_value": null, "value": "v"})", {V, D, V, D}, {V, V, V, N}, {"v", "v", "v", {}}},
    {R"({"display_value": {"x": 1}, "value": [1]})", {V, D, V, D}, {N, N, N, N}, {}},
    {R"({"value": null})", {V, V, V, N}, {N, N, N, N}, {}},
    {R"({"display_value": false})", {D, D, N, D}, {N, N, N, N}, {}},
};

TEST(Field, EachPreferencePicksItsMemberAndText) {
    for (const Row& row : kRows) {
        const json field = json::parse(row.field);
        for (std::size_t i = 0; i < kPrefers.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << row.field << " preference " << i);
            const auto expected = [&](const char* name) {
                return name ? &field.at(name) : nullptr;
            };
            EXPECT_EQ(member(field, kPrefers[i], Members::Any), expected(row.any[i]));
            EXPECT_EQ(member(field, kPrefers[i], Members::Strings), expected(row.strings[i]));
            EXPECT_EQ(text(field, kPrefers[i]), row.text[i]);
        }
    }
}

TEST(Field, RecordSysIdIsTheRawValue) {
    const std::pair<const char*, std::optional<std::string_view>> rows[] = {
        {R"({"sys_id": "abc"})", "abc"},
        {R"({"sys_id": ""})", ""},
        {R"({"sys_id": {"display_value": "d", "value": "v"}})", "v"},
        {R"({"sys_id": {"display_value": "", "value": "v"}})", "v"},
        {R"({"sys_id": {"display_value": "d", "value": 3}})", "d"},
        {R"({"sys_id": {"display_value": "d"}})", "d"},
        {R"({"sys_id": {"display_value": 1, "value": "v"}})", "v"},
        {R"({"sys_id": {"link": "l"}})", std::nullopt},
        {R"({"sys_id": 5})", std::nullopt},
        {R"({"sys_id": null})", std::nullopt},
        {R"({"number": "INC1"})", std::nullopt},
        {R"({"ref": {"sys_id": "inner"}})", std::nullopt},
        {R"("sys_id")", std::nullopt},
        {"[]", std::nullopt},
    };
    for (const auto& [record, want] : rows)
        EXPECT_EQ(record_sys_id(json::parse(record)), want) << record;
}

}  // namespace
}  // namespace korvane::field
