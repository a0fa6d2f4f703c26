/*
 * Runs the atomic-file code against real directories: files that gain a name only when committed,
 * the naming pattern for temporary files, and the clean-up of what killed writers left. Most tests
 * fill a pending file through written(), then commit or drop it and compare the directory's
 * names() and contents with what should remain. The clean-up tests tell a leftover from a file in
 * use by its flock lock, so a descriptor must stay open for as long as its file is to count as
 * held.
 */
#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "support/temp_dir.hpp"
#include "util/fd_io.hpp"

namespace korvane::util {
namespace {

// Prefix, number of varying characters, suffix: ".tmpAb3dE9" fits, being four characters, then
// six, then nothing.
constexpr TemporaryName kTmp{".tmp", 6, ""};

// A set makes the comparison independent of the order the directory yields. The iterator does not
// descend, and it lists a symlink under its own name even when its target is missing.
std::set<std::string> names(const std::filesystem::path& dir) {
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        out.insert(entry.path().filename().string());
    }
    return out;
}

// The checks are EXPECT because a failing ASSERT returns without a value, which a function with a
// result cannot do. The final move takes the pending file, and with it the open descriptor, out of
// the expected.
PendingFile written(const std::filesystem::path& dir, std::string_view contents) {
    auto file = PendingFile::create(dir, 0600, kTmp);
    EXPECT_TRUE(file) << file.error();
    EXPECT_TRUE(write_all(file->fd(), contents));
    return std::move(*file);
}

TEST(PendingFile, IsInvisibleUntilItReplacesTheTarget) {
    testing::TempDir dir;
    auto target = dir / "config.toml";
    testing::write_file(target, "old");
    {
        PendingFile file = written(dir.path(), "new");
        EXPECT_EQ(names(dir.path()), std::set<std::string>{"config.toml"});
        // The inner block ends the pending file's life before the last checks, so they also cover
        // its destructor: after a commit it must leave the target alone.
        ASSERT_TRUE(file.replace(target));
    }
    EXPECT_EQ(testing::read_file(target), "new");
    EXPECT_EQ(names(dir.path()), std::set<std::string>{"config.toml"});
}

TEST(PendingFile, LeavesNothingWhenNotCommitted) {
    testing::TempDir dir;
    testing::write_file(dir / "config.toml", "old");
    { PendingFile file = written(dir.path(), "new"); }
    EXPECT_EQ(names(dir.path()), std::set<std::string>{"config.toml"});
    EXPECT_EQ(testing::read_file(dir / "config.toml"), "old");

    // A process killed while it writes runs no destructor: the file must have had no name.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto file = PendingFile::create(dir.path(), 0600, kTmp);
        // A failed gtest check in the child would not reach the parent, so the outcome travels as
        // the exit status. _exit also skips the child's copy of the TempDir, whose clean-up
        // belongs to the parent.
        if (!file || !write_all(file->fd(), "secret")) ::_exit(1);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WEXITSTATUS means something only after a normal exit, hence the order of the two conditions.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(names(dir.path()), std::set<std::string>{"config.toml"});
}

TEST(PendingFile, LinkNewNeverReplaces) {
    testing::TempDir dir;
    testing::write_file(dir / "taken", "mine");
    // The link's target does not exist, so a test for a free name that follows links would wrongly
    // find this one free.
    ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
    for (const char* name : {"taken", "dangling"}) {
        PendingFile file = written(dir.path(), "theirs");
        auto linked = file.link_new(dir / name);
        ASSERT_FALSE(linked) << name;
        EXPECT_EQ(linked.error(), EEXIST) << name;
    }
    EXPECT_EQ(testing::read_file(dir / "taken"), "mine");
    EXPECT_EQ(names(dir.path()), (std::set<std::string>{"dangling", "taken"}));

    PendingFile file = written(dir.path(), "fresh");
    ASSERT_TRUE(file.link_new(dir / "new.bin"));
    EXPECT_EQ(testing::read_file(dir / "new.bin"), "fresh");
}

TEST(PendingFile, FailedReplaceLeavesTheOldStateAndNoTemporaryFile) {
    testing::TempDir dir;
    auto target = dir / "taken";
    // A regular file cannot be renamed over a directory, so this target makes the commit fail
    // whatever the user's permissions.
    std::filesystem::create_directory(target);
    testing::write_file(target / "inside", "x");
    {
        PendingFile file = written(dir.path(), "data");
        EXPECT_FALSE(file.replace(target));
    }
    EXPECT_EQ(names(dir.path()), std::set<std::string>{"taken"});
    EXPECT_EQ(names(target), std::set<std::string>{"inside"});
}

TEST(PendingFile, ReservedRoomIsAllocatedUpFront) {
    testing::TempDir dir;
    PendingFile file = written(dir.path(), "");
    ASSERT_TRUE(file.reserve(1 << 20));
    struct stat st {};
    ASSERT_EQ(::fstat(file.fd(), &st), 0);
    EXPECT_EQ(st.st_size, 1 << 20);
    // st_blocks counts units of 512 bytes, so 1 MiB needs at least 2048 of them. A sparse file
    // would pass the size check above but fail here.
    EXPECT_GE(st.st_blocks * 512, 1 << 20);
}

TEST(PendingFile, CreationFailsInAMissingDirectory) {
    testing::TempDir dir;
    auto file = PendingFile::create(dir / "missing", 0600, kTmp);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), ENOENT);
}

TEST(TemporaryName, MatchesOnlyItsOwnPattern) {
    constexpr TemporaryName part{".korvane-", 12, ".part"};
    const struct {
        TemporaryName name;
        std::string_view text;
        bool matches;
    } cases[] = {
        {kTmp, ".tmpAb3dE9", true},
        {kTmp, ".tmpAb3dE", false},
        {kTmp, ".tmpAb3dE99", false},
        {kTmp, ".tmpAb3-E9", false},
        {kTmp, "xtmpAb3dE9", false},
        {part, ".korvane-0123456789ab.part", true},
        {part, ".korvane-0123456789ab.par", false},
        {part, ".korvane-0123456789a.part", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.name.matches(c.text), c.matches) << c.text;
    }
    // Names from make() must fit matches(), or the clean-up would pass over the program's own
    // leftovers.
    EXPECT_TRUE(kTmp.matches(kTmp.make()));
    EXPECT_TRUE(part.matches(part.make()));
}

TEST(RemoveTemporaryLeftovers, RemovesOnlyOwnRegularFilesOfThePattern) {
    testing::TempDir dir;
    // The first two names fit the pattern; ".tmpAAAAA" is one character short and "tmpAAAAAA"
    // lacks the dot.
    for (const char* name : {".tmpAAAAAA", ".tmp123abc", "config.toml", ".tmpAAAAA", "tmpAAAAAA"}) {
        testing::write_file(dir / name, "x");
    }
    std::filesystem::create_directory(dir / ".tmpDIRDIR");
    // The link's name fits and it leads to a regular file, so it survives only if the clean-up
    // looks at the link itself.
    ASSERT_EQ(::symlink("config.toml", (dir / ".tmpLINKED").c_str()), 0);
    remove_temporary_leftovers(dir.path(), kTmp);
    EXPECT_EQ(names(dir.path()), (std::set<std::string>{".tmpAAAAA", ".tmpDIRDIR", ".tmpLINKED",
                                                        "config.toml", "tmpAAAAAA"}));
}

// A writer killed before its commit leaves a file that nobody holds; a file of the pattern that a
// living writer holds (its lock) is no leftover, whichever lock its cleaner took.
TEST(RemoveTemporaryLeftovers, LeavesAFileThatAWriterHolds) {
    testing::TempDir dir;
    testing::write_file(dir / ".tmpHeLd01", "being written");
    testing::write_file(dir / ".tmpDeAd01", "left by a killed save");
    UniqueFd writer(::open((dir / ".tmpHeLd01").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(writer);
    // A flock lock belongs to the open file description, so it also conflicts with a second open
    // of the file within this same process.
    ASSERT_EQ(::flock(writer.get(), LOCK_EX | LOCK_NB), 0);
    remove_temporary_leftovers(dir.path(), kTmp);
    EXPECT_EQ(names(dir.path()), std::set<std::string>{".tmpHeLd01"});
    // Closing the last descriptor drops the lock, which turns the same file into a leftover for
    // the next call.
    writer.reset();
    remove_temporary_leftovers(dir.path(), kTmp);
    EXPECT_EQ(names(dir.path()), std::set<std::string>{});

    // A pending file holds itself so from its creation on, for whenever it has such a name.
    PendingFile file = written(dir.path(), "pending");
    // Opening through /proc gives a new open file description on a file without a name. A dup
    // would share the lock, and the flock below would then succeed.
    UniqueFd other(
        ::open(("/proc/self/fd/" + std::to_string(file.fd())).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(other);
    EXPECT_NE(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
}

}  // namespace
}  // namespace korvane::util
