#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/attachment_metadata.hpp"
#include "tui/kit/text.hpp"
#include "tui/state.hpp"
#include "tui/theme.hpp"

// The Activity, Files and SLAs tabs of the incident workspace: each tab's state as lines.

namespace korvane::tui::sheet {

/// The loaded item count, with "+" when more are available; none unless loaded.
template <class Item>
std::optional<std::string> loaded_count_text(const state::TabState<Item>& tab) {
    if (tab.phase != state::TabPhase::Loaded) return std::nullopt;
    return std::to_string(tab.items.size()) + (tab.more ? "+" : "");
}

std::vector<kit::Line> activity_lines(const state::TabState<nlohmann::json>& tab,
                                      const Theme& theme);
std::vector<kit::Line> attachment_lines(const state::TabState<api::AttachmentMetadata>& tab,
                                        const Theme& theme);
std::vector<kit::Line> sla_lines(const state::TabState<nlohmann::json>& tab, const Theme& theme);

/// The lines of tab 1 (Activity), 2 (Files) or 3 (SLAs) of the state.
std::vector<kit::Line> tab_lines(const state::LedgerState& state, std::uint8_t tab);

}  // namespace korvane::tui::sheet
