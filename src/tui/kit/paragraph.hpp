#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tui/kit/block.hpp"
#include "tui/kit/buffer.hpp"
#include "tui/kit/text.hpp"

// Lines of styled text in an area: cut at the right edge, cut with "…", or wrapped at words.

namespace korvane::tui::kit {

/// What happens to a line wider than the area.
enum class Overflow : std::uint8_t {
    /// Cut at the right edge.
    Clip,
    /// Cut so that "…" takes the last column.
    Ellipsis,
    /// Continued on the next rows, broken after white space; a word longer than a row is broken
    /// between clusters. The blanks at a break are dropped.
    Wrap,
};

/// A paragraph: `style` is laid over the whole area, then the block (if any) is drawn, then the
/// lines inside it, the first `scroll` rows skipped.
struct Paragraph {
    std::vector<Line> lines;
    Style style;
    std::optional<Block> block;
    /// Where lines without their own alignment sit.
    Alignment alignment = Alignment::Left;
    Overflow overflow = Overflow::Clip;
    /// With `Wrap`: also drop the blanks at the start of each line's first row, so that centred
    /// text is centred on its words.
    bool trim = false;
    std::uint16_t scroll = 0;

    /// The rows the lines take at `width` columns (before scrolling, without the block).
    [[nodiscard]] std::size_t row_count(std::uint16_t width) const;
    void render(const Rect& area, Buffer& buffer) const;
    /// `render` with `shown` drawn in place of `lines`: for lines kept elsewhere, which are not
    /// copied.
    void render(const Rect& area, Buffer& buffer, std::span<const Line* const> shown) const;
};

/// The rows one line takes word-wrapped at `width` columns (see `Overflow::Wrap` and
/// `Paragraph::trim`). Only a row's worth of the line is laid out at a time, whatever its length.
std::size_t wrapped_row_count(const Line& line, std::uint16_t width, bool trim = false);

/// The rows of one line word-wrapped at `width` columns, as `wrapped_row_count` counts them, each
/// a line of its own holding the row's clusters in their styles: for text that is laid out row by
/// row with something of its own in front of each row.
std::vector<Line> wrapped_lines(const Line& line, std::uint16_t width, bool trim = false);

}  // namespace korvane::tui::kit
