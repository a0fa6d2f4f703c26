#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "output/text_room.hpp"
#include "util/cli_error.hpp"

// Text that must be printed later as a whole, such as a list envelope whose count comes before
// its records. It is kept in anonymous memory reserved once, large enough for any list that may
// be held, whose pages are made a mebibyte at a time, ahead of the text: fresh memory costs a
// page fault for every page touched, and on a virtual machine 4 KiB faults for a list's text cost
// more than the whole transfer, while one request for a mebibyte of pages costs little more
// than clearing them. Huge pages are kept off it: on a virtual machine that hands free memory
// back to its host, a fresh 2 MiB page is one the host must supply again, which cost 2 to 6
// times what the small pages do (24 MiB: 47 to 76 ms against 8 to 11 ms). Only the pages
// written to, and the mebibyte ahead, take memory, so the text costs about its own size. A
// writer may also write straight after the text (`room`), where it would otherwise make its text
// elsewhere to have it copied in.

namespace korvane::output {

class HeldText final : public TextRoom {
  public:
    /// `reserve`: the bytes that go to the reservation before the rest goes to the heap (0: room
    /// for the largest list that may be held); tests make it small.
    explicit HeldText(std::size_t reserve = 0);
    ~HeldText();
    HeldText(HeldText&& other) noexcept;
    HeldText& operator=(HeldText&& other) noexcept;
    HeldText(const HeldText&) = delete;
    HeldText& operator=(const HeldText&) = delete;

    /// Adds text after what is held. Where the reservation cannot be made or is full, this and
    /// every later text are kept on the heap instead; nothing is lost either way.
    void append(std::string_view text);

    /// Room after the text (see `TextRoom`): in the reservation while it has room, made ahead as
    /// `append` makes it, else on the heap. Valid until the text is used again.
    std::span<char> room(std::size_t kept, std::size_t more) override;
    /// Adds the first `size` bytes written in the room handed out last after the text.
    void keep_written(std::size_t size);
    /// Drops the text after its first `size` bytes (at most `size()`).
    void truncate(std::uint64_t size);

    /// The bytes held.
    [[nodiscard]] std::uint64_t size() const { return reserved_used_ + in_memory_.size(); }

    /// Hands everything held to `piece`, in order, in pieces of at most 1 MiB. It does not fail;
    /// the result is kept for callers that hand on errors of other ways of holding text.
    Result<void> for_each_piece(const std::function<void(std::string_view)>& piece) const;
    /// The same for the bytes from offset `begin` to `end` (at most `size()`).
    Result<void> for_each_piece(std::uint64_t begin, std::uint64_t end,
                                const std::function<void(std::string_view)>& piece) const;

  private:
    void release() noexcept;
    void reserve_once();
    // Makes the reserved pages up to `end` (and the rest of its mebibyte) ahead of the text.
    void make_ahead(std::size_t end);

    std::size_t reserve_ = 0;
    char* mapping_ = nullptr;
    std::size_t mapping_size_ = 0;
    char* reserved_ = nullptr;
    std::size_t reserved_size_ = 0;
    std::size_t reserved_used_ = 0;
    /// The reserved bytes whose pages have been made.
    std::size_t reserved_made_ = 0;
    bool reserve_tried_ = false;
    /// What follows the reserved bytes.
    std::string in_memory_;
    /// The room handed out last, where it is not in the reservation.
    std::string heap_room_;
    bool room_on_heap_ = false;
};

}  // namespace korvane::output
