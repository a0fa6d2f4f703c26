#include "commands/record_output.hpp"

#include <gtest/gtest.h>

#include "commands/stdout_capture.hpp"
#include "output/render.hpp"
#include "util/environment.hpp"

namespace korvane::commands {
namespace {

using nlohmann::json;
using output::OutputFormat;
using output::OutputSettings;
using testing::capture_stdout;

OutputSettings machine(OutputFormat format) { return {true, false, false, format}; }
const OutputSettings kHuman{false, false, false, OutputFormat::Human};
const util::Environment kNoEnvironment;

TEST(FieldDisplayText, ReadsOneLevelOfEachKind) {
    const json record = json::parse(R"({
        "text": "Printer down", "empty": "", "yes": true, "no": false, "three": 3,
        "half": 1.5, "null": null, "list": ["a"],
        "blank_ref": {"display_value": "", "value": "0123456789abcdef0123456789abcdef"},
        "num_display": {"display_value": 7, "value": "seven"},
        "value_only": {"value": "v"}, "neither": {"display_value": 1, "value": 2}
    })");
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"text", "Printer down"},
        {"empty", ""},
        {"yes", "true"},
        {"no", "false"},
        {"three", "3"},
        {"half", "1.5"},
        {"null", std::nullopt},
        {"list", std::nullopt},
        {"absent", std::nullopt},
        // A display_value that is a string wins even when it is empty.
        {"blank_ref", ""},
        {"num_display", "seven"},
        {"value_only", "v"},
        {"neither", std::nullopt},
    };
    for (const auto& [key, expected] : cases) {
        EXPECT_EQ(field_display_text(record, key), expected) << key;
    }
    EXPECT_EQ(field_display_text(json::array({1}), "0"), std::nullopt);
}

TEST(RecordObjectHelpers, FillNullsAndInsertOptionalTexts) {
    json object = {{"a", nullptr}, {"b", ""}, {"c", 0}, {"d", json::object()}};
    nulls_to_not_available(object);
    EXPECT_EQ(object, json({{"a", "n/a"}, {"b", ""}, {"c", 0}, {"d", json::object()}}));

    json other = json::array({nullptr});
    nulls_to_not_available(other);
    EXPECT_EQ(other, json::array({nullptr}));

    insert_optional_text(object, "b", "now set");
    insert_optional_text(object, "e", std::nullopt);
    insert_optional_text(object, "f", "new");
    EXPECT_EQ(object["b"], "now set");
    EXPECT_FALSE(object.contains("e"));
    EXPECT_EQ(object["f"], "new");
}

TEST(EmitRecordList, EnvelopesInEveryMachineFormat) {
    auto records = [] {
        return std::vector<json>{json{{"number", "INC1"}, {"state", "1"}},
                                 json{{"number", "INC2"}, {"state", "2"}}};
    };
    EXPECT_EQ(capture_stdout([&](output::Streams& io) {
                  emit_record_list(io, kNoEnvironment, machine(OutputFormat::Json), records(),
                                   std::nullopt, "none");
              }),
              "{\n  \"count\": 2,\n  \"result\": [\n    {\n      \"number\": \"INC1\",\n"
              "      \"state\": \"1\"\n    },\n    {\n      \"number\": \"INC2\",\n"
              "      \"state\": \"2\"\n    }\n  ]\n}\n");
    EXPECT_EQ(capture_stdout([&](output::Streams& io) {
                  emit_record_list(io, kNoEnvironment, machine(OutputFormat::JsonLines), records(),
                                   std::nullopt, "");
              }),
              "{\"number\":\"INC1\",\"state\":\"1\"}\n{\"number\":\"INC2\",\"state\":\"2\"}\n");
    EXPECT_EQ(capture_stdout([&](output::Streams& io) {
                  emit_record_list(io, kNoEnvironment, machine(OutputFormat::Csv), records(),
                                   std::nullopt, "");
              }),
              "number,state\nINC1,1\nINC2,2\n");
}

TEST(EmitRecordList, EmptyListIsCountZeroOrTheCallersText) {
    EXPECT_EQ(capture_stdout([](output::Streams& io) {
                  emit_record_list(io, kNoEnvironment, machine(OutputFormat::Json), {},
                                   std::nullopt, "Nothing.");
              }),
              "{\n  \"count\": 0,\n  \"result\": []\n}\n");
    EXPECT_EQ(capture_stdout([](output::Streams& io) {
                  emit_record_list(io, kNoEnvironment, kHuman, {}, std::nullopt, "Nothing here.");
              }),
              "Nothing here.\n");
}

TEST(EmitRecord, WrapsOneRecordInResult) {
    const json record = {{"number", "INC1"}, {"state", "6"}};
    EXPECT_EQ(capture_stdout([&](output::Streams& io) {
                  emit_record(io, kNoEnvironment, machine(OutputFormat::Yaml), record);
              }),
              "result:\n  number: INC1\n  state: \"6\"\n");
    EXPECT_EQ(capture_stdout([&](output::Streams& io) {
                  emit_record(io, kNoEnvironment, machine(OutputFormat::Json), "text");
              }),
              "{\n  \"result\": \"text\"\n}\n");
    const std::string human = capture_stdout(
        [&](output::Streams& io) { emit_record(io, kNoEnvironment, kHuman, record); });
    EXPECT_NE(human.find("FIELD"), std::string::npos);
    EXPECT_NE(human.find("INC1"), std::string::npos);
}

}  // namespace
}  // namespace korvane::commands
