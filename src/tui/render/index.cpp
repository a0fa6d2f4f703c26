#include "tui/render/index.hpp"

#include <fmt/format.h>

#include "output/display.hpp"
#include "tui/render/widgets.hpp"

namespace korvane::tui::render {

using kit::Line;

std::uint32_t column_weight(std::string_view column) {
    if (column == "sys_id") return 3;
    if (column == "description" || column == "short_description") return 4;
    return 2;
}

std::size_t shown_column_count(std::uint16_t width, std::size_t available) {
    std::size_t n = 6;
    if (width < 58) {
        n = 2;
    } else if (width < 82) {
        n = 3;
    } else if (width < 112) {
        n = 4;
    }
    return std::min(n, available);
}

std::vector<kit::TableRow> index_rows(const state::LedgerState& state,
                                      const std::vector<std::string>& columns, const Theme& theme) {
    std::vector<kit::TableRow> rows;
    for (std::size_t i : state.visible_indices()) {
        kit::TableRow row;
        for (const auto& column : columns) {
            row.cells.emplace_back(output::field_text(state.records[i], column), theme.text());
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void draw_record_index(state::LedgerState& s, kit::Buffer& buffer, const kit::Rect& area,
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
    if (visible == 0) {
        Line keys =
            s.has_more
                ? key_line(theme, {"s", " change or clear search   ", "n", " search next page"})
                : key_line(theme, {"s", " change or clear search   ", "/", " broaden query"});
        draw_centered_panel(buffer, area, bordered(theme.rule(), " LOCAL SEARCH "),
                            {Line("NO LOCAL MATCHES", theme.bright_bold()),
                             Line(fmt::format("No records on this loaded page contain '{}'.",
                                              output::terminal_safe(s.search.value_or(""))),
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
    table.rows = index_rows(s, columns, theme);
    const std::string title =
        s.search
            ? fmt::format(" RECORD INDEX  \u00b7  {} OF {} LOCAL MATCH{} ", visible,
                          s.records.size(), visible == 1 ? "" : "ES")
            : fmt::format(" RECORD INDEX  {}\u2013{} ", s.offset + 1, s.offset + s.records.size());
    table.block = bordered(theme.rule(), title);
    table.highlight_style = theme.highlight();
    table.highlight_symbol = "\u258C";
    table.render(area, buffer, s.table_view);
}

}  // namespace korvane::tui::render
