/*
 * Checks an environment held as an ordered list of entries: reading it from a getenv-style array,
 * changing it, and filtering it by name prefix for a child process.
 */
#include "util/environment.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace korvane::util {
namespace {

TEST(Environment, ReadsEntriesAsGetenvDoes) {
    // The null pointer ends the array, as in environ. The first HOME wins, and "A=b=c" splits at
    // its first '='.
    const char* entries[] = {"HOME=/home/a", "EMPTY=", "NOEQUALS",
                             "HOME=/second", "A=b=c",  nullptr};
    const Environment env = Environment::from_entries(entries);
    EXPECT_EQ(env.get("HOME"), "/home/a");
    EXPECT_EQ(env.get("EMPTY"), "");
    EXPECT_TRUE(env.has("EMPTY"));
    EXPECT_EQ(env.get("NOEQUALS"), std::nullopt);
    EXPECT_EQ(env.get("A"), "b=c");
    EXPECT_EQ(env.get("MISSING"), std::nullopt);
    EXPECT_FALSE(Environment::from_entries(nullptr).has("HOME"));
}

TEST(Environment, AChildGetsEverythingButTheProgramsOwnVariables) {
    Environment env{{"PATH", "/usr/bin"},
                    {"KORVANE_PASSWORD", "secret"},
                    {"KORVANE_TOKEN", "t"},
                    {"XKORVANE_KEEP", "1"},
                    {"LANG", "C.UTF-8"}};
    // The prefix counts only at the start of a name, so XKORVANE_KEEP stays.
    EXPECT_EQ(env.for_child().entries(),
              (std::vector<std::string>{"PATH=/usr/bin", "XKORVANE_KEEP=1", "LANG=C.UTF-8"}));
    // Setting an existing name keeps its place, so PATH still comes first below.
    env.set("PATH", "/bin");
    env.unset("LANG");
    constexpr std::array<std::string_view, 1> kNone = {"NOTHING_"};
    EXPECT_EQ(env.entries_without(kNone),
              (std::vector<std::string>{"PATH=/bin", "KORVANE_PASSWORD=secret", "KORVANE_TOKEN=t",
                                        "XKORVANE_KEEP=1"}));
}

}  // namespace
}  // namespace korvane::util
