#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/fd_io.hpp"
#include "util/random.hpp"
#include "util/unique_fd.hpp"

namespace korvane::util {
namespace {}  // namespace

std::expected<void, int> atomic_replace(const std::filesystem::path& path,
                                        std::string_view contents, AtomicWriteOptions options) {
    const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::filesystem::path temp;
    UniqueFd fd;
    for (int attempt = 0; attempt < 65536 && !fd; ++attempt) {
        temp = dir / (".tmp" + random_alphanumeric(6));
        int raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode);
        if (raw >= 0) {
            fd.reset(raw);
        } else if (errno != EEXIST) {
            return std::unexpected(errno);
        }
    }
    if (!fd) return std::unexpected(EEXIST);

    auto fail_with = [&](int error) -> std::expected<void, int> {
        fd.reset();
        ::unlink(temp.c_str());
        return std::unexpected(error);
    };
    if (auto written = write_all(fd.get(), contents); !written) return fail_with(written.error());
    if (options.sync && ::fsync(fd.get()) != 0) return fail_with(errno);
    // The creation mode was filtered by the umask; the file must end up exactly as asked.
    if (::fchmod(fd.get(), options.mode) != 0) return fail_with(errno);
    if (::close(fd.release()) != 0) return fail_with(errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail_with(errno);
    return {};
}

}  // namespace korvane::util
