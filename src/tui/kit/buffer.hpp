#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tui/kit/rect.hpp"
#include "tui/kit/style.hpp"

// The cell buffer that every widget draws into and the renderer sends to the terminal.

namespace korvane::tui::kit {

/// One cell of the screen. A wide cluster lives in its left cell (width 2); the cell to its right
/// is its trailing half (width 0, empty symbol), which the terminal fills by itself.
struct Cell {
    std::string symbol = " ";
    CellStyle style;
    std::uint8_t width = 1;

    [[nodiscard]] bool is_trailing_half() const { return width == 0; }
    friend bool operator==(const Cell&, const Cell&) = default;
};

/// A rectangle of cells. It holds only printable grapheme clusters: text is stored through
/// `GraphemeReader`, so a control character or an escape sequence can never reach a cell, and a
/// wide cluster always has its trailing half beside it (overwriting either half blanks the
/// other).
class Buffer {
  public:
    /// A buffer of blank cells (a space in the default style) covering `area`.
    explicit Buffer(Rect area = {});

    [[nodiscard]] const Rect& area() const { return area_; }
    /// The cell at a position inside the area.
    [[nodiscard]] const Cell& at(std::uint16_t x, std::uint16_t y) const;
    [[nodiscard]] const std::vector<Cell>& cells() const { return cells_; }

    /// Draws `text` from (x, y) rightwards, one cluster after another, with `style` laid over
    /// each cell's style, stopping before the first cluster that would pass column `x + max_width`
    /// or the right edge of the area. Returns the number of columns drawn; `complete`, when
    /// given, tells whether the whole text was drawn. Nothing happens outside the area.
    std::uint16_t set_string(std::uint16_t x, std::uint16_t y, std::string_view text,
                             const Style& style, std::uint16_t max_width = 0xFFFF,
                             bool* complete = nullptr);
    /// Lays `style` over every cell of `area` (clipped to the buffer) without touching symbols.
    void set_style(const Rect& area, const Style& style);
    /// Makes every cell of `area` (clipped to the buffer) blank in the default style.
    void reset(const Rect& area);
    /// Makes every cell blank in the default style.
    void reset() { reset(area_); }
    /// Puts one cluster of the given width (1 or 2) at a position; a wide one that does not fit
    /// before the right edge is not drawn. `symbol` must be one printable cluster, as
    /// `GraphemeReader` gives it.
    void put(std::uint16_t x, std::uint16_t y, std::string_view symbol, std::uint8_t width,
             const Style& style);

  private:
    Cell& cell(std::uint16_t x, std::uint16_t y);
    void blank_if_half(std::uint16_t x, std::uint16_t y);

    Rect area_;
    std::vector<Cell> cells_;
};

}  // namespace korvane::tui::kit
