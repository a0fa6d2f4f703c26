#include "output/text_arena.hpp"

#include <algorithm>

namespace korvane::output {
namespace {

// The chunks: small for a short list, at most this for a long one.
constexpr std::size_t kFirstChunk = 4 << 10;
constexpr std::size_t kMaxChunk = 1 << 20;

}  // namespace

char* TextArena::take(std::size_t size) {
    if (size > left_) {
        // A large text gets room of its own, and the chunk being filled stays for the texts
        // after it; chunks grow so that a short list takes little.
        if (size > kMaxChunk / 4) {
            return chunks_.emplace_back(std::make_unique_for_overwrite<char[]>(size)).get();
        }
        next_chunk_ = std::clamp(2 * next_chunk_, kFirstChunk, kMaxChunk);
        const std::size_t chunk = std::max(next_chunk_, size);
        free_ = chunks_.emplace_back(std::make_unique_for_overwrite<char[]>(chunk)).get();
        left_ = chunk;
    }
    char* room = free_;
    free_ += size;
    left_ -= size;
    return room;
}

}  // namespace korvane::output
