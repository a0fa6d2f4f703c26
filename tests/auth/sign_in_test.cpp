// The settings a sign-in takes from its options and from the saved profile.

#include "auth/sign_in.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvane::auth {
namespace {

TEST(SignInScope, AGivenScopeWinsEvenBlank) {
    struct Case {
        std::optional<std::string> option;
        std::optional<std::string> saved;
        std::string scope;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, "useraccount"},
        {std::nullopt, "  saved.read  saved.write ", "saved.read  saved.write"},
        {" a  b ", "saved", "a  b"},
        // A blank option asks for no scope, over the saved one and the default alike.
        {"", std::nullopt, ""},
        {" \t ", "saved", ""},
        // A saved blank scope is one the user cleared: it stays cleared.
        {std::nullopt, "", ""},
        {std::nullopt, "\u2003", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sign_in_scope(c.option, c.saved), c.scope)
            << c.option.value_or("(none)") << " / " << c.saved.value_or("(none)");
    }
}

}  // namespace
}  // namespace korvane::auth
