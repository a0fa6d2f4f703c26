/*
 * Checks that resetting a UniqueFd to the descriptor it holds trips an assertion, in a child
 * process because the assertion aborts it.
 */
#include "util/unique_fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

namespace korvane::util {
namespace {

TEST(UniqueFdDeathTest, IsNeverResetToTheDescriptorItHolds) {
#ifdef NDEBUG
    GTEST_SKIP() << "asserts are off in this build";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto to_itself = [] {
        UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        fd.reset(fd.get());
    };
    EXPECT_DEATH(to_itself(), "a descriptor is reset to itself");
}

}  // namespace
}  // namespace korvane::util
