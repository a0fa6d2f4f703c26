/*
 * Reads a descriptor or a file whole into memory under a size limit, going on after a signal
 * interrupts a read. User text is checked as UTF-8 once, at the end, so a character split between
 * two reads does no harm; the program's own files come back as unchecked bytes. The limit is held
 * against the bytes that really arrive, and the size a file reports serves only to refuse it
 * early.
 */
#include "util/file_text.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "util/os_error.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"

namespace korvane::util {

std::expected<std::string, std::string> read_text_stream(int fd, std::size_t max_bytes,
                                                         std::string_view what) {
    std::string text;
    char buffer[65536];
    // One byte past the limit is enough to know the stream is too large.
    while (text.size() <= max_bytes) {
        // With a limit of 10 and 8 bytes held, the room is 3: an eleventh byte ends the loop,
        // while exactly 10 bytes still reach the end of the stream. The room is at least 1, so a
        // read of 0 can only mean the end.
        const std::size_t room = std::min(sizeof buffer, max_bytes + 1 - text.size());
        const ssize_t n = ::read(fd, buffer, room);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        if (n == 0) {
            if (!is_valid_utf8(text)) return std::unexpected("stream did not contain valid UTF-8");
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    // The shift turns bytes into MiB: 16777216 gives 16, but a limit below one MiB would show as
    // 0.
    return std::unexpected(fmt::format("{} is larger than {} MiB", what, max_bytes >> 20));
}

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(os_error_text(errno));
    return read_text_stream(fd.get(), kMaxInputTextBytes, "file");
}

std::expected<std::optional<std::string>, std::string> read_owned_file(
    const std::filesystem::path& path, std::size_t max_bytes, struct stat* opened) {
    const auto too_large = [max_bytes] {
        return std::unexpected(fmt::format("file is larger than {} MiB", max_bytes >> 20));
    };
    // O_NOCTTY keeps a terminal at this path from becoming the controlling terminal before the
    // type check turns it away.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        // A link whose target is missing also ends here as no file; other failures, such as a
        // denied permission, stay errors.
        if (errno == ENOENT) return std::optional<std::string>{};
        return std::unexpected(os_error_text(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error_text(errno));
    // A directory keeps the cause its read gave before it was checked for.
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected("not a regular file");
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return too_large();
    // O_NONBLOCK served only the open. The flags are read first so that clearing it leaves the
    // others as they were.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return std::unexpected(os_error_text(errno));
    }
    std::string text;
    // The size check above keeps this reservation within `max_bytes`.
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[16384];
    // The file may grow while it is read, or report no size at all (as files under /proc do).
    while (text.size() <= max_bytes) {
        // A full buffer is asked for each time, so the text can pass the limit by up to 16384
        // bytes before it is refused.
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        if (n == 0) {
            // Filled only on success, with the status taken before reading: its size can differ
            // from the text's when the file changed meanwhile.
            if (opened) *opened = st;
            return std::optional<std::string>(std::move(text));
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return too_large();
}

}  // namespace korvane::util
