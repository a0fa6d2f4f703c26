#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "tui/kit/buffer.hpp"

// A one-line text field that scrolls sideways to keep its cursor in view.

namespace korvane::tui::kit {

/// A text input. The cursor sits before cluster `cursor` (after the last one when unset or past
/// the end). When the text up to the cursor does not fit, the start of the text is scrolled out
/// of view, cluster by cluster, until the cursor's cell is the last column or left of it; so
/// with the cursor at the end, the end of the text stays visible with one free column for the
/// cursor.
struct TextInput {
    std::string value;
    std::optional<std::size_t> cursor;
    Style style;

    /// Draws into the first row of `area` and returns the cell where the terminal's cursor goes.
    Position render(const Rect& area, Buffer& buffer) const;
};

}  // namespace korvane::tui::kit
