/*
 * Builds the styled lines of the record sheet and keeps the long part in one of the state's two
 * line caches. `sheet_content` makes a short head afresh on each call and points `body` at a
 * cache, which `cached` finds by its `Source` or refills through the given builder. The caches are
 * mutable members, so even a const state is written to here, and the lines behind `body` last only
 * until that cache is refilled. Data changed without `loaded_changed` would go on showing its old
 * lines.
 */
#include "tui/sheet_content.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "output/record_view.hpp"
#include "output/redaction.hpp"
#include "tui/tab_lines.hpp"
#include "tui/text_shape.hpp"

namespace korvane::tui::sheet {

using kit::Line;
using kit::Span;
using nlohmann::json;
using state::LedgerState;

std::vector<std::string> sheet_member_order(const json& record) {
    std::vector<std::string> names;
    if (!record.is_object()) return names;
    for (const auto& item : record.items()) names.push_back(item.key());
    // Member names are unique, so with the name as tie-break no two compare equal and the unstable
    // sort has just one possible result.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const auto ra = output::column_rank(a).first, rb = output::column_rank(b).first;
        if (ra != rb) return ra < rb;
        return a < b;
    });
    return names;
}

std::vector<Line> field_rows(const json& record, const Theme& theme) {
    std::vector<Line> lines;
    for (const auto& name : sheet_member_order(record)) {
        // The const `operator[]` must not be given a missing key; the names come from the record
        // itself, and a record that is not an object yields none.
        std::string value = output::is_sensitive_key(name) ? std::string(output::kRedacted)
                                                           : output::display_text(record[name]);
        // Spans put in one by one: from a braced list, a value (which can be huge) is copied.
        Line& line = lines.emplace_back();
        line.spans.emplace_back(output::column_header(name) + "  ", theme.accent_bold());
        line.spans.emplace_back(std::move(value), theme.text());
    }
    return lines;
}

namespace {

// The lines built from `source`, from whichever of the state's caches holds them (the preview and
// the sheet's Overview can show the same field rows: they are kept once), else built by `build`
// into `home`.
const state::LineCache& cached(const LedgerState& s, state::LineCache& home,
                               const state::LineCache::Source& source,
                               const std::function<std::vector<Line>()>& build) {
    // Both caches are searched whichever one is `home`; a hit in the other leaves `home`
    // untouched.
    for (const state::LineCache* cache : {&s.sheet_cache, &s.preview_cache}) {
        if (cache->source == source) return *cache;
    }
    // The count is carried over the reset, so 4 builds become 5 and not 1. The reset also drops
    // `wrapped`, whose row counts belong to the old lines.
    const std::uint64_t builds = home.builds;
    home = {};
    home.builds = builds + 1;
    home.source = source;
    home.lines = build();
    home.widths.reserve(home.lines.size());
    for (const auto& line : home.lines) home.widths.push_back(line.width());
    return home;
}

}  // namespace

// The record is one the state holds (or the empty one), so the revision and its address tell its
// content.
const state::LineCache& cached_field_rows(const LedgerState& s, const json& record,
                                          const Theme& theme) {
    return cached(s, s.sheet_cache, {state::kOverviewTab, theme.color(), s.revision, &record},
                  [&] { return field_rows(record, theme); });
}

const state::LineCache& cached_preview_rows(const LedgerState& s, const json& record,
                                            const Theme& theme) {
    // The key is made up as in `cached_field_rows`, so for the same record either cache can serve
    // both callers; only the one to fill differs.
    return cached(s, s.preview_cache, {state::kOverviewTab, theme.color(), s.revision, &record},
                  [&] { return field_rows(record, theme); });
}

SheetContent sheet_content(const LedgerState& s, std::uint8_t tab) {
    SheetContent content;
    if (tab != state::kOverviewTab) {
        // No record address is needed in this key: `reset_detail` raises the revision when the
        // selection moves, which sets one record's tab apart from the next one's.
        content.body = &cached(s, s.sheet_cache, {tab, s.color, s.revision, nullptr},
                               [&] { return tab_lines(s, tab); });
        return content;
    }
    const Theme theme(s.color);
    const bool complete = s.has_complete_record();
    std::string label = complete ? "ALL FIELDS" : "INDEX FIELDS";
    // Tested before `loading_record`, so a failure still held is what the head shows even while a
    // load is running.
    if (s.complete_failure) {
        content.head.emplace_back("COMPLETE RECORD UNAVAILABLE", theme.danger_bold());
        content.head.emplace_back(util::terminal_safe(*s.complete_failure), theme.text());
        content.head.push_back(key_line(
            theme,
            {"r", " retry the full record  \u00b7  Showing the ledger's index projection."}));
        content.head.emplace_back("");
        label = "INDEX FIELDS ONLY";
    } else if (s.loading_record) {
        content.head.emplace_back("Reading all incident fields from Korvane\u2026", theme.muted());
        content.head.emplace_back("");
        label = "INDEX FIELDS";
    }
    const json* shown = s.shown_record();
    // Static because the cache key holds the record's address, which must stay valid and the same
    // from call to call.
    static const json kEmpty = json::object();
    const json& record = shown != nullptr ? *shown : kEmpty;
    // JSON's `size()` is 1 for a plain string or number, so without the object test such a record
    // would be announced as having 1 field and show none.
    const std::size_t n = record.is_object() ? record.size() : 0;
    content.head.push_back(Line({Span(label, theme.key()),
                                 Span(fmt::format("  \u00b7  {} fields  \u00b7  scroll {}  \u00b7  "
                                                  "Tab changes view",
                                                  n, s.sheet_scroll),
                                      theme.muted())}));
    content.head.emplace_back("");
    content.body = &cached_field_rows(s, record, theme);
    return content;
}

std::vector<Line> record_sheet_lines(const LedgerState& s) {
    SheetContent content = sheet_content(s, state::kOverviewTab);
    std::vector<Line> lines = std::move(content.head);
    // The head is local and can be moved from, but the body is copied because the cache goes on
    // owning its lines.
    lines.insert(lines.end(), content.body->lines.begin(), content.body->lines.end());
    return lines;
}

std::vector<std::size_t> detail_line_widths(const LedgerState& s) {
    SheetContent content = sheet_content(s, s.current_tab);
    std::vector<std::size_t> widths;
    for (const auto& line : content.head) widths.push_back(line.width());
    widths.insert(widths.end(), content.body->widths.begin(), content.body->widths.end());
    return widths;
}

}  // namespace korvane::tui::sheet
