#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/unique_fd.hpp"

namespace korvane::util {

/// How a temporary file beside its target is named where it needs a name: `prefix`, then
/// `letters` random ASCII letters and digits, then `suffix` (".tmp" + six letters, say).
struct TemporaryName {
    std::string_view prefix;
    std::size_t letters = 6;
    std::string_view suffix;

    /// A new random name of this pattern.
    [[nodiscard]] std::string make() const;
    /// Whether `name` is of this pattern.
    [[nodiscard]] bool matches(std::string_view name) const;
};

/// A file being written in a directory, to be given its final name only once it is complete.
///
/// Where the file system allows it, the file has no name until then (`O_TMPFILE`): a process
/// killed while it writes leaves nothing behind. Elsewhere it is created exclusively under a
/// `TemporaryName`, which the owner removes on every way out it lives to see. Either way the
/// file's contents are never reachable under the target's name before they are complete, and
/// the file holds an exclusive `flock` on itself while it is open, by which
/// `remove_temporary_leftovers` knows that it is no leftover.
class PendingFile {
  public:
    /// Creates the file in `directory` with `mode` (filtered by the umask, as for `open`). The
    /// error is the errno of the failed creation.
    static std::expected<PendingFile, int> create(const std::filesystem::path& directory,
                                                  mode_t mode, TemporaryName name);

    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&&) = delete;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    /// Closes the file and removes it unless it was committed.
    ~PendingFile();

    /// The open file, for reading and writing.
    [[nodiscard]] int fd() const { return fd_.get(); }
    /// Whether the file has a temporary name of its own until it is committed.
    [[nodiscard]] bool is_named() const { return !temporary_.empty(); }

    /// Makes sure that the first `bytes` of the file can be written without the file system
    /// running out of room: the blocks are allocated now. The error is the errno
    /// (ENOSPC, EDQUOT, EFBIG, ...).
    std::expected<void, int> reserve(std::uint64_t bytes);

    /// Gives the file the name `target`, replacing whatever has that name (as rename(2) does).
    /// On failure the file stays pending and nameless (or under its temporary name).
    std::expected<void, int> replace(const std::filesystem::path& target);
    /// Gives the file the name `target` only if nothing has that name: EEXIST otherwise, a
    /// dangling symbolic link included.
    std::expected<void, int> link_new(const std::filesystem::path& target);

    /// Closes the file and removes it; what remains is as if it had never been made.
    void discard();

  private:
    PendingFile(UniqueFd fd, std::filesystem::path directory, TemporaryName name,
                std::filesystem::path temporary);
    // Links the nameless file in under a new temporary name of its pattern.
    std::expected<std::filesystem::path, int> link_temporary();

    UniqueFd fd_;
    std::filesystem::path directory_;
    TemporaryName name_;
    // The temporary name while the file has one and is not yet committed.
    std::filesystem::path temporary_;
};

/// Removes the regular files in `directory` whose names are of the pattern `name` and that
/// belong to this process's user: what earlier writers left when they were killed between
/// naming a file and committing it. A file that a `PendingFile` still holds open (its lock) is
/// left alone; a caller should still hold the lock every such writer takes, as files of the
/// pattern may come from writers that mark nothing. Failures are ignored: a leftover that cannot
/// be removed harms no one more than before.
void remove_temporary_leftovers(const std::filesystem::path& directory, TemporaryName name);

}  // namespace korvane::util
