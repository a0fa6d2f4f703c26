#include "util/file_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace korvane::util
