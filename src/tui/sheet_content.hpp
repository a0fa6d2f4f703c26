#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tui/kit/text.hpp"
#include "tui/state.hpp"
#include "tui/theme.hpp"

// What the record sheet and the incident workspace say: their lines, styled but not yet laid
// out. Drawing lays them out; the state counts the rows they take to bound the sheet's scroll.

namespace korvane::tui::sheet {

/// The members of a record object in the order the sheet lists them: by the column rank of
/// their names, ties in byte order of the names.
std::vector<std::string> sheet_member_order(const nlohmann::json& record);

/// One line per member of the record, in `sheet_member_order`: its heading, two spaces and its
/// display text ("[REDACTED]" for a secret-looking name).
std::vector<kit::Line> field_rows(const nlohmann::json& record, const Theme& theme);

/// The field rows of a record, kept in the state's sheet cache like the incident overview's
/// (which are the same lines): a field can be huge, and a frame then only draws the rows in
/// sight. `record` is one the state holds (or one that outlives it, such as an empty object).
const state::LineCache& cached_field_rows(const state::LedgerState& state,
                                          const nlohmann::json& record, const Theme& theme);

/// The field rows of a record that the preview beside the index shows while the complete record
/// is not loaded, kept in the state's preview cache in the same way (or found in the sheet cache,
/// when the sheet's Overview shows the same). `record` is one of the state's records.
const state::LineCache& cached_preview_rows(const state::LedgerState& state,
                                            const nlohmann::json& record, const Theme& theme);

/// What the incident workspace shows under its tab bar for a tab: a few lines built for this
/// frame, then the long part, kept in the state's sheet cache while it stays the same.
struct SheetContent {
    std::vector<kit::Line> head;
    const state::LineCache* body = nullptr;
};

/// The content of tab `tab` of the incident workspace for the state's selection.
SheetContent sheet_content(const state::LedgerState& state, std::uint8_t tab);

/// The lines of the Overview tab.
std::vector<kit::Line> record_sheet_lines(const state::LedgerState& state);

/// The display width of every line of the current tab's content, in order.
std::vector<std::size_t> detail_line_widths(const state::LedgerState& state);

}  // namespace korvane::tui::sheet
