#pragma once

#include <optional>

#include "tui/kit/buffer.hpp"

// What one drawing pass paints into.

namespace korvane::tui::kit {

/// One frame: the cell buffer covering the whole screen and where the terminal's cursor should
/// stand afterwards (hidden when unset).
class Frame {
  public:
    explicit Frame(Buffer& buffer) : buffer_(buffer) {}

    [[nodiscard]] Rect area() const { return buffer_.area(); }
    Buffer& buffer() { return buffer_; }
    /// Shows the cursor at a cell of the frame; the last call wins.
    void set_cursor(Position p) { cursor_ = p; }
    [[nodiscard]] const std::optional<Position>& cursor() const { return cursor_; }

  private:
    Buffer& buffer_;
    std::optional<Position> cursor_;
};

}  // namespace korvane::tui::kit
