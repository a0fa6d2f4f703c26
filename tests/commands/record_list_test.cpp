#include "output/record_list.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/envelope.hpp"
#include "api/testing_transport.hpp"
#include "commands/record_output.hpp"
#include "output/record_list_table.hpp"
#include "output/render.hpp"
#include "util/environment.hpp"

namespace korvane::commands {
namespace {

using nlohmann::json;
using output::OutputFormat;
using output::OutputSettings;

OutputSettings machine(OutputFormat format) { return {true, false, false, format}; }
const OutputSettings kHuman{false, false, false, OutputFormat::Human};
constexpr OutputFormat kFormats[] = {OutputFormat::Json, OutputFormat::JsonLines,
                                     OutputFormat::Yaml, OutputFormat::Csv, OutputFormat::Human};

const OutputSettings& settings_for(const OutputFormat& format) {
    static const OutputSettings all[] = {kHuman, machine(OutputFormat::Json),
                                         machine(OutputFormat::JsonLines),
                                         machine(OutputFormat::Yaml), machine(OutputFormat::Csv)};
    return all[static_cast<int>(format)];
}

// What printing the whole list at once gives: the list envelope, or the human table.
std::string whole_list(OutputFormat format, const std::vector<json>& records) {
    if (format == OutputFormat::Human) {
        return output::render_record_list(records, std::nullopt, false, "none", 120);
    }
    return output::render_to_string(machine(format),
                                    {{"count", records.size()}, {"result", records}});
}

class RecordList : public ::testing::Test {
  protected:
    void SetUp() override {
        auto client = api::ApiClient::create("https://acme.example", "admin", "pw",
                                             AuthMethod::Basic, std::nullopt, clock_,
                                             std::make_shared<api::testing::ScriptedTransport>());
        ASSERT_TRUE(client);
        client_.emplace(std::move(*client));
    }

    static api::Response page(std::string body) {
        return api::Response{200, {}, std::move(body), "https://acme.example/api/now/table/x"};
    }

    util::SystemClock clock_;
    std::optional<api::ApiClient> client_;
    // The run's environment: the human table's width, whatever the test's own terminal.
    const util::Environment env_{{"COLUMNS", "120"}};
};

// Pages given as values: what is printed must be the rendering of the whole list, byte for
// byte. The last page brings a member that no earlier record has, which the CSV header must
// still hold.
TEST_F(RecordList, ValuePagesPrintAsTheWholeList) {
    const std::vector<json> pages[] = {
        {json::parse(R"({"a": {"display_value": "x\ny", "value": ""}, "b": [], "c": {},
                         "bad": null, "quote": "", "nested": null})"),
         json::parse(R"({"nested": {"list": [1, [2, {"k": null}], {}], "t": true}})")},
        {},
        {json("plain text"), json(3.25), json::array(), json::object(),
         json{{"bad", "caf\xe9"}, {"quote", "say \"hi\"\t\u2028"}, {"a late", "1,\n\"2\""}}},
    };
    std::vector<json> all;
    for (const auto& records : pages) all.insert(all.end(), records.begin(), records.end());

    for (OutputFormat format : kFormats) {
        SCOPED_TRACE(static_cast<int>(format));
        output::Streams io = output::Streams::capture();
        output::RecordList list(io, env_, settings_for(format), std::nullopt, "none");
        for (const auto& records : pages) ASSERT_TRUE(list.add_page(records));
        EXPECT_EQ(list.count(), all.size());
        ASSERT_TRUE(std::move(list).finish());
        EXPECT_EQ(io.captured_stdout(), whole_list(format, all));
    }
}

// Table API pages, of which the middle one is left to the decoder (its number is not a plain
// integer): raw and decoded pages join seamlessly.
TEST_F(RecordList, RawAndDecodedPagesJoinSeamlessly) {
    const std::string bodies[] = {
        R"({"result":[{"number":"INC1","state":"1","x":{"display_value":"A","value":"a"}},
                      {"number":"INC2","state":"2","x":"\u00e9\n"}]})",
        R"({"result":[{"number":"INC3","state":1.5,"x":null}]})",
        R"({"result":[]})",
        R"({"result":[{"state":"7","number":"INC4"}]})",
    };
    std::vector<json> all;
    for (const auto& body : bodies) {
        auto records = api::Envelope::from_value_list(body);
        ASSERT_TRUE(records);
        all.insert(all.end(), records->begin(), records->end());
    }
    for (OutputFormat format : kFormats) {
        SCOPED_TRACE(static_cast<int>(format));
        output::Streams io = output::Streams::capture();
        output::RecordList list(io, env_, settings_for(format), std::nullopt, "none");
        for (const auto& body : bodies) {
            api::Response response = page(body);
            ASSERT_TRUE(add_record_page(list, response, *client_));
        }
        ASSERT_TRUE(std::move(list).finish());
        EXPECT_EQ(io.captured_stdout(), whole_list(format, all));
    }
}

// Nothing reaches stdout before the list is complete, in any format, so that a page that fails
// later leaves no records behind; the read learns what each page held.
TEST_F(RecordList, NothingIsPrintedBeforeTheLastPage) {
    const std::string first =
        R"({"result":[{"number":"INC1","sys_id":"a1"},{"number":"INC2","sys_id":"a2"}]})";
    const std::string second = R"({"result":[{"number":"INC3","sys_id":"a3"}]})";
    for (OutputFormat format : kFormats) {
        SCOPED_TRACE(static_cast<int>(format));
        output::Streams io = output::Streams::capture();
        output::RecordList list(io, env_, settings_for(format), std::nullopt, "none");
        api::Response one = page(first);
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
TEST_F(RecordList, CsvHeaderIsTheUnionOfEveryPage) {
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
    output::Streams io = output::Streams::capture();
    output::RecordList list(io, env_, machine(OutputFormat::Csv), std::nullopt, "none");
    for (const auto& body : bodies) {
        api::Response response = page(body);
        ASSERT_TRUE(add_record_page(list, response, *client_));
    }
    ASSERT_TRUE(std::move(list).finish());
    EXPECT_EQ(io.captured_stdout(), whole_list(OutputFormat::Csv, all));
    EXPECT_EQ(io.captured_stdout().substr(0, io.captured_stdout().find('\n')),
              "impact,number,state,urgency,zone");
}

// What a list holds is bounded, so that an instance that never stops sending new pages cannot
// make it grow without end: past the bound the read fails, and nothing is printed.
TEST_F(RecordList, HeldOutputIsBounded) {
    const std::string body = R"({"result":[{"number":"INC1","short_description":"printer"}]})";
    for (OutputFormat format : kFormats) {
        SCOPED_TRACE(static_cast<int>(format));
        output::Streams io = output::Streams::capture();
        output::RecordList list(io, env_, settings_for(format), std::nullopt, "none", 1000);
        Result<api::PageSummary> added;
        int pages = 0;
        while (added && pages < 1000) {
            api::Response response = page(body);
            added = add_record_page(list, response, *client_);
            ++pages;
        }
        ASSERT_FALSE(added);
        EXPECT_GT(pages, 1);
        EXPECT_EQ(added.error().kind(), CliError::Kind::Unexpected);
        EXPECT_EQ(added.error().display(),
                  fmt::format("the list is too large to hold until its last page: its {} records "
                              "so far take more than 1000 bytes; narrow the query, or read the "
                              "list in parts with --limit and --offset",
                              pages));
        EXPECT_EQ(io.captured_stdout(), "");
    }
}

TEST_F(RecordList, UndecodablePagesFailWithTheDecodingError) {
    for (OutputFormat format : kFormats) {
        SCOPED_TRACE(static_cast<int>(format));
        output::Streams io = output::Streams::capture();
        output::RecordList list(io, env_, settings_for(format), std::nullopt, "none");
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
