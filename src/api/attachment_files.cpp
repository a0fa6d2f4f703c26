#include "api/attachment_files.hpp"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "util/os_error.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"

namespace korvane::api {
namespace {

namespace fs = std::filesystem;

// Paths appear in messages as the system shows them.
std::string path_text(const fs::path& path) { return util::utf8_lossy(path.native()); }

std::string os_error(int error) { return util::os_error_text(error); }

// How much a download writes before it asks the kernel to start writing it to disk.
constexpr std::uint64_t kWriteBackStep = 8 << 20;
// The transfer hands a body over 16 KiB at a time; one write call per chunk costs more than the
// copy that gathers them.
constexpr std::size_t kDownloadWriteBytes = 1 << 20;
// The hidden name a download has while it is written, where the file system cannot keep it
// nameless.
constexpr util::TemporaryName kDownloadName{".korvane-", 12, ".part"};

// The bytes read at `offset` (0 at the end of the file), or the errno of the failure.
std::expected<std::size_t, int> pread_some(int fd, char* buffer, std::size_t size,
                                           std::uint64_t offset) {
    while (true) {
        const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(errno);
    }
}

// Whether the size the system gives for an open regular file is what a read of it yields. Files
// under /proc mostly say 0 whatever they hold, and sysfs says a page (4096) for a few bytes: such
// a file is only known once it has been read.
std::expected<bool, int> size_is_known(int fd, std::uint64_t stated_size) {
    if (stated_size == 0) return false;
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return std::unexpected(errno);
    return fs.f_type != PROC_SUPER_MAGIC && fs.f_type != SYSFS_MAGIC;
}

// The rest of `fd`, or, when it holds more than `bound` bytes, the reads that went past it; or the
// errno of the failure. Every read asks for a whole buffer, as some kernel files refuse a read of
// a size they do not expect. The descriptor may be non-blocking: a file that would wait fails.
std::expected<std::string, int> read_up_to(int fd, std::size_t bound) {
    std::string bytes;
    char buffer[kUploadChunkSize];
    while (bytes.size() <= bound) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

}  // namespace

// --- UploadSource -------------------------------------------------------------------------------

struct UploadSource::State {
    util::UniqueFd fd;
    fs::path path;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    /// The whole file, read when it was opened, for a file whose size could not be known before.
    std::optional<std::string> held;

    CliError read_error(int error) const {
        return CliError::unexpected(
            fmt::format("failed to read attachment {}: {}", path_text(path), os_error(error)));
    }
    CliError changed() const {
        return CliError::unexpected(
            fmt::format("attachment {} changed size while it was being uploaded", path_text(path)));
    }

    Result<std::size_t> read(char* buffer, std::size_t capacity) {
        if (offset == size) return 0;
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>({capacity, kUploadChunkSize, size - offset}));
        if (held) {
            std::copy_n(held->data() + offset, want, buffer);
            offset += want;
            return want;
        }
        auto n = pread_some(fd.get(), buffer, want, offset);
        if (!n) return fail(read_error(n.error()));
        if (*n == 0) return fail(changed());
        offset += *n;
        if (offset == size) {
            // The last bytes go out only when the file still ends exactly here.
            char extra = 0;
            auto more = pread_some(fd.get(), &extra, 1, size);
            if (!more) return fail(read_error(more.error()));
            if (*more != 0) return fail(changed());
        }
        return *n;
    }
};

Result<UploadSource> UploadSource::from_file(util::UniqueFd file, std::uint64_t stated_size,
                                             const fs::path& path) {
    auto known = size_is_known(file.get(), stated_size);
    if (!known) {
        return fail(CliError::unexpected(fmt::format("failed to inspect attachment {}: {}",
                                                     path_text(path), os_error(known.error()))));
    }
    auto state = std::make_shared<State>();
    state->path = path;
    if (*known) {
        state->fd = std::move(file);
        state->size = stated_size;
        return UploadSource(std::move(state));
    }
    auto bytes = read_up_to(file.get(), kMaxUnsizedUpload);
    if (!bytes) return fail(state->read_error(bytes.error()));
    if (bytes->size() > kMaxUnsizedUpload) {
        return fail(CliError::unexpected(
            fmt::format("failed to read attachment {}: file is larger than {} MiB, and its size "
                        "cannot be known before it is read",
                        path_text(path), kMaxUnsizedUpload >> 20)));
    }
    state->size = bytes->size();
    state->held = std::move(*bytes);
    return UploadSource(std::move(state));
}

std::uint64_t UploadSource::size() const { return state_->size; }

StreamBody UploadSource::body() const {
    StreamBody body;
    body.size = state_->size;
    body.read = [state = state_](char* buffer, std::size_t capacity) {
        return state->read(buffer, capacity);
    };
    body.rewind = [state = state_]() -> Result<void> {
        state->offset = 0;
        return {};
    };
    return body;
}

// --- DownloadFile -------------------------------------------------------------------------------

Result<DownloadFile> DownloadFile::create(const fs::path& directory) {
    auto file = util::PendingFile::create(directory, 0666, kDownloadName);
    if (!file) {
        return fail(
            CliError::unexpected(fmt::format("failed to create a temporary download in {}: {}",
                                             path_text(directory), os_error(file.error()))));
    }
    return DownloadFile(std::move(*file));
}

Result<void> DownloadFile::write(std::string_view chunk) {
    if (pending_.empty() && chunk.size() >= kDownloadWriteBytes) return write_out(chunk);
    if (pending_.capacity() < kDownloadWriteBytes) pending_.reserve(kDownloadWriteBytes);
    while (!chunk.empty()) {
        const std::size_t fill = std::min(chunk.size(), kDownloadWriteBytes - pending_.size());
        pending_.append(chunk.substr(0, fill));
        chunk.remove_prefix(fill);
        if (pending_.size() == kDownloadWriteBytes) TRY(write_pending());
    }
    return {};
}

Result<void> DownloadFile::write_pending() {
    auto written = write_out(pending_);
    pending_.clear();
    return written;
}

Result<void> DownloadFile::write_out(std::string_view chunk) {
    while (!chunk.empty()) {
        const ssize_t n = ::write(file_.fd(), chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(CliError::unexpected(
                fmt::format("failed to write downloaded attachment: {}", os_error(errno))));
        }
        chunk.remove_prefix(static_cast<std::size_t>(n));
        written_ += static_cast<std::uint64_t>(n);
    }
    // The final fsync would otherwise write the whole file out after the last byte arrived;
    // starting the write-back as the data comes keeps the disk busy while the network is. It is
    // only a hint: the fsync still reports every failure.
    if (written_ - flushed_ >= kWriteBackStep) {
        ::sync_file_range(file_.fd(), static_cast<off_t>(flushed_),
                          static_cast<off_t>(written_ - flushed_), SYNC_FILE_RANGE_WRITE);
        flushed_ = written_;
    }
    return {};
}

Result<void> DownloadFile::sync() {
    TRY(write_pending());
    // The descriptor stays open: a file without a name has no other hold until it is committed.
    if (::fsync(file_.fd()) != 0) {
        return fail(CliError::unexpected(
            fmt::format("failed to sync downloaded attachment: {}", os_error(errno))));
    }
    return {};
}

Result<void> DownloadFile::check_replaceable(const fs::path& target) {
    struct stat st {};
    // Nothing there, or nothing reachable: the move reports what is wrong.
    if (::lstat(target.c_str(), &st) != 0) return {};
    if (S_ISREG(st.st_mode)) return {};
    // The move replaces a link, never what it leads to; a link to a device or a socket is still
    // refused, since whoever named it meant that node. A link that leads nowhere reachable is
    // replaced as a missing file would be.
    if (S_ISLNK(st.st_mode) && (::stat(target.c_str(), &st) != 0 || S_ISREG(st.st_mode))) {
        return {};
    }
    return fail(CliError::invalid_input(
        fmt::format("destination is not a regular file: {}", path_text(target))));
}

Result<void> DownloadFile::take_replaced_mode(const fs::path& target) {
    auto failed = [&](int error) {
        return fail(CliError::unexpected(fmt::format("failed to save attachment to {}: {}",
                                                     path_text(target), os_error(error))));
    };
    struct stat named {};
    // Nothing there, or a link that leads nowhere: the file keeps the mode of a new one.
    if (::lstat(target.c_str(), &named) != 0) return {};
    struct stat replaced = named;
    if (S_ISLNK(named.st_mode) && ::stat(target.c_str(), &replaced) != 0) return {};
    if (!S_ISREG(replaced.st_mode)) return {};
    mode_t mode = replaced.st_mode & 0777;
    if (S_ISLNK(named.st_mode)) {
        // A link has no permission bits of its own. It goes, and the file it led to stays where
        // it is, perhaps behind directories that kept it private, perhaps open to everyone; the
        // new file lands beside the link. So it takes no more than that file allowed and no more
        // than a new file gets: the pending file's mode, already shaped by the umask and any
        // default ACL.
        struct stat fresh {};
        if (::fstat(file_.fd(), &fresh) != 0) return failed(errno);
        mode &= fresh.st_mode & 0777;
    }
    if (::fchmod(file_.fd(), mode) != 0) return failed(errno);
    return {};
}

Result<void> DownloadFile::commit(const fs::path& target, bool replace) {
    if (replace) {
        // Something else may have taken the name while the body was arriving. Renaming over a
        // device node as root would replace it for the whole system.
        TRY(check_replaceable(target));
        TRY(take_replaced_mode(target));
        if (auto replaced = file_.replace(target); !replaced) {
            return fail(
                CliError::unexpected(fmt::format("failed to save attachment to {}: {}",
                                                 path_text(target), os_error(replaced.error()))));
        }
        return {};
    }
    if (auto linked = file_.link_new(target); !linked) {
        return fail(CliError::conflict(fmt::format("could not save {} without replacing a file: {}",
                                                   path_text(target), os_error(linked.error()))));
    }
    return {};
}

}  // namespace korvane::api
