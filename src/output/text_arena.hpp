#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace korvane::output {

/// Room for many short texts, taken from chunks that never move: what a list that holds no
/// string per text keeps them in (a string's own size would often be more than its text's).
class TextArena {
  public:
    /// Room for `size` bytes in one piece, valid as long as the arena.
    char* take(std::size_t size);

  private:
    std::vector<std::unique_ptr<char[]>> chunks_;
    char* free_ = nullptr;
    std::size_t left_ = 0;
    std::size_t next_chunk_ = 0;
};

}  // namespace korvane::output
