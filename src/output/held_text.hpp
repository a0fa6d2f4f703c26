#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "util/cli_error.hpp"
#include "util/unique_fd.hpp"

// Text that must be printed later as a whole, such as a list envelope whose count comes before
// its records. It is kept in an anonymous memory file where the system offers one: the kernel
// fills such a file from a copy per write, where fresh heap memory costs a page fault for every
// 4 KiB, and on a virtual machine those faults cost more than the whole transfer.

namespace korvane::output {

class HeldText {
  public:
    HeldText() = default;
    HeldText(HeldText&&) noexcept = default;
    HeldText& operator=(HeldText&&) noexcept = default;
    HeldText(const HeldText&) = delete;
    HeldText& operator=(const HeldText&) = delete;

    /// Adds text after what is held. Where the memory file cannot be made or written, this and
    /// every later text are kept in memory instead; nothing is lost either way.
    void append(std::string_view text);

    /// The bytes held.
    [[nodiscard]] std::uint64_t size() const { return in_file_ + in_memory_.size(); }

    /// Hands everything held to `piece`, in order, in pieces of at most 1 MiB. Unexpected
    /// "failed to read back the held output: {os error}" when the memory file cannot be read.
    Result<void> for_each_piece(const std::function<void(std::string_view)>& piece) const;
    /// The same for the bytes from offset `begin` to `end` (at most `size()`).
    Result<void> for_each_piece(std::uint64_t begin, std::uint64_t end,
                                const std::function<void(std::string_view)>& piece) const;

  private:
    util::UniqueFd file_;
    bool file_tried_ = false;
    bool file_failed_ = false;
    std::uint64_t in_file_ = 0;
    /// What follows the file's bytes.
    std::string in_memory_;
};

}  // namespace korvane::output
