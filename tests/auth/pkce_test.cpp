/*
 * Pins the PKCE challenge to a published vector and checks fresh verifiers and states by their
 * properties, since random values have no fixed text to compare with.
 */
#include "auth/pkce.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace korvane::auth {
namespace {

// Empty text passes too, so the length checks have to stand beside this one.
bool is_base64url(std::string_view text) {
    return text.find_first_not_of(
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
           std::string_view::npos;
}

TEST(Pkce, ChallengeOfTheRfc7636AppendixBVerifier) {
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, FreshPairsAndStatesHaveTheirLengthsAndDiffer) {
    auto first = make_pkce_pair();
    auto second = make_pkce_pair();
    // Stops the test here on a failed draw, before the values are dereferenced.
    ASSERT_TRUE(first && second);
    // 43 unpadded Base64url characters hold 32 bytes; the 22 of a state hold 16.
    EXPECT_EQ(first->verifier.size(), 43u);
    EXPECT_TRUE(is_base64url(first->verifier)) << first->verifier;
    EXPECT_EQ(first->challenge, pkce_challenge(first->verifier));
    EXPECT_NE(first->verifier, second->verifier);

    auto state = make_state();
    auto other = make_state();
    ASSERT_TRUE(state && other);
    EXPECT_EQ(state->size(), 22u);
    EXPECT_TRUE(is_base64url(*state)) << *state;
    EXPECT_NE(*state, *other);
}

TEST(Pkce, ConstantTimeEqualityIsEquality) {
    EXPECT_TRUE(constant_time_equal("", ""));
    EXPECT_TRUE(constant_time_equal("abc", "abc"));
    EXPECT_FALSE(constant_time_equal("abc", "abd"));
    EXPECT_FALSE(constant_time_equal("abc", "ab"));
    EXPECT_FALSE(constant_time_equal("", "a"));
}

}  // namespace
}  // namespace korvane::auth
