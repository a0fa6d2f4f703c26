#pragma once

#include <cstdint>

#include "tui/kit/buffer.hpp"
#include "tui/kit/text.hpp"
#include "tui/state.hpp"
#include "tui/theme.hpp"

// The record sheet drawn: the preview beside the index, the sheet popup, and the incident
// workspace with its tab bar. What they say comes from tui/sheet_content.hpp.

namespace korvane::tui::render {

/// The tab bar of the incident workspace for a bar `width` columns wide.
kit::Line incident_tab_titles(const state::LedgerState& state, std::uint16_t width,
                              const Theme& theme);

/// The sheet: in `area` (the preview, `popup` off), or as a popup centred in `area` (the whole
/// frame), which stores the sheet's usable size in the state for the key map.
void draw_record_sheet(state::LedgerState& state, kit::Buffer& buffer, const kit::Rect& area,
                       const Theme& theme, bool popup);

}  // namespace korvane::tui::render
