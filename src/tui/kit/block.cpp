/*
 * Draws a frame of single lines around an area and works out the space left inside it. Both
 * methods read the same border bits, so content placed in what inner returns stays off the drawn
 * sides. Rendering clips to the buffer first, then paints in layers, each over the last:
 * background style, sides, corners, title.
 */
#include "tui/kit/block.hpp"

namespace korvane::tui::kit {

namespace {

constexpr std::string_view kHorizontal = "\u2500";
constexpr std::string_view kVertical = "\u2502";
constexpr std::string_view kTopLeft = "\u250C";
constexpr std::string_view kTopRight = "\u2510";
constexpr std::string_view kBottomLeft = "\u2514";
constexpr std::string_view kBottomRight = "\u2518";

}  // namespace

Rect Block::inner(const Rect& area) const {
    Rect r = area;
    // The size checks stop at zero: with both side borders and width 1, the left one takes the
    // only column and the right one takes nothing.
    if ((borders & kLeftBorder) && r.width > 0) {
        ++r.x;
        --r.width;
    }
    if ((borders & kRightBorder) && r.width > 0) --r.width;
    if ((borders & kTopBorder) && r.height > 0) {
        ++r.y;
        --r.height;
    }
    if ((borders & kBottomBorder) && r.height > 0) --r.height;
    return r;
}

void Block::render(const Rect& area, Buffer& buffer) const {
    const Rect r = area.intersection(buffer.area());
    if (r.empty()) return;
    // Must come before the borders, since put lays border_style over the style already in the
    // cell.
    buffer.set_style(r, style);
    const auto last_x = static_cast<std::uint16_t>(r.right() - 1);
    const auto last_y = static_cast<std::uint16_t>(r.bottom() - 1);
    if (borders & kTopBorder) {
        for (std::uint16_t x = r.x; x <= last_x; ++x)
            buffer.put(x, r.y, kHorizontal, 1, border_style);
    }
    if (borders & kBottomBorder) {
        for (std::uint16_t x = r.x; x <= last_x; ++x) {
            buffer.put(x, last_y, kHorizontal, 1, border_style);
        }
    }
    if (borders & kLeftBorder) {
        for (std::uint16_t y = r.y; y <= last_y; ++y)
            buffer.put(r.x, y, kVertical, 1, border_style);
    }
    if (borders & kRightBorder) {
        for (std::uint16_t y = r.y; y <= last_y; ++y) {
            buffer.put(last_x, y, kVertical, 1, border_style);
        }
    }
    const auto corner = [&](std::uint8_t sides, std::uint16_t x, std::uint16_t y,
                            std::string_view symbol) {
        // Both bits must be set: with only the top border, 1 & 5 gives 1, not 5, so the corner
        // cell keeps its horizontal line.
        if ((borders & sides) == sides) buffer.put(x, y, symbol, 1, border_style);
    };
    corner(kTopBorder | kLeftBorder, r.x, r.y, kTopLeft);
    corner(kTopBorder | kRightBorder, last_x, r.y, kTopRight);
    corner(kBottomBorder | kLeftBorder, r.x, last_y, kBottomLeft);
    corner(kBottomBorder | kRightBorder, last_x, last_y, kBottomRight);

    if (title && (borders & kTopBorder)) {
        // With both side borders, a row of width 10 leaves 8 columns, starting one to the right.
        Rect row = r.row(0);
        if (borders & kLeftBorder)
            row = {saturating_add(row.x, 1), row.y, saturating_sub(row.width, 1), 1};
        if (borders & kRightBorder) row.width = saturating_sub(row.width, 1);
        Line t = *title;
        t.style = border_style.patch(t.style);
        t.render(row, buffer);
    }
}

}  // namespace korvane::tui::kit
