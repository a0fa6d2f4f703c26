/*
 * Checks case conversion of UTF-8 text where one character may become several, and where an
 * invalid byte comes out as U+FFFD.
 */
#include "util/unicode_case.hpp"

#include <gtest/gtest.h>

namespace korvane::util {
namespace {

TEST(UnicodeCase, UpperUsesFullMappings) {
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"abc_xyz", "ABC_XYZ"}, {"straße", "STRASSE"}, {"ﬁle", "FILE"}, {"ŉ", "ʼN"}, {"ǆ", "Ǆ"},
        {"日本", "日本"},       {"\xff", "\uFFFD"},
    };
    for (auto [in, want] : rows) EXPECT_EQ(unicode_upper(in), want) << in;
}

// A sigma becomes ς after a cased letter when none follows, looking past marks such as the
// apostrophe.
TEST(UnicodeCase, LowerHandlesDottedIAndFinalSigma) {
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"ABC Ödön", "abc ödön"}, {"İ", "i\u0307"}, {"ΟΔΟΣ", "οδος"},
        {"ΟΔΟΣ ΣΑ", "οδος σα"},   {"Σ", "σ"},  // no cased letter before it
        {"ΑΣ'.", "ας'."},
    };
    for (auto [in, want] : rows) EXPECT_EQ(unicode_lower(in), want) << in;
}

}  // namespace
}  // namespace korvane::util
