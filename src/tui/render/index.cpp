/*
 * Draws the loaded records as a scrolling table, or a centred message when there are none or the
 * local search matches none. draw_record_index first decides whether the cells kept in the state
 * can be pasted back. If not, draw_index picks the columns, settles the window of rows around the
 * selection and has index_rows build text for just that window. The scroll offset and the kept
 * cells live in the LedgerState, so one frame's drawing feeds the next.
 */
#include "tui/render/index.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "output/cell_text.hpp"
#include "output/record_view.hpp"
#include "output/redaction.hpp"
#include "tui/render/widgets.hpp"
#include "tui/text_shape.hpp"

namespace korvane::tui::render {

using kit::Line;

namespace {

// Weights are shares of the table's width, not character counts: sys_id, number and
// short_description weigh 3 + 2 + 4 = 9, so they get 3/9, 2/9 and 4/9.
std::uint32_t column_weight(std::string_view column) {
    if (column == "sys_id") return 3;
    if (column == "description" || column == "short_description") return 4;
    return 2;
}

}  // namespace

std::size_t shown_column_count(std::uint16_t width, std::size_t available) {
    std::size_t n = 6;
    if (width < 58) {
        n = 2;
    } else if (width < 82) {
        n = 3;
    } else if (width < 112) {
        n = 4;
    }
    // draw_index copies this many entries from the front of index_columns, so the cap keeps it
    // inside the vector: width 100 asks for 4 columns, but 3 available give 3.
    return std::min(n, available);
}

namespace {

// `first` and `count` refer to positions in the visible list, which visible_indices maps to places
// in `records`. Near the end of the list fewer than `count` rows come back.
std::vector<kit::TableRow> index_rows(const state::LedgerState& state,
                                      const std::vector<std::string>& columns, const Theme& theme,
                                      std::size_t first, std::size_t count) {
    std::vector<kit::TableRow> rows;
    std::vector<bool> secret;
    for (const auto& column : columns) secret.push_back(output::is_sensitive_key(column));
    const auto visible = state.visible_indices();
    for (std::size_t at = first; at < visible.size() && rows.size() < count; ++at) {
        const auto& record = state.records[visible[at]];
        kit::TableRow row;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            std::string text;
            auto it = record.is_object() ? record.find(columns[c]) : record.end();
            // Absence is tested before secrecy: a record that lacks a sensitive field shows the
            // empty mark, and one that has it shows the redaction mark whatever the value.
            if (!record.is_object() || it == record.end()) {
                text = output::kEmptyValue;
            } else if (secret[c]) {
                text = output::kRedacted;
            } else {
                text = output::display_text(*it);
            }
            row.cells.emplace_back(std::move(text), theme.text());
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void draw_index(state::LedgerState& s, kit::Buffer& buffer, const kit::Rect& area,
                const Theme& theme) {
    if (s.records.empty()) {
        draw_centered_panel(buffer, area, bordered(theme.rule(), " RECORD INDEX "),
                            {Line("THE LEDGER IS EMPTY", theme.bright_bold()),
                             Line("No records match the current table and query.", theme.muted()),
                             key_line(theme, {"/", " adjust query   ", "t", " change table"})},
                            true);
        return;
    }
    const std::size_t visible = s.visible_count();
    // Returning here keeps `visible` at 1 or more below, where `visible - 1` would otherwise wrap
    // round.
    if (visible == 0) {
        Line keys =
            s.has_more
                ? key_line(theme, {"s", " change or clear search   ", "n", " search next page"})
                : key_line(theme, {"s", " change or clear search   ", "/", " broaden query"});
        draw_centered_panel(buffer, area, bordered(theme.rule(), " LOCAL SEARCH "),
                            {Line("NO LOCAL MATCHES", theme.bright_bold()),
                             Line(fmt::format("No records on this loaded page contain '{}'.",
                                              util::terminal_safe(s.search.value_or(""))),
                                  theme.muted()),
                             std::move(keys)},
                            true);
        return;
    }

    const std::size_t count = shown_column_count(area.width, s.index_columns.size());
    const std::vector<std::string> columns(s.index_columns.begin(),
                                           s.index_columns.begin() + static_cast<long>(count));
    std::uint32_t total = 0;
    for (const auto& c : columns) total += column_weight(c);
    total = std::max<std::uint32_t>(total, 1);

    kit::Table table;
    kit::TableRow header;
    for (const auto& c : columns) header.cells.emplace_back(output::column_header(c));
    header.style = theme.on(palette::kHeading, palette::kHeadingBg).with(kit::kBold);
    table.header = std::move(header);
    for (const auto& c : columns) {
        table.widths.push_back(kit::Constraint::ratio(column_weight(c), total));
    }
    // The range counts from 1: offset 50 with 25 loaded records reads 51–75. With a search the
    // title counts the matches among the loaded records instead.
    const std::string title =
        s.search
            ? fmt::format(" RECORD INDEX  \u00b7  {} OF {} LOCAL MATCH{} ", visible,
                          s.records.size(), visible == 1 ? "" : "ES")
            : fmt::format(" RECORD INDEX  {}\u2013{} ", s.offset + 1, s.offset + s.records.size());
    table.block = bordered(theme.rule(), title);
    table.highlight_style = theme.highlight();
    table.highlight_symbol = "\u258C";

    // Only the rows on screen are built: the window the table would scroll to, worked out the
    // same way (the selection kept in view), so a long page costs no more than a short one.
    const kit::Rect inner = table.block->inner(area);
    // The header takes one row inside the border, so 10 inner rows leave 9 for records.
    const std::size_t shown = inner.height > 1 ? inner.height - 1u : 0u;
    std::size_t first = std::min(s.table_view.offset, visible - 1);
    std::optional<std::size_t> selected;
    if (s.table_view.selected) selected = std::min(*s.table_view.selected, visible - 1);
    // Moves the window just far enough: with 9 rows shown from 0 and row 12 selected, `first`
    // becomes 12 + 1 - 9 = 4 and rows 4 to 12 are drawn. With no room for records the offset stays
    // put.
    if (selected && shown > 0) {
        if (*selected < first) first = *selected;
        if (*selected >= first + shown) first = *selected + 1 - shown;
    }
    table.rows = index_rows(s, columns, theme, first, std::max<std::size_t>(shown, 1));
    kit::TableState window;
    // The table receives only the window's rows, so the highlight is counted from `first`: row 12
    // in a window from 4 is row 8. The comparison stops the unsigned subtraction from wrapping
    // when no records fit and the selection lies above the window.
    if (selected && *selected >= first) window.selected = *selected - first;
    table.render(area, buffer, window);
    s.table_view.offset = first;
}

// Everything the index's cells depend on. The area is blank in the fill when the index is
// drawn, so the colour decision stands for what lies under it.
state::IndexCells::Source index_source(const state::LedgerState& s, const kit::Rect& area,
                                       const Theme& theme) {
    return {s.revision, s.search, s.offset, s.has_more, s.table_view, area, theme.color()};
}

}  // namespace

void draw_record_index(state::LedgerState& s, kit::Buffer& buffer, const kit::Rect& area,
                       const Theme& theme) {
    state::IndexCells& memory = s.index_cells;
    // A new source is only drawn; the next frame with the same source draws again and copies the
    // cells; later ones paste them. An index that changes from frame to frame, as while scrolling,
    // never pays for the copy.
    const bool same = memory.source == index_source(s, area, theme);
    if (same && memory.kept) {
        buffer.paste(memory.cells);
        return;
    }
    draw_index(s, buffer, area, theme);
    // Taken after drawing, which moved the scroll offset to keep the selection in view.
    memory.source = index_source(s, area, theme);
    memory.kept = same;
    if (same) {
        if (memory.cells.area() != area) memory.cells = kit::Buffer(area);
        memory.cells.paste(buffer);
    }
}

}  // namespace korvane::tui::render
