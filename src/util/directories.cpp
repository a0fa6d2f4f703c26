#include "util/directories.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace korvane::util {
namespace {

bool directory_at(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::expected<void, int> create_private_directories(const std::filesystem::path& dir) {
    if (dir.empty()) return std::unexpected(EINVAL);
    std::filesystem::path prefix;
    for (const auto& part : dir) {
        prefix /= part;
        if (part.empty() || part == "." || part == "..") continue;
        struct stat st {};
        if (::stat(prefix.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return std::unexpected(ENOTDIR);
            continue;
        }
        if (errno != ENOENT) return std::unexpected(errno);
        if (::mkdir(prefix.c_str(), 0700) != 0) {
            const int error = errno;
            // Another process may have made it since the look.
            if (error == EEXIST && directory_at(prefix)) continue;
            return std::unexpected(error);
        }
        // A umask can only have narrowed the mode; this gives the owner back what it took, and
        // never acts on a link put in the directory's place meanwhile.
        (void)::fchmodat(AT_FDCWD, prefix.c_str(), 0700, AT_SYMLINK_NOFOLLOW);
    }
    return {};
}

}  // namespace korvane::util
