#include "output/held_text.hpp"

#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/fd_io.hpp"
#include "util/os_error.hpp"

namespace korvane::output {

namespace {
constexpr std::size_t kPieceBytes = 1 << 20;
}  // namespace

void HeldText::append(std::string_view text) {
    if (text.empty()) return;
    if (!file_tried_) {
        file_tried_ = true;
        file_.reset(::memfd_create("korvane-held-output", MFD_CLOEXEC));
        file_failed_ = !file_;
    }
    if (!file_failed_) {
        // A write that fails may have written part of the text; reading back stops at the
        // bytes written whole, and the text goes to memory with everything after it.
        if (util::write_all(file_.get(), text)) {
            in_file_ += text.size();
            return;
        }
        file_failed_ = true;
    }
    in_memory_ += text;
}

Result<void> HeldText::for_each_piece(const std::function<void(std::string_view)>& piece) const {
    return for_each_piece(0, size(), piece);
}

Result<void> HeldText::for_each_piece(std::uint64_t begin, std::uint64_t end,
                                      const std::function<void(std::string_view)>& piece) const {
    const std::uint64_t file_end = std::min(end, in_file_);
    if (begin < file_end) {
        std::string buffer(
            static_cast<std::size_t>(std::min<std::uint64_t>(file_end - begin, kPieceBytes)), '\0');
        std::uint64_t offset = begin;
        while (offset < file_end) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(file_end - offset, buffer.size()));
            const ssize_t n = ::pread(file_.get(), buffer.data(), want, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                return fail(
                    CliError::unexpected(fmt::format("failed to read back the held output: {}",
                                                     util::os_error_text(n < 0 ? errno : EIO))));
            }
            piece(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            offset += static_cast<std::uint64_t>(n);
        }
    }
    // The rest is in memory, after the file's bytes.
    const std::string_view memory = in_memory_;
    const std::size_t from = static_cast<std::size_t>(std::max(begin, in_file_) - in_file_);
    const std::size_t to = static_cast<std::size_t>(std::max(end, in_file_) - in_file_);
    for (std::size_t at = from; at < to; at += kPieceBytes) {
        piece(memory.substr(at, std::min(kPieceBytes, to - at)));
    }
    return {};
}

}  // namespace korvane::output
