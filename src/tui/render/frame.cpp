/*
 * Paints a complete frame from the LedgerState. The background comes first, then the header, body
 * and footer in the bands worked out by frame_rows, and last the current overlay, which covers
 * what lies under it. The body shows a loading panel, a failure panel or the record index, with
 * the record sheet beside the index when there is room. A terminal below the minimum size gets
 * only a notice. The state is passed as mutable because drawing can write to it, as the review
 * does with its scroll limits.
 */
#include "tui/render/frame.hpp"

#include <fmt/format.h>

#include <array>
#include <string>

#include "tui/kit/layout.hpp"
#include "tui/render/dialogs.hpp"
#include "tui/render/index.hpp"
#include "tui/render/sheet.hpp"
#include "tui/render/widgets.hpp"
#include "tui/text_shape.hpp"

namespace korvane::tui::render {

using kit::Line;
using kit::Rect;
using kit::Span;
using state::LedgerState;

namespace {

void draw_size_notice(kit::Buffer& buffer, const Rect& area, const Theme& theme) {
    std::vector<Line> lines = {
        Line("THE LEDGER NEEDS MORE ROOM", theme.bright_bold()),
        Line("Resize to at least 50 columns \u00d7 12 rows.", theme.muted()),
        Line({theme.key_span("q"), theme.muted_span(" or Ctrl-C to quit")}),
    };
    kit::Block none;
    none.borders = kit::kNoBorders;
    draw_centered_panel(buffer, area, none, std::move(lines), true);
}

void draw_header(kit::Buffer& buffer, const Rect& area, const LedgerState& s, const Theme& theme) {
    kit::Block block;
    block.borders = kit::kBottomBorder;
    block.border_style = theme.rule();
    block.render(area, buffer);
    const Rect inner = block.inner(area);
    Line brand({Span(" KORVANE ", theme.on(palette::kInk, palette::kAccent).with(kit::kBold)),
                Span(" OPERATIONS LEDGER", theme.bright_bold())});
    brand.render(inner.row(0), buffer);
    // Pages count from 1: offset 50 with a page size of 25 gives 50 / 25 + 1 = 3. The lower bound
    // of 1 prevents a division by zero.
    const std::uint64_t page = s.offset / std::max<std::uint64_t>(s.page_size, 1) + 1;
    const std::string ro = s.read_only ? "  \u00b7  READ ONLY" : "";
    std::string second;
    // The instance label is shown only from 80 columns on; narrower headers keep the profile,
    // table and page.
    if (area.width >= 80) {
        second =
            fmt::format("{}  \u00b7  {}  /  {}  \u00b7  page {}{}", util::terminal_safe(s.profile),
                        util::terminal_safe(s.instance_label), s.table, page, ro);
    } else {
        second = fmt::format("{}  /  {}  \u00b7  page {}{}", util::terminal_safe(s.profile),
                             s.table, page, ro);
    }
    Line(second, theme.muted()).render(inner.row(1), buffer);
}

// Builds the key list by width, with steps at 80 and 112 columns; help and quit are on it at any
// width. A session that needs a sign-in replaces the usual list, since moving and inspecting are
// not the next step then.
Line footer_keys(const LedgerState& s, const Theme& theme, std::uint16_t width) {
    if (s.session_needs_sign_in()) {
        return key_line(
            theme, {"enter / a", " authenticate  ", "r", " retry  ", "?", " help  ", "q", " quit"});
    }
    Line line = key_line(theme, {"\u2191\u2193", " move  ", "enter", " inspect  "});
    auto add = [&](const Line& more) {
        line.spans.insert(line.spans.end(), more.spans.begin(), more.spans.end());
    };
    // The actions key is offered only when an incident is selected, as the actions need a target.
    if (s.is_incident_table() && s.selected_record() != nullptr) {
        add(key_line(theme, {"a", " actions  "}));
    }
    // Under 80 columns the incident table gives up the search key, which leaves room for the
    // actions key; other tables keep it.
    const bool narrow_incident = width < 80 && s.is_incident_table();
    if (!narrow_incident) {
        add(key_line(theme, {"s", " search  "}));
        if (width >= 80) {
            add(key_line(theme, {"/", " query  ", "t", " table  "}));
            if (width >= 112) {
                // A paging key that would do nothing is drawn dimmed.
                auto paging_key = [&](const char* k, bool live) {
                    return Span(k, live ? theme.key() : theme.muted());
                };
                // The labels follow the same conditions as the dimming: at offset 0 "p" reads
                // "start", and without a further page "n" reads "end".
                line.spans.push_back(paging_key("p", s.offset > 0));
                line.spans.push_back(theme.muted_span(s.offset == 0 ? " start  " : " prev  "));
                line.spans.push_back(paging_key("n", s.has_more));
                line.spans.push_back(theme.muted_span(s.has_more ? " next  " : " end  "));
            } else {
                add(key_line(theme, {"p/n", " page  "}));
            }
        }
    }
    add(key_line(theme, {"?", " help  ", "q", " quit"}));
    return line;
}

void draw_footer(kit::Buffer& buffer, const Rect& area, const LedgerState& s, const Theme& theme) {
    kit::Block block;
    block.borders = kit::kTopBorder;
    block.border_style = theme.rule();
    block.render(area, buffer);
    const Rect inner = block.inner(area);
    // Status and query are each cut to half the width, but to no less than 20 columns. At 100
    // columns both get 50; under 90 the query is left out and the status keeps the same limit.
    const std::size_t limit = std::max<std::size_t>(area.width / 2, 20);
    const std::string status = tui::truncate_end(s.status.text, limit);
    const std::string query = s.query ? util::terminal_safe(*s.query) : "all records";
    std::string query_text = s.search ? fmt::format("SEARCH  {}  \u00b7  QUERY  {}",
                                                    util::terminal_safe(*s.search), query)
                                      : fmt::format("QUERY  {}", query);
    query_text = tui::truncate_end(query_text, limit);
    Line first;
    if (area.width >= 90) {
        first.spans.emplace_back(fmt::format(" {} ", status), status_style(s.status, theme));
        first.spans.emplace_back("  " + query_text, theme.muted());
    } else {
        first.spans.emplace_back(" " + status, status_style(s.status, theme));
    }
    first.render(inner.row(0), buffer);
    footer_keys(s, theme, area.width).render(inner.row(1), buffer);
}

// Loading is tested before failure, so a retry shows the reading panel and not the error of the
// previous attempt.
void draw_body(kit::Buffer& buffer, const Rect& body, LedgerState& s, const Theme& theme) {
    if (s.loading) {
        std::vector<Line> lines = {
            Line("INDEXING RECORDS", theme.bright_bold()),
            Line(fmt::format("Reading {} from {}", s.table, util::terminal_safe(s.instance_label)),
                 theme.muted())};
        draw_centered_panel(buffer, body.inner({2, 2}), bordered(theme.rule()), std::move(lines),
                            false);
        return;
    }
    if (s.load_failed) {
        // A body under 12 rows gets the smaller inset, which leaves the panel more room for its
        // lines.
        const Rect panel = body.height >= 12 ? body.inner({2, 2}) : body.inner({1, 0});
        std::vector<Line> lines;
        kit::Block block;
        // Both panels print the status text, where reload_ledger has put the error and its hint;
        // only the heading, border and keys differ.
        if (s.session_rejected) {
            block = bordered(theme.accent(), " SIGN-IN REQUIRED ");
            lines = {Line("YOUR KORVANE SESSION NEEDS ATTENTION", theme.bright_bold()),
                     Line(s.status.text, theme.text()), Line(""),
                     key_line(theme, {"enter / a", "  start secure sign-in   ", "r", "  retry   ",
                                      "q", "  quit"})};
        } else {
            block = bordered(theme.danger_bold(), " LOAD FAILED ");
            lines = {
                Line("COULD NOT LOAD THE LEDGER", theme.danger_bold()),
                Line(s.status.text, theme.text()),
                key_line(theme, {"r", " retry   ", "/", " change query   ", "t", " change table"})};
        }
        draw_centered_panel(buffer, panel, block, std::move(lines), true);
        return;
    }
    // From 104 columns the index and the sheet stand side by side, about 64 and 40 columns wide at
    // that width. Below it the index takes the whole body and the sheet appears only as an
    // overlay.
    if (body.width >= 104) {
        const std::array constraints = {kit::Constraint::percentage(62),
                                        kit::Constraint::percentage(38)};
        const auto parts = kit::split(body, kit::Direction::Horizontal, constraints);
        draw_record_index(s, buffer, parts[0], theme);
        draw_record_sheet(s, buffer, parts[1], theme, false);
        return;
    }
    draw_record_index(s, buffer, body, theme);
}

// Works on the whole frame area, not on the body, so an overlay may also cover the header and
// footer. The final `true` given to draw_record_sheet marks this use; the sheet beside the index
// passes `false`.
void draw_overlay(LedgerState& s, kit::Frame& frame, const Theme& theme) {
    kit::Buffer& buffer = frame.buffer();
    const Rect area = frame.area();
    // The chain has no closing else: an overlay type without a branch here compiles and draws
    // nothing, so a new one needs its own branch.
    std::visit(
        [&](auto& current) {
            using T = std::decay_t<decltype(current)>;
            if constexpr (std::is_same_v<T, state::overlay::Ledger>) {
                return;
            } else if constexpr (std::is_same_v<T, state::overlay::Sheet>) {
                draw_record_sheet(s, buffer, area, theme, true);
            } else if constexpr (std::is_same_v<T, state::overlay::Help>) {
                draw_help(s, buffer, area, theme);
            } else if constexpr (std::is_same_v<T, state::overlay::TablePrompt>) {
                draw_prompt_dialog(frame, theme, "GO TO TABLE", "Table name", current.text);
            } else if constexpr (std::is_same_v<T, state::overlay::QueryPrompt>) {
                draw_prompt_dialog(frame, theme, "QUERY KORVANE",
                                   "Korvane encoded query; blank clears", current.text);
            } else if constexpr (std::is_same_v<T, state::overlay::SearchPrompt>) {
                draw_prompt_dialog(frame, theme, "SEARCH THIS PAGE",
                                   "Matches loaded display values; blank clears", current.text);
            } else if constexpr (std::is_same_v<T, state::overlay::ActionChooser>) {
                // A frame is painted from scratch, so a dialog opened from the sheet has the sheet
                // drawn again first; otherwise the ledger would show around it. The form and the
                // review do the same.
                if (current.target.from_sheet()) draw_record_sheet(s, buffer, area, theme, true);
                draw_action_chooser(s, current, buffer, area, theme);
            } else if constexpr (std::is_same_v<T, state::overlay::ActionForm>) {
                if (current.form.target.from_sheet()) {
                    draw_record_sheet(s, buffer, area, theme, true);
                }
                draw_action_form(s, current.form, frame, theme);
            } else if constexpr (std::is_same_v<T, state::overlay::Review>) {
                if (current.review.target.from_sheet()) {
                    draw_record_sheet(s, buffer, area, theme, true);
                }
                draw_review(s, current.review, buffer, area, theme);
            }
        },
        s.overlay);
}

}  // namespace

// The tall minimums add up to 3 + 8 + 3 = 14 rows, the height at which they start to apply, and
// the short ones to 3 + 7 + 2 = 12. Changing one of these numbers means checking the threshold
// too.
FrameRows frame_rows(const Rect& area) {
    const bool tall = area.height >= 14;
    const std::array constraints = {kit::Constraint::length(3), kit::Constraint::min(tall ? 8 : 7),
                                    kit::Constraint::length(tall ? 3 : 2)};
    const auto rows = kit::split(area, kit::Direction::Vertical, constraints);
    return {rows[0], rows[1], rows[2]};
}

void draw(LedgerState& s, kit::Frame& frame) {
    const Theme theme(s.color);
    kit::Buffer& buffer = frame.buffer();
    const Rect area = frame.area();
    // Comes before the size check so that the notice also stands on the theme's background.
    buffer.set_style(area, theme.fill());
    // Returns before frame_rows is called, so the bands are not laid out in a space too small for
    // them, and no overlay is drawn over the notice.
    if (area.width < kMinWidth || area.height < kMinHeight) {
        draw_size_notice(buffer, area, theme);
        return;
    }
    const FrameRows rows = frame_rows(area);
    draw_header(buffer, rows.header, s, theme);
    draw_body(buffer, rows.body, s, theme);
    draw_footer(buffer, rows.footer, s, theme);
    draw_overlay(s, frame, theme);
}

}  // namespace korvane::tui::render
