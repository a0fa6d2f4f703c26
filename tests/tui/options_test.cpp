/*
 * Runs validate_options over pairs of table name and page size, expecting either acceptance or an
 * InvalidInput error with its exact text.
 */
#include "tui/options.hpp"

#include <gtest/gtest.h>

namespace korvane::tui {
namespace {

// Both bounds are inclusive: 5 and 200 pass, 4 and 201 fail. An empty name is refused with the
// same text as one with a bad character.
TEST(TuiOptions, TableNameFirstThenPageSize) {
    struct Case {
        std::string table;
        std::uint64_t page_size;
        // Unset means the options must be accepted.
        std::optional<std::string> error;
    };
    const std::string bad_size = "TUI page size must be between 5 and 200";
    const std::vector<Case> cases = {
        {"incident", 5, std::nullopt},
        {"incident", 200, std::nullopt},
        {"u_custom_2", 25, std::nullopt},
        {"incident", 4, bad_size},
        {"incident", 201, bad_size},
        // The name is tested first, even when the page size is wrong too.
        {"change-request", 500,
         "invalid table name 'change-request'; use letters, digits, and underscores"},
        {"", 25, "invalid table name ''; use letters, digits, and underscores"},
    };
    for (const auto& k : cases) {
        TuiOptions o;
        o.table = k.table;
        o.page_size = k.page_size;
        auto checked = validate_options(o);
        if (!k.error) {
            EXPECT_TRUE(checked) << k.table << " " << k.page_size;
            continue;
        }
        // An assertion, since error() may only be read from a failed result.
        ASSERT_FALSE(checked) << k.table << " " << k.page_size;
        EXPECT_EQ(checked.error().kind(), CliError::Kind::InvalidInput);
        EXPECT_EQ(checked.error().display(), *k.error);
    }
}

}  // namespace
}  // namespace korvane::tui
