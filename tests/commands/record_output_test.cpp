/*
 * Follows records from JSON values or response bodies to the text captured from stdout. The first
 * tests take small helpers and the one-call printers, and compare them with literal text. The
 * AddRecordPage tests feed pages one by one into a RecordList, which must then be finished as an
 * rvalue before its output can be read. Where a list succeeds, the expected text comes from
 * rendering the same records in one go, so paging must leave no trace in the output.
 */
#include "commands/record_output.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/envelope.hpp"
#include "api/testing_transport.hpp"
#include "commands/stdout_capture.hpp"
#include "output/record_list.hpp"
#include "support/list_output.hpp"
#include "util/environment.hpp"

namespace korvane::commands {
namespace {

using console::OutputFormat;
using nlohmann::json;
using testing::capture_stdout;
using testing::kListFormats;
using testing::settings_for;
using testing::whole_list;

// Holds no COLUMNS, unlike the fixture's env_ below. The human output checked with it is either
// the caller's own text or searched for single words, so no expectation depends on a table width.
const util::Environment kNoEnvironment;

// An object field gives its display_value if that is a string, else its value if that is one;
// other scalars are turned into text directly. For "num_display" the number 7 is passed over and
// "seven" is returned, while "neither" has two numbers and gives nothing. An empty string is still
// a text, distinct from the nullopt of a null, a list or an absent key.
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
    // A record that is not an object has no fields: "0" is not taken as an index into the array.
    EXPECT_EQ(field_display_text(json::array({1}), "0"), std::nullopt);
}

TEST(RecordObjectHelpers, FillNullsAndInsertOptionalTexts) {
    // Only null is replaced. The empty string, zero and the empty object stand next to it to show
    // that values which merely look blank are kept.
    json object = {{"a", nullptr}, {"b", ""}, {"c", 0}, {"d", json::object()}};
    nulls_to_not_available(object);
    EXPECT_EQ(object, json({{"a", "n/a"}, {"b", ""}, {"c", 0}, {"d", json::object()}}));

    // Anything but an object is left untouched, so the null inside this array stays null.
    json other = json::array({nullptr});
    nulls_to_not_available(other);
    EXPECT_EQ(other, json::array({nullptr}));

    // A given text overwrites what the key held, here the empty "b", and a missing text adds no
    // key at all rather than a null.
    insert_optional_text(object, "b", "now set");
    insert_optional_text(object, "e", std::nullopt);
    insert_optional_text(object, "f", "new");
    EXPECT_EQ(object["b"], "now set");
    // Asked with contains, because operator[] on a non-const json would itself create "e" as null.
    EXPECT_FALSE(object.contains("e"));
    EXPECT_EQ(object["f"], "new");
}

TEST(EmitRecordList, EnvelopesInEveryMachineFormat) {
    // Builds a new vector for each call, so the three formats start from equal records whatever an
    // earlier call did with its own.
    auto records = [] {
        return std::vector<json>{json{{"number", "INC1"}, {"state", "1"}},
                                 json{{"number", "INC2"}, {"state", "2"}}};
    };
    EXPECT_EQ(capture_stdout([&](console::Streams& io) {
                  emit_record_list(io, kNoEnvironment, settings_for(OutputFormat::Json), records(),
                                   std::nullopt, "none");
              }),
              "{\n  \"count\": 2,\n  \"result\": [\n    {\n      \"number\": \"INC1\",\n"
              "      \"state\": \"1\"\n    },\n    {\n      \"number\": \"INC2\",\n"
              "      \"state\": \"2\"\n    }\n  ]\n}\n");
    // JSON Lines drops the envelope: one compact record a line, with no count.
    EXPECT_EQ(capture_stdout([&](console::Streams& io) {
                  emit_record_list(io, kNoEnvironment, settings_for(OutputFormat::JsonLines),
                                   records(), std::nullopt, "");
              }),
              "{\"number\":\"INC1\",\"state\":\"1\"}\n{\"number\":\"INC2\",\"state\":\"2\"}\n");
    EXPECT_EQ(capture_stdout([&](console::Streams& io) {
                  emit_record_list(io, kNoEnvironment, settings_for(OutputFormat::Csv), records(),
                                   std::nullopt, "");
              }),
              "number,state\nINC1,1\nINC2,2\n");
}

TEST(EmitRecordList, EmptyListIsCountZeroOrTheCallersText) {
    EXPECT_EQ(capture_stdout([](console::Streams& io) {
                  emit_record_list(io, kNoEnvironment, settings_for(OutputFormat::Json), {},
                                   std::nullopt, "Nothing.");
              }),
              "{\n  \"count\": 0,\n  \"result\": []\n}\n");
    // The caller's text is printed only in human form, and the newline is added to it. In the JSON
    // case above "Nothing." does not appear, so a program reading the output still gets a valid
    // envelope.
    EXPECT_EQ(capture_stdout([](console::Streams& io) {
                  emit_record_list(io, kNoEnvironment, settings_for(OutputFormat::Human), {},
                                   std::nullopt, "Nothing here.");
              }),
              "Nothing here.\n");
}

TEST(EmitRecord, WrapsOneRecordInResult) {
    const json record = {{"number", "INC1"}, {"state", "6"}};
    // The state is the string "6", so YAML must quote it; written bare it would be read back as a
    // number. INC1 cannot be mistaken for one and stays plain.
    EXPECT_EQ(capture_stdout([&](console::Streams& io) {
                  emit_record(io, kNoEnvironment, settings_for(OutputFormat::Yaml), record);
              }),
              "result:\n  number: INC1\n  state: \"6\"\n");
    // The record may be any JSON value: a bare string is wrapped in the same way as an object.
    EXPECT_EQ(capture_stdout([&](console::Streams& io) {
                  emit_record(io, kNoEnvironment, settings_for(OutputFormat::Json), "text");
              }),
              "{\n  \"result\": \"text\"\n}\n");
    const std::string human = capture_stdout([&](console::Streams& io) {
        emit_record(io, kNoEnvironment, settings_for(OutputFormat::Human), record);
    });
    EXPECT_NE(human.find("FIELD"), std::string::npos);
    EXPECT_NE(human.find("INC1"), std::string::npos);
}

// Pages reach a list as the paged reads hand them over: read from the bytes where the page
// reader takes the body, decoded where it does not.
class AddRecordPage : public ::testing::Test {
  protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests may dereference
    // client_ without checking it. The transport gets no scripted replies because the pages are
    // handed over directly.
    void SetUp() override {
        auto client = api::ApiClient::create("https://acme.example", "admin", "pw",
                                             AuthMethod::Basic, std::nullopt, clock_,
                                             std::make_shared<api::testing::ScriptedTransport>());
        ASSERT_TRUE(client);
        client_.emplace(std::move(*client));
    }

    // Takes the body by value, so each format gets its own response and the shared bodies stay
    // unchanged. The URL matters too: the decoding error quotes it.
    static api::Response page(std::string body) {
        return api::Response{200, {}, std::move(body), "https://acme.example/api/now/table/x"};
    }

    // Declared before client_, which is created with it, so that it is destroyed after the client.
    util::SystemClock clock_;
    std::optional<api::ApiClient> client_;
    // The run's environment: the human table's width, whatever the test's own terminal.
    const util::Environment env_{{"COLUMNS", "120"}};
};

// Table API pages, of which the middle one is left to the decoder (its number is not a plain
// integer): raw and decoded pages join seamlessly.
TEST_F(AddRecordPage, RawAndDecodedPagesJoinSeamlessly) {
    const std::string bodies[] = {
        R"({"result":[{"number":"INC1","state":"1","x":{"display_value":"A","value":"a"}},
                      {"number":"INC2","state":"2","x":"\u00e9\n"}]})",
        R"({"result":[{"number":"INC3","state":1.5,"x":null}]})",
        R"({"result":[]})",
        R"({"result":[{"state":"7","number":"INC4"}]})",
    };
    // The expected records are decoded for all the bodies, including those the list reads from the
    // bytes. A difference between the two ways of reading therefore shows up as a difference in
    // the text, such as the key order of INC4, whose body has state first.
    std::vector<json> all;
    for (const auto& body : bodies) {
        auto records = api::Envelope::from_value_list(body);
        ASSERT_TRUE(records);
        all.insert(all.end(), records->begin(), records->end());
    }
    for (OutputFormat format : kListFormats) {
        SCOPED_TRACE(static_cast<int>(format));
        console::Streams io = console::Streams::capture();
        output::RecordList list(io, env_, settings_for(format), std::nullopt, "none");
        for (const auto& body : bodies) {
            api::Response response = page(body);
            ASSERT_TRUE(add_record_page(list, response, *client_));
        }
        // Finishing consumes the list, which is why each format builds a new one.
        ASSERT_TRUE(std::move(list).finish());
        EXPECT_EQ(io.captured_stdout(), whole_list(format, all));
    }
}

// Nothing reaches stdout before the list is complete, in any format, so that a page that fails
// later leaves no records behind; the read learns what each page held.
TEST_F(AddRecordPage, NothingIsPrintedBeforeTheLastPage) {
    const std::string first =
        R"({"result":[{"number":"INC1","sys_id":"a1"},{"number":"INC2","sys_id":"a2"}]})";
    const std::string second = R"({"result":[{"number":"INC3","sys_id":"a3"}]})";
    for (OutputFormat format : kListFormats) {
        SCOPED_TRACE(static_cast<int>(format));
        console::Streams io = console::Streams::capture();
        output::RecordList list(io, env_, settings_for(format), std::nullopt, "none");
        api::Response one = page(first);
        // The summary holds the number of records and the sys_id of the first and the last one.
        // With a single record both ids are the same, as in the second page's {1, "a3", "a3"}.
        EXPECT_EQ(add_record_page(list, one, *client_), (api::PageSummary{2, "a1", "a2"}));
        api::Response two = page(second);
        EXPECT_EQ(add_record_page(list, two, *client_), (api::PageSummary{1, "a3", "a3"}));
        EXPECT_EQ(io.captured_stdout(), "");
        ASSERT_TRUE(std::move(list).finish());
        EXPECT_EQ(io.captured_stdout(),
                  whole_list(format, {json{{"number", "INC1"}, {"sys_id", "a1"}},
                                      json{{"number", "INC2"}, {"sys_id", "a2"}},
                                      json{{"number", "INC3"}, {"sys_id", "a3"}}}));
    }
}

// The CSV header is the union of the member names of every page: a member that first shows up
// on a later page, read from the bytes or decoded, gets its column, and the earlier rows an
// empty field in it.
TEST_F(AddRecordPage, CsvHeaderIsTheUnionOfEveryPage) {
    // The union, sorted, is impact, number, state, urgency, zone. INC1 has only two of these and
    // becomes ",INC1,1,,", while the record with just an urgency becomes ",,,3,". The comma in
    // "a,b" and the quote in "q\"q" make those fields need CSV quoting.
    const std::string bodies[] = {
        R"({"result":[{"number":"INC1","state":"1"},{"number":"INC2","state":"2"}]})",
        R"({"result":[{"number":"INC3","impact":"2","zone":"a,b"}]})",  // taken from the bytes
        R"({"result":[{"number":"INC4","impact":2.5}]})",               // decoded
        R"({"result":[{"number":"INC5","state":"5"}]})",
        R"({"result":[{"urgency":"3"},{"number":"INC6","state":"6","zone":"q\"q"}]})",
    };
    std::vector<json> all;
    for (const auto& body : bodies) {
        auto records = api::Envelope::from_value_list(body);
        ASSERT_TRUE(records);
        all.insert(all.end(), records->begin(), records->end());
    }
    console::Streams io = console::Streams::capture();
    output::RecordList list(io, env_, settings_for(OutputFormat::Csv), std::nullopt, "none");
    for (const auto& body : bodies) {
        api::Response response = page(body);
        ASSERT_TRUE(add_record_page(list, response, *client_));
    }
    ASSERT_TRUE(std::move(list).finish());
    EXPECT_EQ(io.captured_stdout(), whole_list(OutputFormat::Csv, all));
    // Cutting at the first newline gives the header, since no member name here contains one.
    EXPECT_EQ(io.captured_stdout().substr(0, io.captured_stdout().find('\n')),
              "impact,number,state,urgency,zone");
}

// What a list holds is bounded, so that an instance that never stops sending new pages cannot
// make it grow without end: past the bound the read fails, and nothing is printed.
TEST_F(AddRecordPage, HeldOutputIsBounded) {
    const std::string body = R"({"result":[{"number":"INC1","short_description":"printer"}]})";
    for (OutputFormat format : kListFormats) {
        SCOPED_TRACE(static_cast<int>(format));
        console::Streams io = console::Streams::capture();
        // The last argument is the bound in bytes, kept small so that a few short pages pass it.
        output::RecordList list(io, env_, settings_for(format), std::nullopt, "none", 1000);
        Result<api::PageSummary> added;
        int pages = 0;
        // The loop is entered only because a default-built Result counts as a success. The page
        // limit is there to end the test with a failed assertion if the bound does not stop the
        // list.
        while (added && pages < 1000) {
            api::Response response = page(body);
            added = add_record_page(list, response, *client_);
            ++pages;
        }
        ASSERT_FALSE(added);
        EXPECT_GT(pages, 1);
        EXPECT_EQ(added.error().kind(), CliError::Kind::Unexpected);
        // Each page holds one record, so pages is also the record count. It includes the page that
        // went over the bound: if the 22nd page fails, the message says 22 records.
        EXPECT_EQ(added.error().display(),
                  fmt::format("the list is too large to hold until its last page: its {} records "
                              "so far take more than 1000 bytes; narrow the query, or read the "
                              "list in parts with --limit and --offset",
                              pages));
        EXPECT_EQ(io.captured_stdout(), "");
    }
}

TEST_F(AddRecordPage, UndecodablePagesFailWithTheDecodingError) {
    for (OutputFormat format : kListFormats) {
        SCOPED_TRACE(static_cast<int>(format));
        console::Streams io = console::Streams::capture();
        output::RecordList list(io, env_, settings_for(format), std::nullopt, "none");
        // In a raw string literal the escape reaches the JSON parser as written. It is a high
        // surrogate with no low one after it, which stands for no character, so the page cannot be
        // decoded in any format.
        api::Response broken = page(R"({"result":[{"a":"\ud800"}]})");
        auto added = add_record_page(list, broken, *client_);
        ASSERT_FALSE(added);
        EXPECT_EQ(added.error().display(),
                  "HTTP error: error decoding response body for url "
                  "(https://acme.example/api/now/table/x)");
        EXPECT_EQ(io.captured_stdout(), "");
    }
}

}  // namespace
}  // namespace korvane::commands
