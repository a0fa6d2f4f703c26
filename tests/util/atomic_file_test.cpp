#include "util/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace korvane::util {
namespace {

std::size_t entries(const std::filesystem::path& dir) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(AtomicReplace, ReplacesContentAndSetsMode) {
    testing::TempDir dir;
    auto file = dir / "config.toml";
    testing::write_file(file, "old");
    ::chmod(file.c_str(), 0644);
    ASSERT_TRUE(atomic_replace(file, "new"));
    EXPECT_EQ(testing::read_file(file), "new");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicReplace, FailedRenameLeavesNoTemporaryFile) {
    testing::TempDir dir;
    auto target = dir / "taken";
    std::filesystem::create_directory(target);
    testing::write_file(target / "inside", "x");
    auto result = atomic_replace(target, "data");
    ASSERT_FALSE(result);
    EXPECT_EQ(entries(dir.path()), 1u);
}

}  // namespace
}  // namespace korvane::util
