/*
 * Keeps one growing text in two parts: the used bytes of a reserved mapping, then a heap string
 * for what did not fit. Once the heap string holds text, everything later goes there too, so
 * reading the mapping and then the string gives the text in order. A room lies past the counted
 * text, and its bytes become part of the text only when keep_written takes them in.
 */
#include "output/held_text.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace korvane::output {

namespace {

constexpr std::size_t kPieceBytes = 1 << 20;
// The pages made at a time ahead of the text.
constexpr std::size_t kMakeAhead = std::size_t{1} << 20;
// Address space only: a list may hold 4 GiB (the record list's limit) and a little more, and
// pages that are never written take no memory.
constexpr std::size_t kReserve = (std::size_t{4} << 30) + (std::size_t{64} << 20);

}  // namespace

HeldText::HeldText(std::size_t reserve) : reserve_(reserve) {}

HeldText::~HeldText() { release(); }

HeldText::HeldText(HeldText&& other) noexcept
    : reserve_(other.reserve_),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mapping_size_(std::exchange(other.mapping_size_, 0)),
      reserved_(std::exchange(other.reserved_, nullptr)),
      reserved_size_(std::exchange(other.reserved_size_, 0)),
      reserved_used_(std::exchange(other.reserved_used_, 0)),
      reserved_made_(std::exchange(other.reserved_made_, 0)),
      reserve_tried_(std::exchange(other.reserve_tried_, false)),
      in_memory_(std::move(other.in_memory_)),
      heap_room_(std::move(other.heap_room_)),
      room_on_heap_(std::exchange(other.room_on_heap_, false)) {}

// The old mapping is released first because its pointer is about to be overwritten. The source
// loses its pointers, its counts and reserve_tried_, so it neither unmaps the memory handed over
// nor is kept from reserving again.
HeldText& HeldText::operator=(HeldText&& other) noexcept {
    if (this != &other) {
        release();
        reserve_ = other.reserve_;
        mapping_ = std::exchange(other.mapping_, nullptr);
        mapping_size_ = std::exchange(other.mapping_size_, 0);
        reserved_ = std::exchange(other.reserved_, nullptr);
        reserved_size_ = std::exchange(other.reserved_size_, 0);
        reserved_used_ = std::exchange(other.reserved_used_, 0);
        reserved_made_ = std::exchange(other.reserved_made_, 0);
        reserve_tried_ = std::exchange(other.reserve_tried_, false);
        in_memory_ = std::move(other.in_memory_);
        heap_room_ = std::move(other.heap_room_);
        room_on_heap_ = std::exchange(other.room_on_heap_, false);
    }
    return *this;
}

void HeldText::release() noexcept {
    if (mapping_ != nullptr) ::munmap(mapping_, mapping_size_);
    mapping_ = nullptr;
    reserved_ = nullptr;
}

void HeldText::reserve_once() {
    if (reserve_tried_) return;
    // Set before the attempt so that a failed mmap is not repeated; the sizes then stay 0 and text
    // goes to the heap.
    reserve_tried_ = true;
    const std::size_t size = reserve_ == 0 ? kReserve : reserve_;
    void* mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping != MAP_FAILED) {
        mapping_ = static_cast<char*>(mapping);
        mapping_size_ = size;
        reserved_ = mapping_;
        reserved_size_ = size;
        // Advice only: the text goes where it would either way.
        ::madvise(reserved_, reserved_size_, MADV_NOHUGEPAGE);
    }
}

// Rounds up past `end` to a whole mebibyte, capped at the reservation: an `end` of 1,500,000 makes
// 2,097,152 bytes, and so does one of exactly 1,048,576.
void HeldText::make_ahead(std::size_t end) {
    if (end <= reserved_made_) return;
    // Where the system cannot make them ahead, the writes fault them in.
    const std::size_t made = std::min(reserved_size_, (end / kMakeAhead + 1) * kMakeAhead);
    ::madvise(reserved_ + reserved_made_, made - reserved_made_, MADV_POPULATE_WRITE);
    reserved_made_ = made;
}

void HeldText::append(std::string_view text) {
    if (text.empty()) return;
    reserve_once();
    // A text is never split between the parts. With 10 reserved bytes left, a 20-byte text goes
    // whole to the heap, and a 5-byte one after it must follow, or it would be read before the 20.
    if (in_memory_.empty() && reserved_size_ - reserved_used_ >= text.size()) {
        make_ahead(reserved_used_ + text.size());
        std::memcpy(reserved_ + reserved_used_, text.data(), text.size());
        reserved_used_ += text.size();
        return;
    }
    in_memory_ += text;
}

std::span<char> HeldText::room(std::size_t kept, std::size_t more) {
    // Nothing is kept of a room that was not taken in.
    if (kept == 0) room_on_heap_ = false;
    reserve_once();
    const std::size_t wanted = kept + more;
    if (!room_on_heap_ && in_memory_.empty() && reserved_size_ - reserved_used_ >= wanted) {
        make_ahead(reserved_used_ + wanted);
        return {reserved_ + reserved_used_, reserved_made_ - reserved_used_};
    }
    if (!room_on_heap_) {
        // A room that outgrows the reservation moves to the heap, taking along the `kept` bytes
        // already written past the counted text.
        heap_room_.assign(kept > 0 ? reserved_ + reserved_used_ : "", kept);
        room_on_heap_ = true;
    }
    // Doubling keeps a room that grows in small steps from being copied at each step.
    if (heap_room_.size() < wanted) heap_room_.resize(std::max(wanted, 2 * heap_room_.size()));
    return heap_room_;
}

void HeldText::keep_written(std::size_t size) {
    if (room_on_heap_) {
        in_memory_.append(heap_room_.data(), size);
        room_on_heap_ = false;
        return;
    }
    // The bytes already lie in place, so counting them is enough.
    reserved_used_ += size;
}

void HeldText::truncate(std::uint64_t size) {
    room_on_heap_ = false;
    // The cut falls in the heap part or at its start. A shorter size empties that part, which lets
    // later text go to the reservation again.
    if (size >= reserved_used_) {
        in_memory_.resize(static_cast<std::size_t>(size - reserved_used_));
        return;
    }
    in_memory_.clear();
    reserved_used_ = static_cast<std::size_t>(size);
}

Result<void> HeldText::for_each_piece(const std::function<void(std::string_view)>& piece) const {
    return for_each_piece(0, size(), piece);
}

Result<void> HeldText::for_each_piece(std::uint64_t begin, std::uint64_t end,
                                      const std::function<void(std::string_view)>& piece) const {
    auto pieces = [&](std::string_view text, std::size_t from, std::size_t to) {
        for (std::size_t at = from; at < to; at += kPieceBytes) {
            piece(text.substr(at, std::min(kPieceBytes, to - at)));
        }
    };
    // Offsets count across both parts. With 100 reserved bytes, the range 80 to 120 gives reserved
    // bytes 80 to 100, then heap bytes 0 to 20; a range ending at 40 gives an empty heap range and
    // no piece from it.
    const std::uint64_t reserved_end = std::min<std::uint64_t>(end, reserved_used_);
    if (begin < reserved_end) {
        pieces(std::string_view(reserved_, reserved_used_), static_cast<std::size_t>(begin),
               static_cast<std::size_t>(reserved_end));
    }
    // The rest is on the heap, after the reserved bytes.
    const std::uint64_t used = reserved_used_;
    pieces(in_memory_, static_cast<std::size_t>(std::max(begin, used) - used),
           static_cast<std::size_t>(std::max(end, used) - used));
    return {};
}

}  // namespace korvane::output
