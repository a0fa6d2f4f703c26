/*
 * Shared building blocks for panels, popups and status text. bordered makes the frame that both
 * drawing helpers put down first, since their content goes into the inner area it leaves.
 */
#include "tui/render/widgets.hpp"

#include <algorithm>

namespace korvane::tui::render {

kit::Block bordered(kit::Style border, std::string title) {
    kit::Block block;
    block.borders = kit::kAllBorders;
    block.border_style = border;
    // An empty title leaves the block's title unset instead of giving it an empty line.
    if (!title.empty()) block.title = kit::Line(std::move(title));
    return block;
}

void draw_centered_panel(kit::Buffer& buffer, const kit::Rect& area, const kit::Block& block,
                         std::vector<kit::Line> lines, bool wrap) {
    block.render(area, buffer);
    const kit::Rect inner = block.inner(area);
    if (inner.empty()) return;
    kit::Paragraph p;
    p.lines = std::move(lines);
    p.alignment = kit::Alignment::Center;
    p.overflow = wrap ? kit::Overflow::Wrap : kit::Overflow::Clip;
    p.trim = wrap;
    // Wrapped text is measured at the inner width, as one line may take several rows.
    const std::size_t rows = wrap ? p.row_count(inner.width) : p.lines.size();
    const std::uint16_t used =
        static_cast<std::uint16_t>(std::min<std::size_t>(rows, inner.height));
    // Three rows in a height of 10 start at row 3, with the odd spare row below. Text taller than
    // the area starts at its top.
    const auto top = static_cast<std::uint16_t>((inner.height - used) / 2);
    p.render(kit::Rect{inner.x, static_cast<std::uint16_t>(inner.y + top), inner.width,
                       static_cast<std::uint16_t>(inner.height - top)},
             buffer);
}

kit::Rect draw_popup(kit::Buffer& buffer, const kit::Rect& area, const Theme& theme,
                     std::string title) {
    // Must come before the block is rendered, or it would wipe the frame.
    buffer.reset(area);
    kit::Block block = bordered(theme.accent(), std::move(title));
    block.style = theme.fill();
    block.render(area, buffer);
    return block.inner(area);
}

kit::Style status_style(const state::StatusMessage& status, const Theme& theme) {
    switch (status.tone) {
        case state::StatusTone::Neutral:
            return theme.muted();
        case state::StatusTone::Success:
            return theme.accent();
        case state::StatusTone::Error:
            return theme.danger_bold();
    }
    // Reached only by a tone without a case above, which gets the default style.
    return {};
}

}  // namespace korvane::tui::render
