/*
 * Lays rows of cells into a buffer, one screen line per row, and scrolls so that the selected row
 * is shown. `render` clips the area, paints the fill and the block, then uses one set of column
 * lengths for the heading and the rows, so that they line up. The caller's `TableState` carries
 * the scroll position from frame to frame: drawing rewrites `offset` but leaves `selected` as it
 * was.
 */
#include "tui/kit/table.hpp"

#include <algorithm>

#include "tui/kit/grapheme.hpp"

namespace korvane::tui::kit {

namespace {

void draw_cells(const TableRow& row, const std::vector<std::uint16_t>& widths, std::uint16_t x,
                std::uint16_t y, std::uint16_t right, std::uint16_t spacing, Buffer& buffer) {
    for (std::size_t c = 0; c < widths.size() && c < row.cells.size(); ++c) {
        if (x >= right) break;
        const auto w = std::min<std::uint16_t>(widths[c], static_cast<std::uint16_t>(right - x));
        row.cells[c].render({x, y, w, 1}, buffer);
        // Steps by the full column width plus the gap, not by the clipped `w`: from x 2, a width
        // of 10 and a spacing of 1 put the next cell at 13.
        x = saturating_add(x, static_cast<std::uint32_t>(widths[c]) + spacing);
    }
}

}  // namespace

std::vector<std::uint16_t> Table::column_widths(std::uint16_t width, bool selection) const {
    // Capped at `width`, so that the subtraction below cannot go under zero. `render` works out
    // the same number for `cells_x`, and the two must agree or the columns run past the right
    // edge.
    const auto symbol =
        selection
            ? static_cast<std::uint16_t>(std::min<std::size_t>(text_width(highlight_symbol), width))
            : std::uint16_t{0};
    return split_lengths(static_cast<std::uint16_t>(width - symbol), widths, column_spacing);
}

void Table::render(const Rect& area, Buffer& buffer, TableState& state) const {
    const Rect outer = area.intersection(buffer.area());
    if (outer.empty()) return;
    buffer.set_style(outer, style);
    Rect inner = outer;
    if (block) {
        block->render(outer, buffer);
        inner = block->inner(outer);
    }
    if (inner.empty()) return;

    const bool selection = state.selected.has_value() && !rows.empty();
    const auto symbol_width = selection ? static_cast<std::uint16_t>(std::min<std::size_t>(
                                              text_width(highlight_symbol), inner.width))
                                        : std::uint16_t{0};
    const auto lengths = column_widths(inner.width, selection);
    const auto cells_x = static_cast<std::uint16_t>(inner.x + symbol_width);

    std::uint16_t y = inner.y;
    if (header) {
        buffer.set_style(inner.row(0), header->style);
        draw_cells(*header, lengths, cells_x, y, inner.right(), column_spacing, buffer);
        ++y;
    }
    const std::size_t visible = inner.bottom() - y;
    if (rows.empty()) {
        state.offset = 0;
        return;
    }
    // The empty case has returned, so `rows.size() - 1` cannot wrap. An offset kept from a longer
    // list is pulled back to the last row.
    state.offset = std::min(state.offset, rows.size() - 1);
    std::optional<std::size_t> selected;
    if (state.selected) selected = std::min(*state.selected, rows.size() - 1);
    // Scrolls no further than needed: with 5 visible lines and offset 0, selected row 7 gives
    // offset 3, which shows rows 3 to 7. With no line left under the heading, the second step
    // would move the offset past the selection.
    if (selected && visible > 0) {
        if (*selected < state.offset) state.offset = *selected;
        if (*selected >= state.offset + visible) state.offset = *selected + 1 - visible;
    }

    for (std::size_t i = state.offset; i < rows.size() && y < inner.bottom(); ++i, ++y) {
        const Rect line{inner.x, y, inner.width, 1};
        buffer.set_style(line, rows[i].style);
        draw_cells(rows[i], lengths, cells_x, y, inner.right(), column_spacing, buffer);
        if (selected && *selected == i) {
            buffer.set_string(inner.x, y, highlight_symbol, {}, symbol_width);
            buffer.set_style(line, highlight_style);
        }
    }
}

}  // namespace korvane::tui::kit
