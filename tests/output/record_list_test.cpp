#include "output/record_list.hpp"

#include <gtest/gtest.h>

#include "support/list_output.hpp"
#include "util/environment.hpp"

namespace korvane::output {
namespace {

using nlohmann::json;
using testing::kListFormats;
using testing::settings_for;
using testing::whole_list;

// Pages given as values: what is printed must be the rendering of the whole list, byte for
// byte. The last page brings a member that no earlier record has, which the CSV header must
// still hold.
TEST(RecordList, ValuePagesPrintAsTheWholeList) {
    // The run's environment: the human table's width, whatever the test's own terminal.
    const util::Environment env{{"COLUMNS", "120"}};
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

    for (console::OutputFormat format : kListFormats) {
        SCOPED_TRACE(static_cast<int>(format));
        console::Streams io = console::Streams::capture();
        RecordList list(io, env, settings_for(format), std::nullopt, "none");
        for (const auto& records : pages) ASSERT_TRUE(list.add_page(records));
        EXPECT_EQ(list.count(), all.size());
        ASSERT_TRUE(std::move(list).finish());
        EXPECT_EQ(io.captured_stdout(), whole_list(format, all));
    }
}

}  // namespace
}  // namespace korvane::output
