#pragma once

#include <cstdint>

#include "tui/kit/buffer.hpp"
#include "tui/kit/table.hpp"
#include "tui/state.hpp"
#include "tui/theme.hpp"

// The record index: the table of loaded records with the selection's highlight bar.

namespace korvane::tui::render {

/// The columns shown in an index area `width` columns wide: 2 below 58, 3 below 82, 4 below
/// 112, else 6 (never more than there are).
std::size_t shown_column_count(std::uint16_t width, std::size_t available);

/// Draws the index (or its empty or no-match panel) into `area`, moving the index's scroll
/// offset so that the selection stays in view; copies the cells the state keeps instead while
/// nothing the index is drawn from changed (see `state::IndexCells`).
void draw_record_index(state::LedgerState& state, kit::Buffer& buffer, const kit::Rect& area,
                       const Theme& theme);

}  // namespace korvane::tui::render
