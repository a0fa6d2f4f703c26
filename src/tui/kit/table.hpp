#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tui/kit/block.hpp"
#include "tui/kit/buffer.hpp"
#include "tui/kit/layout.hpp"
#include "tui/kit/text.hpp"

// A table of one-line rows in columns, with a heading row and a highlighted selection that stays
// in view.

namespace korvane::tui::kit {

/// One row: a line per column, and a style laid over the whole row first.
struct TableRow {
    std::vector<Line> cells;
    Style style;
};

/// What a table keeps between frames: the selected row (an index into the rows) and the first row
/// shown, which drawing moves so that the selection is in view.
struct TableState {
    std::optional<std::size_t> selected;
    std::size_t offset = 0;

    /// Selects a row; clearing the selection also scrolls back to the top.
    void select(std::optional<std::size_t> row) {
        selected = row;
        if (!row) offset = 0;
    }
    friend bool operator==(const TableState&, const TableState&) = default;
};

/// A table. Column widths come from `widths` (see `split_lengths`) over the width left after the
/// highlight column, with `column_spacing` blank columns between neighbours. Cells are cut at
/// their column's edge. While a row is selected, a highlight column as wide as
/// `highlight_symbol` stands before the first column: the symbol on the selected row, blanks on
/// the others; `highlight_style` is laid over the whole selected row after its cells are drawn.
struct Table {
    std::vector<TableRow> rows;
    std::optional<TableRow> header;
    std::vector<Constraint> widths;
    std::uint16_t column_spacing = 1;
    Style style;
    std::optional<Block> block;
    Style highlight_style;
    std::string highlight_symbol;

    /// The widths of the columns in an inner area `width` columns wide.
    [[nodiscard]] std::vector<std::uint16_t> column_widths(std::uint16_t width,
                                                           bool selection) const;
    /// Draws the table and moves `state.offset` so that the selection is shown.
    void render(const Rect& area, Buffer& buffer, TableState& state) const;
};

}  // namespace korvane::tui::kit
