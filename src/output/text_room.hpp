#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>

// Room at the end of a text for a writer that writes in place: the page reader writes a page's
// text straight after a list's held text, where it would otherwise make the page in a buffer of
// its own and have it copied there.

namespace korvane::output {

class TextRoom {
  public:
    /// Room after the text for at least `kept` + `more` bytes, whose first `kept` are the first
    /// bytes written in the room handed out last: the room may have moved, and they with it.
    /// What is written there is not part of the text until the text's owner takes it in.
    virtual std::span<char> room(std::size_t kept, std::size_t more) = 0;

  protected:
    TextRoom() = default;
    ~TextRoom() = default;
    TextRoom(const TextRoom&) = default;
    TextRoom& operator=(const TextRoom&) = default;
};

/// Room in a string of its own, after an empty text: for a writer whose text is only looked at.
/// It keeps its bytes from one use to the next, so that it grows only for the largest text.
class StringRoom final : public TextRoom {
  public:
    std::span<char> room(std::size_t kept, std::size_t more) override {
        if (bytes_.size() < kept + more) {
            // The bytes beyond `kept` are written before they are read.
            bytes_.resize_and_overwrite(std::max(2 * bytes_.size(), kept + more),
                                        [](char*, std::size_t size) { return size; });
        }
        return bytes_;
    }

  private:
    std::string bytes_;
};

}  // namespace korvane::output
