#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tui/kit/block.hpp"
#include "tui/kit/buffer.hpp"
#include "tui/kit/paragraph.hpp"
#include "tui/kit/text.hpp"
#include "tui/state.hpp"
#include "tui/theme.hpp"

// Pieces that several screens of the workspace draw the same way.

namespace korvane::tui::render {

/// The style of a status message: muted, accented on success, bold danger on error.
kit::Style status_style(const state::StatusMessage& status, const Theme& theme);

/// A bordered block with a title (empty for none).
kit::Block bordered(kit::Style border, std::string title = {});

/// Draws the block over `area`, then the lines centred in its inner area: each line centred
/// across, the whole text centred down; word-wrapped (blanks at the start of rows dropped) when
/// `wrap` is set, else cut at the edge.
void draw_centered_panel(kit::Buffer& buffer, const kit::Rect& area, const kit::Block& block,
                         std::vector<kit::Line> lines, bool wrap);

/// Clears the cells of a popup and draws its frame: a full `accent` border with the title and
/// a body of `text` on `background`. Returns the inner area.
kit::Rect draw_popup(kit::Buffer& buffer, const kit::Rect& area, const Theme& theme,
                     std::string title);

}  // namespace korvane::tui::render
