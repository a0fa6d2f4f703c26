#include "util/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/random.hpp"

namespace korvane::util {
namespace {

constexpr int kNameAttempts = 64;

bool is_alphanumeric(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A file system that cannot make a nameless file says so in one of these ways (EISDIR from
// kernels that predate the flag, which it then reads as O_DIRECTORY).
bool lacks_unnamed_files(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Gives the nameless file behind `fd` the name `target`; never replaces. Through /proc, which
// any user may do with a file they opened; AT_EMPTY_PATH needs a capability most users lack.
int link_unnamed(int fd, const std::filesystem::path& target) {
    const auto self = fmt::format("/proc/self/fd/{}", fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return 0;
    }
    const int error = errno;
    if (error != ENOENT) return error;
    // No /proc mounted (ENOENT names the link, not the target, whose directory exists).
    if (::linkat(fd, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) == 0) return 0;
    return errno;
}

// A pending file holds an exclusive lock on itself for as long as it is open, so that a cleaner
// can tell a file being written from what a killed writer left: the kernel drops the lock with
// the last descriptor, whatever ended the process.
bool lock_held(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

// A file system that keeps no such locks (some network and FUSE mounts) says so in one of these
// ways.
bool lacks_locks(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS; }

// Marks a file being written as in use. Where the file system keeps no locks it is written
// unmarked: a cleaner removes only what it can lock, so it leaves such a file alone.
std::expected<void, int> mark_in_use(int fd) {
    if (lock_held(fd) || lacks_locks(errno)) return {};
    return std::unexpected(errno);
}

}  // namespace

std::string TemporaryName::make() const {
    std::string out;
    out.reserve(prefix.size() + letters + suffix.size());
    out.append(prefix).append(random_alphanumeric(letters)).append(suffix);
    return out;
}

bool TemporaryName::matches(std::string_view name) const {
    if (name.size() != prefix.size() + letters + suffix.size()) return false;
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
    const auto middle = name.substr(prefix.size(), letters);
    return std::all_of(middle.begin(), middle.end(), is_alphanumeric);
}

PendingFile::PendingFile(UniqueFd fd, std::filesystem::path directory, TemporaryName name,
                         std::filesystem::path temporary)
    : fd_(std::move(fd)),
      directory_(std::move(directory)),
      name_(name),
      temporary_(std::move(temporary)) {}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      directory_(std::move(other.directory_)),
      name_(other.name_),
      temporary_(std::exchange(other.temporary_, {})) {}

PendingFile::~PendingFile() { discard(); }

std::expected<PendingFile, int> PendingFile::create(const std::filesystem::path& directory,
                                                    mode_t mode, TemporaryName name) {
    const auto dir = directory.empty() ? std::filesystem::path(".") : directory;
    UniqueFd unnamed(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    if (unnamed) {
        // Nobody else can reach a nameless file yet: the lock is taken at once.
        if (auto marked = mark_in_use(unnamed.get()); !marked) {
            return std::unexpected(marked.error());
        }
        return PendingFile(std::move(unnamed), dir, name, {});
    }
    if (!lacks_unnamed_files(errno)) return std::unexpected(errno);

    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        auto temporary = dir / name.make();
        UniqueFd fd(
            ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!fd) {
            if (errno != EEXIST) return std::unexpected(errno);
            continue;
        }
        // Between the creation and the lock, a cleaner may have taken the file for a leftover:
        // it then holds the lock or has removed the name, and another name is drawn.
        if (auto marked = mark_in_use(fd.get()); !marked) {
            if (marked.error() == EWOULDBLOCK) continue;
            ::unlink(temporary.c_str());
            return std::unexpected(marked.error());
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) {
            const int error = errno;
            ::unlink(temporary.c_str());
            return std::unexpected(error);
        }
        if (st.st_nlink == 0) continue;
        return PendingFile(std::move(fd), dir, name, std::move(temporary));
    }
    return std::unexpected(EEXIST);
}

void PendingFile::discard() {
    // The name goes while the file still holds its lock: no cleaner can take it meanwhile, so
    // the name removed is still this file's.
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
    fd_.reset();
}

std::expected<void, int> PendingFile::reserve(std::uint64_t bytes) {
    if (bytes == 0) return {};
    // posix_fallocate writes blocks out itself where the file system cannot allocate them.
    const int error = ::posix_fallocate(fd_.get(), 0, static_cast<off_t>(bytes));
    if (error != 0) return std::unexpected(error);
    return {};
}

std::expected<std::filesystem::path, int> PendingFile::link_temporary() {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        auto temporary = directory_ / name_.make();
        const int error = link_unnamed(fd_.get(), temporary);
        if (error == 0) return temporary;
        if (error != EEXIST) return std::unexpected(error);
    }
    return std::unexpected(EEXIST);
}

std::expected<void, int> PendingFile::replace(const std::filesystem::path& target) {
    if (!fd_) return std::unexpected(EBADF);
    if (temporary_.empty()) {
        // rename(2) is the one step that replaces a name atomically, and it needs a name to
        // move: the file has one only for the moment between these two calls.
        auto linked = link_temporary();
        if (!linked) return std::unexpected(linked.error());
        if (::rename(linked->c_str(), target.c_str()) != 0) {
            const int error = errno;
            ::unlink(linked->c_str());
            return std::unexpected(error);
        }
        fd_.reset();
        return {};
    }
    if (::rename(temporary_.c_str(), target.c_str()) != 0) return std::unexpected(errno);
    temporary_.clear();
    fd_.reset();
    return {};
}

std::expected<void, int> PendingFile::link_new(const std::filesystem::path& target) {
    if (!fd_) return std::unexpected(EBADF);
    if (temporary_.empty()) {
        if (const int error = link_unnamed(fd_.get(), target); error != 0) {
            return std::unexpected(error);
        }
        fd_.reset();
        return {};
    }
    // RENAME_NOREPLACE refuses any existing name, a dangling symbolic link included; where the
    // file system lacks it, a hard link (which never replaces either) and an unlink do the same.
    if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) ==
        0) {
        temporary_.clear();
        fd_.reset();
        return {};
    }
    const int error = errno;
    if (error != EINVAL && error != ENOSYS) return std::unexpected(error);
    if (::link(temporary_.c_str(), target.c_str()) != 0) return std::unexpected(errno);
    ::unlink(temporary_.c_str());
    temporary_.clear();
    fd_.reset();
    return {};
}

void remove_temporary_leftovers(const std::filesystem::path& directory, TemporaryName name) {
    const auto dir = directory.empty() ? std::filesystem::path(".") : directory;
    UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir_fd) return;
    DIR* stream = ::fdopendir(dir_fd.get());
    if (!stream) return;
    dir_fd.release();
    const uid_t self = ::geteuid();
    const int at = ::dirfd(stream);
    while (const dirent* entry = ::readdir(stream)) {
        if (!name.matches(entry->d_name)) continue;
        // Only a plain file of ours is opened at all (opening a device may do something).
        struct stat named {};
        if (::fstatat(at, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(named.st_mode) || named.st_uid != self) continue;
        UniqueFd fd(
            ::openat(at, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!fd) continue;
        // A file that a living writer holds is no leftover, whatever lock its caller took.
        if (!lock_held(fd.get())) continue;
        // The name still names the file that was checked and locked, not one put in its place.
        struct stat opened {};
        struct stat now {};
        if (::fstat(fd.get(), &opened) != 0 ||
            ::fstatat(at, entry->d_name, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            opened.st_ino != named.st_ino || now.st_ino != named.st_ino ||
            opened.st_dev != named.st_dev || now.st_dev != named.st_dev) {
            continue;
        }
        ::unlinkat(at, entry->d_name, 0);
    }
    ::closedir(stream);
}

}  // namespace korvane::util
