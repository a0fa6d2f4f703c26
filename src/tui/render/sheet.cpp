/*
 * Draws the selected record as a preview, a popup or the tabbed incident workspace.
 * draw_record_sheet settles the target rectangle, then chooses the layout from the table, the
 * popup flag and whether the complete record is loaded. The layouts with a record end in
 * draw_sheet_content, which wraps a short head built for the frame followed by a cached body,
 * starting at the state's scroll row. A popup also stores its usable size in the state, while a
 * preview leaves the stored size alone.
 */
#include "tui/render/sheet.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "output/record_view.hpp"
#include "tui/kit/block.hpp"
#include "tui/kit/paragraph.hpp"
#include "tui/render/frame.hpp"
#include "tui/render/widgets.hpp"
#include "tui/sheet_content.hpp"
#include "tui/tab_lines.hpp"

namespace korvane::tui::render {

using kit::Line;
using kit::Rect;
using kit::Span;
using nlohmann::json;
using state::LedgerState;

namespace {

// The content word-wrapped into `area` from row `scroll` on: the head, then the cached body,
// which is drawn where it is kept.
void draw_sheet_content(kit::Buffer& buffer, const Rect& area, const sheet::SheetContent& content,
                        std::uint16_t scroll) {
    if (area.empty()) return;
    auto rows_of = [&](const Line& line) { return kit::wrapped_row_count(line, area.width); };
    // The row counts are stored in the cache itself, beside the lines they measure, although the
    // content hands it over as const. Entry i of a width's counts belongs to lines[i], so the
    // counts hold only while those lines stay as they are.
    state::LineCache& body = const_cast<state::LineCache&>(*content.body);
    // The preview and the popup draw the same content at two widths.
    std::vector<std::size_t>* wrapped = nullptr;
    for (auto& [width, counts] : body.wrapped) {
        if (width == area.width) wrapped = &counts;
    }
    if (wrapped == nullptr) {
        // Two widths are kept at most; the one added first makes way for a third. The pointer is
        // taken after emplace_back, which may move the entries.
        if (body.wrapped.size() >= 2) body.wrapped.erase(body.wrapped.begin());
        body.wrapped.emplace_back(area.width, std::vector<std::size_t>{});
        wrapped = &body.wrapped.back().second;
        for (const auto& line : body.lines) wrapped->push_back(rows_of(line));
    }
    // Whole lines above the scroll are passed over by their row counts; only the lines that
    // reach the area are laid out.
    std::size_t skip = scroll;
    // Drawn where they are kept: a line can be huge.
    std::vector<const Line*> shown;
    std::size_t rows = 0;
    // Returns false once the area is full. With scroll 5, height 3 and lines of 2, 2 and 4 rows,
    // `skip` falls to 3, then 1; the third line is kept with 4 rows, and the next call stops
    // because 4 >= 1 + 3. The `skip` in the limit makes up for the rows of the first kept line
    // that are scrolled off.
    const auto take = [&](const Line& line, std::size_t line_rows) {
        if (rows >= skip + area.height) return false;
        if (shown.empty() && skip >= line_rows) {
            skip -= line_rows;
            return true;
        }
        shown.push_back(&line);
        rows += line_rows;
        return true;
    };
    bool more = true;
    for (const auto& line : content.head) {
        if (!(more = take(line, rows_of(line)))) break;
    }
    for (std::size_t i = 0; more && i < body.lines.size(); ++i) {
        more = take(body.lines[i], (*wrapped)[i]);
    }
    kit::Paragraph p;
    p.overflow = kit::Overflow::Wrap;
    // What is left of `skip` is the part of the first kept line above the area. It only ever
    // shrinks from `scroll`, so the cast loses nothing.
    p.scroll = static_cast<std::uint16_t>(skip);
    p.render(area, buffer, shown);
}

// The overview counts the top-level fields of the complete record, and has no count until that is
// loaded as an object. The last tab, SLAs, falls to the default case.
std::optional<std::string> tab_count_text(const LedgerState& s, std::uint8_t tab) {
    switch (tab) {
        case state::kOverviewTab:
            if (s.has_complete_record() && s.complete_record->is_object()) {
                return std::to_string(s.complete_record->size());
            }
            return std::nullopt;
        case state::kActivityTab:
            return sheet::loaded_count_text(s.activity);
        case state::kFilesTab:
            return sheet::loaded_count_text(s.attachments);
        default:
            return sheet::loaded_count_text(s.slas);
    }
}

}  // namespace

// Narrow bars lose the counts below 78 columns and the long ATTACHMENTS label below 72. The labels
// must stay in the order of the tab numbers, which start at 0 but are shown from 1.
Line incident_tab_titles(const LedgerState& s, std::uint16_t width, const Theme& theme) {
    Line line;
    const char* labels[] = {"OVERVIEW", "ACTIVITY", width < 72 ? "FILES" : "ATTACHMENTS", "SLAs"};
    for (std::uint8_t tab = 0; tab < 4; ++tab) {
        const bool current = tab == s.current_tab;
        std::string count;
        if (width >= 78) {
            // The count brings its own leading space, so a tab without one has no gap: "1 OVERVIEW
            // 42 " against "1 OVERVIEW ".
            if (auto c = tab_count_text(s, tab)) count = " " + *c;
        }
        std::string text =
            fmt::format("{}{} {}{} ", current ? "\u258C" : " ", tab + 1, labels[tab], count);
        line.spans.emplace_back(
            std::move(text), current ? theme.accent_bold().with(kit::kUnderline) : theme.muted());
        line.spans.emplace_back(" ");
    }
    return line;
}

namespace {

void draw_workspace(LedgerState& s, kit::Buffer& buffer, const Rect& area, const Theme& theme,
                    const json& record) {
    kit::Block block = bordered(
        theme.accent(), fmt::format(" INCIDENT WORKSPACE  {}  \u00b7  A ACTIONS  \u00b7  ESC BACK ",
                                    output::record_title(record)));
    block.style = theme.fill();
    block.render(area, buffer);
    const Rect inner = block.inner(area);
    if (inner.empty()) return;
    // Leaves the content at least one row: an inner height of 10 gives the tabs 3 rows, 3 gives
    // them 2, and 1 gives them none.
    const std::uint16_t tab_rows =
        std::min<std::uint16_t>(3, inner.height > 1 ? inner.height - 1 : 0);
    const Rect tabs{inner.x, inner.y, inner.width, tab_rows};
    kit::Block rule;
    rule.borders = kit::kBottomBorder;
    rule.border_style = theme.rule();
    rule.render(tabs, buffer);
    Line(output::record_title(record), theme.accent_bold()).render(tabs.row(0), buffer);
    incident_tab_titles(s, inner.width, theme).render(tabs.row(1), buffer);
    const Rect content{inner.x, static_cast<std::uint16_t>(inner.y + tab_rows), inner.width,
                       static_cast<std::uint16_t>(inner.height - tab_rows)};
    draw_sheet_content(buffer, content.inner({1, 0}), sheet::sheet_content(s, s.current_tab),
                       s.sheet_scroll);
}

// Needs a selected record; draw_record_sheet returns earlier when there is none. The title comes
// from the selected record, the field count and rows from shown_record.
void draw_field_list(LedgerState& s, kit::Buffer& buffer, const Rect& area, const Theme& theme,
                     bool popup) {
    const json& record = *s.shown_record();
    const std::string title = output::record_title(*s.selected_record());
    kit::Block block =
        popup ? bordered(theme.accent(), fmt::format(" RECORD SHEET  {}  \u00b7  ESC BACK ", title))
              : bordered(theme.rule(),
                         fmt::format(" INDEX PREVIEW  {}  \u00b7  ENTER FOR ALL FIELDS ", title));
    block.render(area, buffer);
    std::vector<Line> lines;
    lines.emplace_back(title, theme.accent_bold());
    lines.emplace_back("");
    if (s.loading_record) {
        lines.emplace_back("Reading all fields from Korvane\u2026", theme.muted());
        lines.emplace_back("");
    }
    const std::size_t n = record.is_object() ? record.size() : 0;
    // This line holds the current scroll position, so it belongs to the head rebuilt for each
    // frame and not to the cached rows. It scrolls away with the fields.
    lines.push_back(
        Line({Span("ALL FIELDS", theme.key()),
              Span(fmt::format("  \u00b7  {} fields  \u00b7  scroll {}  \u00b7  j/k or PgUp/PgDn  "
                               "\u00b7  g/G edges",
                               n, s.sheet_scroll),
                   theme.muted())}));
    lines.emplace_back("");
    draw_sheet_content(buffer, block.inner(area),
                       {std::move(lines), &sheet::cached_field_rows(s, record, theme)},
                       s.sheet_scroll);
}

}  // namespace

void draw_record_sheet(LedgerState& s, kit::Buffer& buffer, const Rect& area, const Theme& theme,
                       bool popup) {
    Rect target = area;
    if (popup) {
        target =
            centered_rect(std::min<std::uint16_t>(kit::saturating_sub(area.width, 4), 112),
                          std::min<std::uint16_t>(kit::saturating_sub(area.height, 4), 38), area);
        buffer.reset(target);
        const bool incident = s.is_incident_table();
        // These margins must match what the layouts use up. The workspace spends 2 columns on
        // borders and 2 on side padding, and 2 rows on borders and 3 on tabs; the field list
        // spends only its borders. A 120 × 40 frame gives a 112 × 36 popup, so an incident gets
        // 108 × 31.
        s.sheet_width =
            std::max<std::uint16_t>(kit::saturating_sub(target.width, incident ? 4 : 2), 1);
        s.sheet_height =
            std::max<std::uint16_t>(kit::saturating_sub(target.height, incident ? 5 : 2), 1);
    }
    const json* selected = s.selected_record();
    if (selected == nullptr) {
        draw_centered_panel(buffer, target, bordered(theme.rule(), " RECORD SHEET "),
                            {Line("Select a record to inspect its fields.", theme.muted())}, true);
        return;
    }
    // An incident popup opens as the workspace even before its complete record is loaded, while
    // the preview waits for it. Other tables fall through to the preview rows or the field list.
    if (s.is_incident_table() && (popup || s.has_complete_record())) {
        draw_workspace(s, buffer, target, theme, *selected);
        return;
    }
    if (!popup && !s.has_complete_record()) {
        kit::Block block =
            bordered(theme.rule(), fmt::format(" INDEX PREVIEW  {}  \u00b7  ENTER FOR ALL FIELDS ",
                                               output::record_title(*selected)));
        block.render(target, buffer);
        draw_sheet_content(buffer, block.inner(target),
                           {{}, &sheet::cached_preview_rows(s, *selected, theme)}, s.sheet_scroll);
        return;
    }
    draw_field_list(s, buffer, target, theme, popup);
}

}  // namespace korvane::tui::render
