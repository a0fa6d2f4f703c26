#pragma once

#include <cstdint>
#include <optional>

#include "tui/kit/buffer.hpp"
#include "tui/kit/style.hpp"
#include "tui/kit/text.hpp"

// A frame of lines around an area, with a title on its top edge.

namespace korvane::tui::kit {

/// Which sides of a block have a border, as a bit set.
enum Borders : std::uint8_t {
    kNoBorders = 0,
    kTopBorder = 1,
    kBottomBorder = 2,
    kLeftBorder = 4,
    kRightBorder = 8,
    kAllBorders = 15,
};

/// A block: `style` is laid over the whole area, then the borders are drawn in `border_style`
/// with single lines and square corners, then the title on the top border, after the corner,
/// clipped so that it leaves the right corner standing. A title needs a top border.
struct Block {
    std::uint8_t borders = kAllBorders;
    Style border_style;
    Style style;
    std::optional<Line> title;

    /// The area inside the borders.
    [[nodiscard]] Rect inner(const Rect& area) const;
    void render(const Rect& area, Buffer& buffer) const;
};

}  // namespace korvane::tui::kit
