#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "tui/kit/buffer.hpp"
#include "tui/kit/text.hpp"

// A row of tab titles with the current one highlighted.

namespace korvane::tui::kit {

/// A tab bar: `style` is laid over the row, the titles follow one another from the left with
/// `divider` between neighbours, and `highlight_style` is laid over the selected title once it
/// is drawn. Everything is cut at the right edge.
struct Tabs {
    std::vector<Line> titles;
    std::optional<std::size_t> selected;
    Style style;
    Style highlight_style;
    Span divider;

    /// Draws into the first row of `area`.
    void render(const Rect& area, Buffer& buffer) const;
};

}  // namespace korvane::tui::kit
