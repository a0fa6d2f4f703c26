/*
 * Checks is_media_type against a table of accepted and refused texts, covering the type, the
 * subtype and any parameters after them.
 */
#include "record/media_types.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace korvane::record {
namespace {

TEST(MediaType, TypeSubtypeAndParameters) {
    struct Case {
        std::string_view text;
        bool valid;
    };
    // A semicolon may end the text, and a quoted parameter value may itself hold spaces and
    // semicolons, but each parameter needs an equals sign and a closed quote.
    const std::vector<Case> cases = {
        {"text/plain", true},
        {"application/vnd.api+json", true},
        {"text/plain; charset=utf-8", true},
        {"text/plain;charset=utf-8 ; format=flowed", true},
        {"text/plain; name=\"a b; c\"", true},
        {"text/plain;", true},
        {"word", false},
        {"text/", false},
        {"/plain", false},
        {"a/b/c", false},
        {"text/plain charset=utf-8", false},
        {"text/plain; charset", false},
        {"text/plain; name=\"open", false},
        {"text plain/x", false},
        {"t\u00e9xt/plain", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_media_type(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace korvane::record
