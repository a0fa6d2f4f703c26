/*
 * Checks a JSON parser that refuses values nested deeper than 256 levels and otherwise agrees with
 * nlohmann's strict parser. Nested texts probe both sides of the bound, and malformed ones must
 * bring back the library's own message.
 */
#include "util/json_depth.hpp"

#include <gtest/gtest.h>

namespace korvane::util {
namespace {

// One repeat of `{"a":[` with `]}` makes two levels, so 128 repeats reach the bound of 256.
std::string nested(std::size_t levels, std::string_view open = "[", std::string_view close = "]") {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += open;
    for (std::size_t i = 0; i < levels; ++i) text += close;
    return text;
}

TEST(BoundedJson, ReadsUpToTheBoundAndRefusesDeeper) {
    auto at_bound = parse_json_bounded(nested(256));
    ASSERT_TRUE(at_bound) << at_bound.error();
    EXPECT_EQ(at_bound->dump(), nested(256));
    // Objects and arrays count alike.
    ASSERT_TRUE(parse_json_bounded(nested(128, R"({"a":[)", "]}")));
    // 129 repeats of the pair make 258 levels.
    for (const auto& text : {nested(257), nested(129, R"({"a":[)", "]}"), nested(100000)}) {
        auto deep = parse_json_bounded(text);
        ASSERT_FALSE(deep);
        EXPECT_EQ(deep.error(), "values nest deeper than 256 levels");
    }
}

TEST(BoundedJson, ReadsAsTheStrictReaderDoes) {
    // Objects compare by member name, so the different order and white space do not matter.
    EXPECT_EQ(*parse_json_bounded(R"( {"b":[1,2.5,null,true],"a":"x"} )"),
              nlohmann::json::parse(R"({"a":"x","b":[1,2.5,null,true]})"));
    for (std::string_view bad : {"", "[1,", R"({"a":1} x)", "{\"a\":\"\xFF\"}", "1e400"}) {
        auto got = parse_json_bounded(bad);
        ASSERT_FALSE(got) << bad;
        EXPECT_TRUE(got.error().starts_with("[json.exception.")) << got.error();
    }
}

}  // namespace
}  // namespace korvane::util
