/*
 * Draws a single-line text field: the value is cut into clusters with their cell widths, the
 * widths before the cursor decide how many leading clusters are dropped, and the rest is written
 * until the row is full.
 */
#include "tui/kit/input.hpp"

#include <string>
#include <vector>

#include "tui/kit/grapheme.hpp"

namespace korvane::tui::kit {

Position TextInput::render(const Rect& area, Buffer& buffer) const {
    const Rect row = area.intersection(buffer.area()).row(0);
    if (row.empty()) return {area.x, area.y};
    buffer.set_style(row, style);

    struct Piece {
        std::string symbol;
        std::uint8_t width;
    };
    std::vector<Piece> pieces;
    GraphemeReader reader(value);
    Grapheme g;
    while (reader.next(g)) pieces.push_back({std::string(g.symbol), g.width});

    const std::size_t at = std::min(cursor.value_or(pieces.size()), pieces.size());
    std::size_t before = 0;
    for (std::size_t i = 0; i < at; ++i) before += pieces[i].width;
    // In a row of 5 cells with 7 one-cell clusters before the cursor, `last` is 4, so 3 clusters
    // are skipped and the cursor lands in column 4.
    const std::size_t last = row.width - 1u;
    std::size_t first = 0, skipped = 0;
    while (before - skipped > last && first < at) skipped += pieces[first++].width;

    std::uint16_t x = row.x;
    for (std::size_t i = first; i < pieces.size(); ++i) {
        // A wide cluster that would cross the right edge is left out whole.
        if (x + pieces[i].width > row.right()) break;
        buffer.put(x, row.y, pieces[i].symbol, pieces[i].width, {});
        x = static_cast<std::uint16_t>(x + pieces[i].width);
    }
    const std::size_t column = std::min(before - skipped, last);
    return {static_cast<std::uint16_t>(row.x + column), row.y};
}

}  // namespace korvane::tui::kit
