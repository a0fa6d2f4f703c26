#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/transport.hpp"
#include "util/atomic_file.hpp"
#include "util/cli_error.hpp"
#include "util/unique_fd.hpp"

// The local-file side of attachment transfers: the streamed upload body and the download file
// that takes its name only when complete.

namespace korvane::api {

/// The most an upload reads from its file at a time: libcurl's upload buffer, so that every read
/// becomes one send (4 KiB reads halve the throughput on loopback).
inline constexpr std::size_t kUploadChunkSize = 65536;
/// Uploads and downloads may take this long instead of the client's default time-out.
inline constexpr std::chrono::seconds kTransferTimeout{1800};

/// The most that is held in memory of a file whose size the system cannot give before it is read.
inline constexpr std::size_t kMaxUnsizedUpload = 16 * 1024 * 1024;

/// A local file sent as a request body of exactly the size it had when it was opened. A file
/// that shrinks or grows during the transfer fails the transfer instead of sending a truncated or
/// mixed attachment.
class UploadSource {
  public:
    /// Takes over `file`, a regular file open for reading, whose size the system gave as
    /// `stated_size` once it was open; `path` names it in messages. A file that says it is empty,
    /// or one of the kernel's own (proc, sysfs), whose size says nothing of what it holds, is read
    /// whole here instead, up to `kMaxUnsizedUpload`, and its body is what that read gave.
    /// Errors: Unexpected "failed to inspect attachment {path}: {os error}" when its file system
    /// cannot be told; for a file read whole, Unexpected "failed to read attachment {path}: {os
    /// error}" or "failed to read attachment {path}: file is larger than 16 MiB, and its size
    /// cannot be known before it is read".
    static Result<UploadSource> from_file(util::UniqueFd file, std::uint64_t stated_size,
                                          const std::filesystem::path& path);

    [[nodiscard]] std::uint64_t size() const;

    /// The request body: a content length of `size()`, reads of at most `kUploadChunkSize`
    /// bytes, and a rewind for a redirect that repeats the body. A read fails with Unexpected
    /// "failed to read attachment {path}: {os error}", or "attachment {path} changed size while
    /// it was being uploaded" when the file ends early or still has bytes after the last one.
    /// The body shares the open file; it stays usable after this object is gone.
    [[nodiscard]] StreamBody body() const;

  private:
    struct State;
    explicit UploadSource(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

/// A download's file, written in the destination's directory and given the target's name only
/// when it is complete. Where the file system allows it the file has no name until then, so a
/// process killed midway leaves nothing; elsewhere it has a hidden temporary name, which the
/// object removes on every way out it lives to see.
class DownloadFile {
  public:
    /// Creates a new, empty file in `directory`, with the mode a new file gets (0666 less the
    /// umask). Unexpected "failed to create a temporary download in {directory}: {os error}".
    static Result<DownloadFile> create(const std::filesystem::path& directory);

    DownloadFile(DownloadFile&& other) noexcept = default;
    DownloadFile& operator=(DownloadFile&&) = delete;
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;
    ~DownloadFile() = default;

    /// Appends the whole chunk. Small chunks are gathered and written together, so a write
    /// failure may be reported by a later `write` or by `sync`. Unexpected "failed to write
    /// downloaded attachment: {os error}".
    Result<void> write(std::string_view chunk);
    /// Writes out what was gathered and flushes the data to disk. Unexpected "failed to sync
    /// downloaded attachment: {os error}", or a write failure as `write` reports it.
    Result<void> sync();
    /// Whether a download may replace what is at `target`: nothing, a regular file, or a
    /// symbolic link (which is replaced itself) unless it leads to something other than a
    /// regular file. InvalidInput "destination is not a regular file: {target}" otherwise.
    static Result<void> check_replaceable(const std::filesystem::path& target);

    /// Gives the file the name `target`. With `replace` a regular file there is replaced, after
    /// `check_replaceable` looked again, and the new file takes its permission bits, as writing
    /// over it would have kept them; for a symbolic link, those of the file it leads to, but no
    /// more than a new file gets (Unexpected "failed to save attachment to {target}: {os
    /// error}"). Without `replace` nothing that exists at `target` is ever touched, a dangling
    /// symbolic link included (Conflict "could not save {target} without replacing a file: {os
    /// error}").
    Result<void> commit(const std::filesystem::path& target, bool replace);
    /// Removes the file now.
    void discard() { file_.discard(); }

    /// The bytes appended so far, gathered ones included.
    [[nodiscard]] std::uint64_t bytes_written() const { return written_ + pending_.size(); }

  private:
    explicit DownloadFile(util::PendingFile file) : file_(std::move(file)) {}

    Result<void> write_out(std::string_view bytes);
    Result<void> write_pending();
    Result<void> take_replaced_mode(const std::filesystem::path& target);

    util::PendingFile file_;
    /// Bytes in the file.
    std::uint64_t written_ = 0;
    /// Chunks not yet written.
    std::string pending_;
    /// Where the next early write-back starts.
    std::uint64_t flushed_ = 0;
};

}  // namespace korvane::api
