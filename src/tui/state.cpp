/*
 * Keeps the workspace's selection, the detail loaded for it and the scroll limit in step. The
 * selection is a position in `visible_indices`, not in `records`, so the record it means can
 * change with the search text. The next, previous, first and last moves end in
 * `after_selection_move`, which drops the former record's detail. `switch_tab` loads nothing
 * itself: it marks the load as running and returns a `UiAction` that asks for it.
 */
#include "tui/state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "api/client.hpp"
#include "api/rules.hpp"
#include "field/field.hpp"
#include "incident/view.hpp"
#include "output/record_view.hpp"
#include "output/redaction.hpp"
#include "tui/kit/grapheme.hpp"
#include "tui/search.hpp"
#include "tui/sheet_content.hpp"
#include "tui/text_shape.hpp"
#include "util/opener.hpp"
#include "util/text.hpp"

namespace korvane::tui::state {

using nlohmann::json;

namespace {

std::optional<std::string> start_query(const TuiOptions& options) {
    // The trimmed text serves only for the test: a query of blanks falls through to the table's
    // default view, while any other is returned with its outer blanks.
    if (options.query && util::trim(*options.query).size() > 0) return options.query;
    if (auto view = incident::default_view_query(options.table)) return std::string(*view);
    return std::nullopt;
}

// The sys_id of a record when it can safely go into a URL path or an encoded query.
std::optional<std::string> usable_sys_id(const json& record) {
    auto id = field::record_sys_id(record);
    if (!id || !api::client::is_sys_id(*id)) return std::nullopt;
    return std::string(*id);
}

// Division rounded up, with at least one row for an empty line: at 40 columns, a width of 80 takes
// 2 rows and 81 takes 3. `columns` must not be zero.
std::size_t rows_of(std::size_t width, std::size_t columns) {
    if (width == 0) return 1;
    return std::max<std::size_t>(1, (width + columns - 1) / columns);
}

}  // namespace

LedgerState::LedgerState(std::string profile_name, std::string_view instance, bool read_only_flag,
                         TuiOptions options)
    : profile(std::move(profile_name)),
      instance_label(tui::instance_label(instance)),
      table(options.table),
      status(StatusMessage::info("Preparing the ledger\u2026")),
      query(start_query(options)),
      page_size(options.page_size),
      read_only(read_only_flag),
      color(options.color) {}

// Tests the records anew on each call, and `visible_count` costs the same. If records 0 and 2 of
// three match, the result is {0, 2} and selection 1 means `records[2]`.
std::vector<std::size_t> LedgerState::visible_indices() const {
    std::vector<std::size_t> out;
    out.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!search || record_matches_terms(records[i], *search)) out.push_back(i);
    }
    return out;
}

const json* LedgerState::selected_record() const {
    if (!table_view.selected) return nullptr;
    const auto visible = visible_indices();
    // A narrower search can leave the selection past the end of the list. The pointer returned
    // below goes into `records` and is void once that vector is refilled.
    if (*table_view.selected >= visible.size()) return nullptr;
    return &records[visible[*table_view.selected]];
}

std::optional<std::string> LedgerState::selected_sys_id() const {
    const json* record = selected_record();
    if (record == nullptr) return std::nullopt;
    return usable_sys_id(*record);
}

// Compares sys_ids, so a complete record held for another row does not count, nor does any while
// the selected record has no sys_id.
bool LedgerState::has_complete_record() const {
    if (!complete_record || !complete_record_id) return false;
    const json* record = selected_record();
    if (record == nullptr) return false;
    auto id = field::record_sys_id(*record);
    return id && *id == *complete_record_id;
}

const json* LedgerState::shown_record() const {
    if (has_complete_record()) return &*complete_record;
    return selected_record();
}

void LedgerState::select(std::optional<std::size_t> index) { table_view.select(index); }

void LedgerState::after_selection_move() {
    sheet_scroll = 0;
    reset_detail();
}

void LedgerState::select_next() {
    const std::size_t n = visible_count();
    if (n == 0) return;
    if (!table_view.selected) {
        select(0);
    } else {
        // Stops at the last row and also pulls back a stale selection: with 5 rows, 9 becomes 4.
        select(std::min(*table_view.selected + 1, n - 1));
    }
    after_selection_move();
}

void LedgerState::select_previous() {
    const std::size_t n = visible_count();
    if (n == 0) return;
    if (!table_view.selected) {
        select(0);
    } else {
        // Clamped before stepping back, so a stale 7 among 3 rows counts as row 2 and moves to row
        // 1.
        const std::size_t at = std::min(*table_view.selected, n - 1);
        select(at == 0 ? 0 : at - 1);
    }
    after_selection_move();
}

void LedgerState::select_first() {
    const std::size_t n = visible_count();
    select(n == 0 ? std::nullopt : std::optional<std::size_t>(0));
    after_selection_move();
}

void LedgerState::select_last() {
    const std::size_t n = visible_count();
    select(n == 0 ? std::nullopt : std::optional<std::size_t>(n - 1));
    after_selection_move();
}

// The revision has to rise here because `complete_record` is stored inside the state: the next one
// can sit at the same address, and only the revision then tells their cached lines apart.
void LedgerState::reset_detail() {
    complete_record.reset();
    complete_record_id.reset();
    complete_failure.reset();
    current_tab = kOverviewTab;
    activity.reset();
    attachments.reset();
    slas.reset();
    loaded_changed();
}

void LedgerState::begin_loading() {
    loading = true;
    status = StatusMessage::info(fmt::format("Loading {}\u2026 Esc cancels.", table));
}

UiAction LedgerState::switch_tab(std::uint8_t tab, bool force) {
    current_tab = tab;
    sheet_scroll = 0;
    if (tab == kOverviewTab) {
        // A complete record already held needs no load unless forced. The path below leaves the
        // revision alone, as the loading note is in the head, which is never cached.
        if (!force && has_complete_record()) return UiAction::none();
        loading_record = true;
        status = StatusMessage::info("Reading the complete record sheet\u2026 Esc cancels.");
        return UiAction::load_tab(kOverviewTab);
    }
    // Generic because the tabs hold different item types. Only a loaded tab is reused; one that
    // failed or is still loading asks again. The raised revision keeps lines cached under the
    // former phase from being shown.
    auto start = [&](auto& tab_state, std::string_view text) {
        if (!force && tab_state.phase == TabPhase::Loaded) return UiAction::none();
        tab_state.phase = TabPhase::Loading;
        loaded_changed();
        status = StatusMessage::info(text);
        return UiAction::load_tab(tab);
    };
    if (tab == kActivityTab)
        return start(activity, "Reading comments and work notes\u2026 Esc cancels.");
    if (tab == kFilesTab)
        return start(attachments, "Reading incident attachments\u2026 Esc cancels.");
    return start(slas, "Reading incident SLAs\u2026 Esc cancels.");
}

namespace {

std::vector<std::size_t> detail_line_widths(const LedgerState& state) {
    if (state.is_incident_table()) {
        // Without a record `sheet_content` would still return head lines, and those would be
        // counted as scrollable rows.
        if (state.current_tab == kOverviewTab && state.shown_record() == nullptr) return {};
        return sheet::detail_line_widths(state);
    }
    std::vector<std::size_t> out;
    const json* record = state.shown_record();
    if (record == nullptr || !record->is_object()) return out;
    for (const auto& [name, value] : record->items()) {
        // Measures the same text that `field_rows` builds, so the two must change together. Member
        // order does not matter, since the caller only adds up rows.
        std::string text = output::column_header(name) + "  ";
        text += output::is_sensitive_key(name) ? std::string(output::kRedacted)
                                               : output::display_text(value);
        out.push_back(kit::text_width(text));
    }
    return out;
}

}  // namespace

std::uint16_t LedgerState::max_detail_scroll() const {
    const std::size_t w = std::max<std::size_t>(sheet_width, 1);
    const std::size_t h = std::max<std::size_t>(sheet_height, 1);
    std::size_t total = 0;
    for (std::size_t width : detail_line_widths(*this)) total += rows_of(width, w);
    if (total <= h) return 0;
    // 25 rows in a height of 10 give 15. Without the cap, an excess of 65536 rows would be cut to
    // 0 by the cast.
    return static_cast<std::uint16_t>(std::min<std::size_t>(total - h, 0xFFFF));
}

StatusMessage LedgerState::search_summary() const {
    const std::size_t n = records.size();
    const std::size_t m = visible_count();
    if (n > 0 && m > 0) {
        // The noun follows the loaded count and the verb the matching one: "1 of 3 loaded records
        // matches".
        return StatusMessage::success(fmt::format("{} of {} loaded record{} match{}", m, n,
                                                  n == 1 ? "" : "s", m == 1 ? "es" : ""));
    }
    return StatusMessage::info(
        fmt::format("No loaded records contain '{}'. Press s to change or clear the search.",
                    search.value_or("")));
}

void LedgerState::open_selected_in_browser(std::string_view instance_url,
                                           const util::Environment& env, util::Openers& openers) {
    auto sys_id = selected_sys_id();
    if (!sys_id) {
        status = StatusMessage::error("This record has no usable sys_id.");
        return;
    }
    const std::string url = fmt::format("{}/{}.do?sys_id={}", instance_url, table, *sys_id);
    if (auto opened = openers.start(env, url); !opened) {
        status =
            StatusMessage::error(fmt::format("Could not open the browser: {}", opened.error()));
        return;
    }
    status = StatusMessage::success("Opened the selected record in Korvane.");
}

void LedgerState::open_incident_actions(bool from_sheet) {
    if (!is_incident_table()) {
        status = StatusMessage::info("Focused actions are available for incidents only.");
        return;
    }
    const json* record = selected_record();
    if (record == nullptr) {
        status = StatusMessage::error("Select an incident before opening actions.");
        return;
    }
    auto sys_id = usable_sys_id(*record);
    if (!sys_id) {
        status = StatusMessage::error("This incident has no usable sys_id.");
        return;
    }
    // The target holds its own copy of the sys_id and title, and the tab it was opened from or
    // `kFromLedger`.
    actions::IncidentTarget target{*sys_id, output::record_title(*record),
                                   from_sheet ? current_tab : actions::kFromLedger};
    overlay = overlay::ActionChooser{std::move(target), 0};
    // The chooser opens for a read-only profile too; only the status text differs here.
    if (read_only) {
        status = StatusMessage::info(
            fmt::format("Profile '{}' is read-only; incident actions are unavailable.", profile));
    } else {
        status = StatusMessage::info("Choose a guarded incident action.");
    }
}

}  // namespace korvane::tui::state
