/*
 * Tests uploads streamed from a file and downloads saved into a directory, using real files. The
 * upload tests open a source, drain its body and compare bytes, chunk sizes, a second pass after a
 * rewind, and the error when the file changes midway. The download tests go through create, write,
 * sync and commit in that order, then look at the directory itself, so that a leftover name or a
 * wrong mode shows up as well as wrong contents.
 */
#include "api/attachment_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/unique_fd.hpp"

namespace korvane::api {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Byte i is (i * 131 + 7) mod 256, so the data starts 7, 138, 13. As 131 is odd, 256 bytes in a
// row hold each value once, and a lost or doubled byte shows in a comparison.
std::string pattern(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + 7) % 256);
    return out;
}

// Reads the body the way the transport does, with a buffer larger than one chunk.
Result<std::string> drain(api::StreamBody& body, std::vector<std::size_t>* sizes = nullptr) {
    std::string out;
    // Static, which keeps the large buffer off the stack. Calls share it, but each read is copied
    // to `out` before the next one.
    static char buffer[4 * kUploadChunkSize];
    while (true) {
        auto n = body.read(buffer, sizeof buffer);
        if (!n) return fail(n.error());
        // A read of zero bytes is the end of the body and is not recorded in `sizes`.
        if (*n == 0) return out;
        if (sizes) sizes->push_back(*n);
        out.append(buffer, *n);
    }
}

// A sorted set makes two listings comparable whatever order the directory yields. Entries are
// named without following links, so a dangling link is listed too.
std::set<std::string> listing(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The source for `path`, opened as an upload opens its file.
Result<UploadSource> open_source(const fs::path& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
    util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        return fail(CliError::unexpected("cannot open " + path.string()));
    }
    // The size is passed on as fstat reports it, even when that is 0 for a file with content, as
    // under /proc.
    return UploadSource::from_file(std::move(fd), static_cast<std::uint64_t>(st.st_size), path);
}

TEST(UploadSource, StreamsExactlyTheFileInSmallChunksAndRewinds) {
    TempDir dir;
    // Three full chunks and a tail of 123 bytes, so the end of the file does not fall on a chunk
    // boundary.
    const std::string content = pattern(3 * kUploadChunkSize + 123);
    write_file(dir / "data.bin", content);
    auto source = open_source(dir / "data.bin");
    ASSERT_TRUE(source) << source.error().display();
    EXPECT_EQ(source->size(), content.size());
    api::StreamBody body = source->body();
    EXPECT_EQ(body.size, content.size());

    std::vector<std::size_t> sizes;
    auto sent = drain(body, &sizes);
    ASSERT_TRUE(sent) << sent.error().display();
    EXPECT_EQ(*sent, content);
    EXPECT_TRUE(std::all_of(sizes.begin(), sizes.end(),
                            [](std::size_t n) { return n <= kUploadChunkSize; }));

    ASSERT_TRUE(body.rewind());
    auto again = drain(body);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, content);
}

TEST(UploadSource, AFileThatReportsNoTrueSizeIsTakenWholeWhenOpened) {
    // Reports 0 and holds about a kilobyte for every processor.
    const fs::path path = "/proc/cpuinfo";
    if (!fs::is_regular_file(path)) GTEST_SKIP() << path << " is not on this machine";
    auto source = open_source(path);
    ASSERT_TRUE(source) << source.error().display();
    // More than the 0 that fstat reported, so the size must come from the content itself.
    ASSERT_GT(source->size(), 0u);
    api::StreamBody body = source->body();
    EXPECT_EQ(body.size, source->size());
    std::vector<std::size_t> sizes;
    auto sent = drain(body, &sizes);
    ASSERT_TRUE(sent) << sent.error().display();
    EXPECT_EQ(sent->size(), source->size());
    EXPECT_TRUE(std::all_of(sizes.begin(), sizes.end(),
                            [](std::size_t n) { return n <= kUploadChunkSize; }));
    // A redirect that repeats the body sends the same bytes, not a second read of the file.
    ASSERT_TRUE(body.rewind());
    // `sent` is known to hold a value here, so equality also requires the second drain to succeed.
    EXPECT_EQ(drain(body), sent);
}

TEST(UploadSource, AFileThatChangesSizeFailsTheBody) {
    const std::string content = pattern(5 * kUploadChunkSize);
    for (const bool grow : {false, true}) {
        TempDir dir;
        const fs::path path = dir / "log.txt";
        write_file(path, content);
        auto source = open_source(path);
        ASSERT_TRUE(source);
        api::StreamBody body = source->body();
        char buffer[kUploadChunkSize];
        // Takes at most one chunk before the file changes, so the change falls in the middle of
        // the upload.
        ASSERT_TRUE(body.read(buffer, sizeof buffer));
        if (grow) {
            // The first five chunks stay as they were; only the four bytes after the expected end
            // can give the change away.
            write_file(path, content + "tail");
        } else {
            // Two of five chunks remain, so what was already read is still valid and the shortage
            // appears only in later reads.
            fs::resize_file(path, 2 * kUploadChunkSize);
        }
        auto rest = drain(body);
        ASSERT_FALSE(rest) << (grow ? "grown" : "shrunk");
        EXPECT_EQ(rest.error(), CliError::unexpected("attachment " + path.string() +
                                                     " changed size while it was being uploaded"));
    }
}

TEST(DownloadFile, CommitWithoutReplaceNeverTouchesWhatExists) {
    TempDir dir;
    write_file(dir / "taken", "original");
    // A dangling link occupies its name although `fs::exists`, which follows links, says nothing
    // is there. The commit must treat the name as taken.
    ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
    const auto before = listing(dir.path());

    for (const std::string name : {"taken", "dangling"}) {
        auto file = DownloadFile::create(dir.path());
        ASSERT_TRUE(file) << file.error().display();
        ASSERT_TRUE(file->write("new bytes"));
        ASSERT_TRUE(file->sync());
        auto saved = file->commit(dir / name, false);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), CliError::conflict("could not save " + (dir / name).string() +
                                                    " without replacing a file: File exists (os "
                                                    "error 17)"));
    }
    // The failed commits removed their temporary files when they went away.
    EXPECT_EQ(listing(dir.path()), before);
    EXPECT_EQ(read_file(dir / "taken"), "original");
    // Still false only if the link was neither replaced by a file nor written through to its
    // target.
    EXPECT_FALSE(fs::exists(dir / "dangling"));
}

TEST(DownloadFile, CommitPlacesTheWholeFileAndReplaceOverwrites) {
    TempDir dir;
    write_file(dir / "old", "original");
    {
        auto file = DownloadFile::create(dir.path());
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write("part one, "));
        ASSERT_TRUE(file->write("part two"));
        // 10 bytes from the first write and 8 from the second.
        EXPECT_EQ(file->bytes_written(), 18U);
        ASSERT_TRUE(file->sync());
        ASSERT_TRUE(file->commit(dir / "new", false));
        auto other = DownloadFile::create(dir.path());
        ASSERT_TRUE(other);
        ASSERT_TRUE(other->write("replacement"));
        ASSERT_TRUE(other->sync());
        ASSERT_TRUE(other->commit(dir / "old", true));
    }
    EXPECT_EQ(read_file(dir / "new"), "part one, part two");
    EXPECT_EQ(read_file(dir / "old"), "replacement");
    // Only the two committed names may remain, with no temporary one beside them.
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"new", "old"}));
}

TEST(DownloadFile, GatheredChunksLandInOrderWhateverTheirSizes) {
    // Small chunks are gathered into larger writes; chunks that straddle a full buffer, and
    // chunks larger than it, must still land byte for byte in order.
    const std::vector<std::vector<std::size_t>> cases = {
        {16384, 16384, 16384, 5, 16384},
        {1, (1U << 20) - 2, 3, 7},
        {(1U << 20) - 1, 1, 1, (1U << 20) - 1},
        {3U << 20, 10, (2U << 20) + 5, 16384},
        {1U << 20},
    };
    // The sizes are chosen around 1 MiB. In the second case 1 + (1 MiB - 2) stops one byte short
    // of it and the next 3 bytes straddle it; in the third, the first two chunks meet it exactly
    // and the last two meet 2 MiB exactly.
    for (const auto& sizes : cases) {
        TempDir dir;
        auto file = DownloadFile::create(dir.path());
        ASSERT_TRUE(file);
        std::string expected;
        for (std::size_t size : sizes) {
            std::string chunk(size, '\0');
            for (std::size_t i = 0; i < size; ++i) {
                // The value depends on the offset in the whole file, not in the chunk. It repeats
                // every 251 bytes, which divides no power of two, so a block misplaced by 16 KiB
                // or 1 MiB cannot match by chance.
                chunk[i] = static_cast<char>((expected.size() + i) * 131 % 251);
            }
            expected += chunk;
            ASSERT_TRUE(file->write(chunk));
            // The count must include bytes that were accepted but may still be waiting in the
            // gathering buffer.
            EXPECT_EQ(file->bytes_written(), expected.size());
        }
        ASSERT_TRUE(file->sync());
        ASSERT_TRUE(file->commit(dir / "out", false));
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of data.
        EXPECT_TRUE(read_file(dir / "out") == expected) << "chunks: " << sizes.size();
    }
}

TEST(DownloadFile, AnAbandonedDownloadLeavesNothingBehind) {
    TempDir dir;
    {
        auto file = DownloadFile::create(dir.path());
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write("half a body"));
        ASSERT_TRUE(file->sync());
        EXPECT_TRUE(fs::is_empty(dir.path())) << "the file has no name while it is written";
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));

    // A process killed midway runs no destructor: nothing may be left for one to remove.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through `_exit` while `file` is still alive, so no destructor or exit
    // handler runs, much as in a killed process. It reports failure by its exit status, because a
    // test assertion failing here would not reach the parent.
    if (child == 0) {
        auto file = DownloadFile::create(dir.path());
        if (!file || !file->write(pattern(3 << 20)) || !file->write("tail")) ::_exit(1);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Without a successful child the empty directory below would prove nothing: the file might
    // never have been created.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(fs::is_empty(dir.path()));

    // The directory must exist beforehand; `create` reports a missing one instead of making it.
    auto missing = DownloadFile::create(dir / "gone");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), CliError::unexpected("failed to create a temporary download in " +
                                                    (dir / "gone").string() +
                                                    ": No such file or directory (os error 2)"));
}

// Sets the file mode creation mask for the scope.
class Umask {
  public:
    // umask(2) returns the previous mask as it sets the new one. The mask belongs to the whole
    // process, so other threads creating files would be affected as well.
    explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
    ~Umask() { ::umask(saved_); }
    // A copy would restore the saved mask a second time, possibly after another scope had set its
    // own.
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

  private:
    mode_t saved_;
};

// Uses lstat, so a link left at the target would report its own mode and not that of the file
// behind it. The mask 07777 drops the file type and keeps the permission, set-id and sticky bits.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(DownloadFile, AReplacementKeepsThePermissionsOfWhatItReplaces) {
    // What is at the target before the download: nothing, a file of a mode, or a link to one.
    enum class Before { Nothing, File, Link, Dangling };
    // A regular file at the target passes on its exact mode, whatever the mask: 0664 under 022
    // stays 0664. With nothing or a link there, the result is 0666 without the masked bits: 0644
    // under 022 and 0600 under 077. The mode of a linked file plays no part, so 0755 behind a link
    // still gives 0600 under 077.
    const struct {
        const char* what;
        Before before;
        mode_t mode;
        mode_t mask;
        mode_t expected;
    } cases[] = {
        {"new file", Before::Nothing, 0, 022, 0644},
        {"new file, private mask", Before::Nothing, 0, 077, 0600},
        {"private file", Before::File, 0600, 022, 0600},
        {"file wider than the mask", Before::File, 0664, 022, 0664},
        {"executable", Before::File, 0755, 077, 0755},
        {"link to a private file", Before::Link, 0600, 022, 0600},
        {"link to a shared file", Before::Link, 0666, 022, 0644},
        {"link to an executable", Before::Link, 0755, 077, 0600},
        {"dangling link", Before::Dangling, 0, 022, 0644},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path target = dir / "out.txt";
        const fs::path elsewhere = dir / "elsewhere.txt";
        if (c.before == Before::File || c.before == Before::Link) {
            const fs::path file = c.before == Before::File ? target : elsewhere;
            write_file(file, "old");
            // Set by chmod, which ignores the creation mask, so the starting mode is exactly the
            // one in the table.
            ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        }
        if (c.before == Before::Link || c.before == Before::Dangling) {
            // The relative target resolves against the link's own directory, so it names
            // `elsewhere`. In the dangling case that file was not created.
            ASSERT_EQ(::symlink("elsewhere.txt", target.c_str()), 0);
        }
        {
            // Set only after the starting files exist, and restored before the checks, so it
            // governs the download alone.
            Umask mask(c.mask);
            auto file = DownloadFile::create(dir.path());
            ASSERT_TRUE(file) << c.what;
            ASSERT_TRUE(file->write("new"));
            ASSERT_TRUE(file->sync());
            ASSERT_TRUE(file->commit(target, true)) << c.what;
        }
        EXPECT_EQ(read_file(target), "new") << c.what;
        EXPECT_EQ(mode_of(target), c.expected) << c.what << std::oct << " got 0" << mode_of(target);
        // The commit must replace the link itself. Writing through it would change the contents of
        // the linked file.
        if (c.before == Before::Link) {
            EXPECT_EQ(read_file(elsewhere), "old") << c.what;
            EXPECT_EQ(mode_of(elsewhere), c.mode) << c.what;
        }
    }
}

}  // namespace
}  // namespace korvane::api
