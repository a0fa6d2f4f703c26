#pragma once

#include <cstdint>

#include "tui/kit/frame.hpp"
#include "tui/kit/layout.hpp"
#include "tui/kit/rect.hpp"
#include "tui/state.hpp"

// One whole frame of the workspace: the size guard, header, body, footer and the overlay.

namespace korvane::tui::render {

/// The smallest screen the workspace (and the sign-in gate) lays out.
inline constexpr std::uint16_t kMinWidth = 50;
inline constexpr std::uint16_t kMinHeight = 12;

/// A rectangle of min(width, area width) × min(height, area height) centred in `area`.
using kit::centered_rect;

/// Header, body and footer of a screen `area` (3 rows; at least 8 or 7; 3 or 2 rows).
struct FrameRows {
    kit::Rect header;
    kit::Rect body;
    kit::Rect footer;
};
FrameRows frame_rows(const kit::Rect& area);

/// Paints the workspace. Writes back only the sheet and review geometry that the key map needs
/// and the index's scroll offset.
void draw(state::LedgerState& state, kit::Frame& frame);

}  // namespace korvane::tui::render
