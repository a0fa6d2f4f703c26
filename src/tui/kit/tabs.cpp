/*
 * Draws tab titles from left to right on one row, moving `x` by the columns each piece took and
 * stopping at the first piece that is cut.
 */
#include "tui/kit/tabs.hpp"

namespace korvane::tui::kit {

void Tabs::render(const Rect& area, Buffer& buffer) const {
    const Rect row = area.intersection(buffer.area()).row(0);
    if (row.empty()) return;
    buffer.set_style(row, style);
    std::uint16_t x = row.x;
    for (std::size_t i = 0; i < titles.size() && x < row.right(); ++i) {
        if (i > 0 && !divider.content.empty()) {
            bool complete = false;
            x = static_cast<std::uint16_t>(
                x + buffer.set_string(x, row.y, divider.content, divider.style,
                                      static_cast<std::uint16_t>(row.right() - x), &complete));
            if (!complete) break;
        }
        const Rect room{x, row.y, static_cast<std::uint16_t>(row.right() - x), 1};
        const std::uint16_t drawn = titles[i].render(room, buffer);
        // Covers just the columns drawn, so that the dividers on both sides keep their own style.
        if (selected && *selected == i) buffer.set_style({x, row.y, drawn, 1}, highlight_style);
        x = static_cast<std::uint16_t>(x + drawn);
        // A cut title can leave columns free, and without this stop the next divider would be
        // drawn in them.
        if (drawn < titles[i].width()) break;
    }
}

}  // namespace korvane::tui::kit
