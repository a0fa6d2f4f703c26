#include "util/file_text.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "util/os_error.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"

namespace korvane::util {

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(os_error_text(errno));
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (!is_valid_utf8(text)) return std::unexpected("stream did not contain valid UTF-8");
    return text;
}

std::expected<std::optional<std::string>, std::string> read_owned_file(
    const std::filesystem::path& path, std::size_t max_bytes) {
    const auto too_large = [max_bytes] {
        return std::unexpected(fmt::format("file is larger than {} MiB", max_bytes >> 20));
    };
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return std::unexpected(os_error_text(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error_text(errno));
    // A directory keeps the cause its read gave before it was checked for.
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected("not a regular file");
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return too_large();
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return std::unexpected(os_error_text(errno));
    }
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[16384];
    // The file may grow while it is read, or report no size at all (as files under /proc do).
    while (text.size() <= max_bytes) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        if (n == 0) return std::optional<std::string>(std::move(text));
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return too_large();
}

}  // namespace korvane::util
