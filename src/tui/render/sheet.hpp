#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tui/kit/buffer.hpp"
#include "tui/kit/text.hpp"
#include "tui/render/theme.hpp"
#include "tui/state.hpp"

// The record sheet: the preview beside the index, the sheet popup, and the incident workspace
// with its tab bar.

namespace korvane::tui::render {

/// The members of a record object in the order the sheet lists them: by the column rank of
/// their names, ties in byte order of the names.
std::vector<std::string> sheet_member_order(const nlohmann::json& record);

/// The lines of the Overview tab.
std::vector<kit::Line> record_sheet_lines(const state::LedgerState& state);

/// The display width of every line of the current tab's content, in order.
std::vector<std::size_t> detail_line_widths(const state::LedgerState& state);

/// The tab bar of the incident workspace for a bar `width` columns wide.
kit::Line incident_tab_titles(const state::LedgerState& state, std::uint16_t width,
                              const Theme& theme);

/// The sheet: in `area` (the preview, `popup` off), or as a popup centred in `area` (the whole
/// frame), which stores the sheet's usable size in the state for the key map.
void draw_record_sheet(state::LedgerState& state, kit::Buffer& buffer, const kit::Rect& area,
                       const Theme& theme, bool popup);

}  // namespace korvane::tui::render
