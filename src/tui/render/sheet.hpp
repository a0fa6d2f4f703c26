#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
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

/// One line per member: "{HEADING}  " then "[REDACTED]" for secret-looking names, else the
/// value's display text.
std::vector<kit::Line> field_rows(const nlohmann::json& record, const Theme& theme);

/// The lines of the Overview tab.
std::vector<kit::Line> record_sheet_lines(const state::LedgerState& state);

/// What the incident workspace shows under its tab bar for a tab: a few lines built
/// for this frame, then the long part, kept in the state's sheet cache while it stays the same.
struct SheetContent {
    std::vector<kit::Line> head;
    const state::LineCache* body = nullptr;
};
SheetContent sheet_content(const state::LedgerState& state, std::uint8_t tab);

/// The display width of every line of the current tab's content, in order.
std::vector<std::size_t> detail_line_widths(const state::LedgerState& state);

/// The content word-wrapped into `area` from row `scroll` on.
void draw_sheet_content(kit::Buffer& buffer, const kit::Rect& area, const SheetContent& content,
                        std::uint16_t scroll);

/// The count a tab's title shows, if any.
std::optional<std::string> tab_count_text(const state::LedgerState& state, std::uint8_t tab);

/// The tab bar of the incident workspace for a bar `width` columns wide.
kit::Line incident_tab_titles(const state::LedgerState& state, std::uint16_t width,
                              const Theme& theme);

/// The sheet: in `area` (the preview, `popup` off), or as a popup centred in `area` (the whole
/// frame), which stores the sheet's usable size in the state for the key map.
void draw_record_sheet(state::LedgerState& state, kit::Buffer& buffer, const kit::Rect& area,
                       const Theme& theme, bool popup);

}  // namespace korvane::tui::render
