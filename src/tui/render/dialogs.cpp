/*
 * Draws the popups on top of a frame that is already painted. Each function sizes a centred box,
 * lets draw_popup paint it and return the inner area, and then writes rows into that area from the
 * top. Rows that do not fit are dropped, so a small terminal loses lines and nothing is drawn
 * below the box. The chooser and the form switch to a shorter layout when the inner height is
 * small. The prompt and the form also place the frame's cursor, and the review writes its scroll
 * limits back into the state.
 */
#include "tui/render/dialogs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "tui/kit/grapheme.hpp"
#include "tui/kit/layout.hpp"
#include "tui/kit/paragraph.hpp"
#include "tui/render/frame.hpp"
#include "tui/render/widgets.hpp"
#include "tui/text_shape.hpp"
#include "util/text.hpp"

namespace korvane::tui::render {

using kit::Line;
using kit::Rect;
using kit::Span;

namespace {

// Draws a wrapped text from row `y` of `inner`, at most `max_rows` rows; returns the rows used.
std::uint16_t draw_wrapped_rows(kit::Buffer& buffer, const Rect& inner, std::uint16_t y, Line line,
                                std::size_t max_rows) {
    kit::Paragraph p;
    p.lines = {std::move(line)};
    p.overflow = kit::Overflow::Wrap;
    // The width is raised to at least 1 so that a popup without columns still gives a row count.
    const std::size_t rows =
        std::min(p.row_count(std::max<std::uint16_t>(inner.width, 1)), max_rows);
    // Leaves before `inner.height - y` can go negative and turn into a huge unsigned height. The
    // result is the rows the text needs, not those drawn: two rows starting at row 9 of a height
    // of 10 draw one and return 2, so the caller's row count moves on the same way.
    if (y >= inner.height) return static_cast<std::uint16_t>(rows);
    const auto height = static_cast<std::uint16_t>(std::min<std::size_t>(rows, inner.height - y));
    p.render(Rect{inner.x, static_cast<std::uint16_t>(inner.y + y), inner.width, height}, buffer);
    return static_cast<std::uint16_t>(rows);
}

// Ignores a row below the area, which lets callers keep advancing `y` without checking the height
// themselves.
void put_line(kit::Buffer& buffer, const Rect& inner, std::uint16_t y, const Line& line) {
    if (y < inner.height) line.render(inner.row(y), buffer);
}

struct HelpRow {
    const char* key;
    const char* text;
};
// The array size has to match the number of entries: a spare slot would hold null pointers, and
// draw_help makes strings of them.
constexpr std::array<HelpRow, 16> kHelpRows = {{
    {"\u2191 / k, \u2193 / j", "Move through records"},
    {"enter / \u2192", "Unfold the selected record sheet"},
    {"a", "Open guarded actions for the selected incident"},
    {"tab / shift-tab", "Move through incident detail views"},
    {"1 / 2 / 3 / 4", "Open Overview, Activity, Files, or SLAs"},
    {"t", "Browse another table"},
    {"s", "Search display values on the loaded page"},
    {"/", "Set or clear an encoded query"},
    {"n / p", "Load the next or previous page"},
    {"r", "Reload the current page or incident view"},
    {"enter / a", "Sign in when the current session needs attention"},
    {"j/k, PgUp/PgDn", "Scroll inside a complete record sheet"},
    {"o", "Open the selected record in Korvane"},
    {"g / G", "Jump to first or last record"},
    {"esc", "Close the current sheet or prompt"},
    {"q / Ctrl-C", "Return to the shell"},
}};

// Paired by index with actions::kind_at in draw_action_chooser, so the order here must follow the
// order of the kinds there.
constexpr std::array<const char*, 3> kChooserDescriptions = {
    "Append operator context to the activity stream",
    "Set an assignee, assignment group, or both",
    "Map the configured state and resolution code atomically",
};

// A key name padded with spaces to `width` characters.
std::string pad_right(std::string_view text, std::size_t width) {
    // Counts characters, not bytes, because the arrows take three bytes each in UTF-8. The first
    // help key has 12 characters in 16 bytes: it gets 4 spaces, where a byte count would add none.
    // Text already at or over the width is returned unchanged.
    std::string out(text);
    for (std::size_t n = util::char_count(text); n < width; ++n) out.push_back(' ');
    return out;
}

// A value as the review shows it: each of its lines (split at line feeds) word-wrapped to `width`
// columns, every row indented by two spaces.
void add_value_rows(std::vector<Line>& lines, std::string_view value, std::uint16_t width,
                    const kit::Style& style) {
    // Takes one segment per pass and stops at the one with no line feed after it. "a\n\nb" gives
    // "a", an empty segment and "b"; a value ending in a line feed gives an empty last segment.
    while (true) {
        const std::size_t end = value.find('\n');
        for (Line& row :
             kit::wrapped_lines(Line(std::string(value.substr(0, end)), style), width)) {
            // The indent is added after wrapping, so a finished row can be two columns wider than
            // `width`; the caller has to leave that room.
            row.spans.insert(row.spans.begin(), Span("  ", style));
            lines.push_back(std::move(row));
        }
        if (end == std::string_view::npos) return;
        value.remove_prefix(end + 1);
    }
}

}  // namespace

void draw_help(const state::LedgerState& s, kit::Buffer& buffer, const Rect& area,
               const Theme& theme) {
    // The content needs 20 rows: the heading, a blank, 16 keys, a blank and the closing line. With
    // a lower inner area the closing line is the first to go, so a new key row calls for a taller
    // popup.
    const Rect popup = centered_rect(66, 22, area);
    const Rect inner =
        draw_popup(buffer, popup, theme, " KEYBOARD MAP  \u00b7  ? OR ESC TO CLOSE ");
    std::uint16_t y = 0;
    put_line(buffer, inner, y++, Line("A keyboard map for the operations ledger", theme.muted()));
    ++y;
    for (const HelpRow& row : kHelpRows) {
        put_line(buffer, inner, y++,
                 Line({Span(pad_right(row.key, 16), theme.key()), Span(row.text, theme.text())}));
    }
    ++y;
    put_line(buffer, inner, y,
             Line(s.read_only ? "This profile is read-only; incident actions cannot write."
                              : "Every incident write is previewed and explicitly confirmed.",
                  theme.accent()));
}

void draw_prompt_dialog(kit::Frame& frame, const Theme& theme, std::string_view title,
                        std::string_view label, std::string_view input) {
    const Rect area = frame.area();
    // The saturating subtraction keeps an area narrower than 4 columns from wrapping round to a
    // very wide popup.
    const Rect popup =
        centered_rect(std::min<std::uint16_t>(kit::saturating_sub(area.width, 4), 76), 7, area);
    const Rect inner = draw_popup(frame.buffer(), popup, theme,
                                  fmt::format(" {}  \u00b7  ENTER APPLY  ESC CANCEL ", title));
    if (inner.empty()) return;
    kit::Buffer& buffer = frame.buffer();
    put_line(buffer, inner, 0, Line(util::terminal_safe(label), theme.muted()));
    // The input sits on the third row. With fewer rows only the label is shown and the cursor is
    // not placed.
    if (inner.height < 3) return;
    const Rect row = inner.row(2);
    Line({Span("\u203a ", theme.key())}).render(row, buffer);
    const std::string safe = util::terminal_safe(input);
    const std::size_t field = kit::saturating_sub(inner.width, 2);
    const std::size_t chars = util::char_count(safe);
    // Keeps the last `field - 1` characters and one free column. With a field of 10, 9 characters
    // are not shifted, while 12 are shifted by 12 - 9 = 3. A field of 0 is tested first so that
    // `field - 1` cannot wrap.
    const std::size_t shift = field == 0 || chars < field ? 0 : chars - (field - 1);
    std::string_view shown = safe;
    // The shift counts characters while remove_prefix wants bytes, so the byte length of the
    // skipped characters is used and no multi-byte character is cut in two.
    shown.remove_prefix(util::take_chars(safe, shift).size());
    const auto x = static_cast<std::uint16_t>(row.x + 2);
    const std::uint16_t drawn = field == 0 ? 0
                                           : buffer.set_string(x, row.y, shown, theme.text(),
                                                               static_cast<std::uint16_t>(field));
    // The shift counts characters, and a wide one can fill two columns, so the cursor is also held
    // to the last inner column. `inner` is not empty at this point, which makes `right() - 1` a
    // column inside it.
    const auto last = static_cast<std::uint16_t>(inner.right() - 1);
    frame.set_cursor({std::min<std::uint16_t>(kit::saturating_add(x, drawn), last), row.y});
}

void draw_action_chooser(const state::LedgerState& s, const state::overlay::ActionChooser& chooser,
                         kit::Buffer& buffer, const Rect& area, const Theme& theme) {
    const Rect popup =
        centered_rect(std::min<std::uint16_t>(kit::saturating_sub(area.width, 4), 78), 15, area);
    const Rect inner = draw_popup(buffer, popup, theme,
                                  fmt::format(" INCIDENT ACTIONS  {}  \u00b7  ESC CANCEL ",
                                              util::terminal_safe(chooser.target.title)));
    if (inner.empty()) return;
    // With a one-row lead the tall layout takes ten rows: the lead, a blank, three titles with
    // descriptions, a blank and the keys. Asking for 13 leaves three more for a lead that wraps.
    const bool tall = inner.height >= 13;
    Line lead = s.read_only
                    ? Line(fmt::format("Profile '{}' is read-only. Actions are visible but "
                                       "unavailable.",
                                       util::terminal_safe(s.profile)),
                           theme.danger_bold())
                    : Line("Choose one focused update. You will review it before anything changes.",
                           theme.muted());
    // In the tall layout the limit is the largest size_t, which means no limit; the short one
    // allows two rows, so that lead, three titles and keys fit in six.
    std::uint16_t y =
        draw_wrapped_rows(buffer, inner, 0, std::move(lead), tall ? std::size_t(-1) : 2);
    if (tall) ++y;
    for (std::uint8_t i = 0; i < 3; ++i) {
        // The titles share one colour and weight, so the bar and the underline are what mark the
        // choice. The index counts from 0, the printed number from 1.
        const bool selected = i == chooser.index;
        kit::Style style = theme.accent_bold();
        if (selected) style = style.with(kit::kUnderline);
        put_line(buffer, inner, y++,
                 Line(fmt::format("{}{}  {}", selected ? "\u258C" : " ", i + 1,
                                  actions::action_title(actions::kind_at(i))),
                      style));
        if (tall) {
            put_line(buffer, inner, y++,
                     Line(fmt::format("    {}", kChooserDescriptions[i]), theme.muted()));
        }
    }
    if (tall) ++y;
    put_line(buffer, inner, y,
             key_line(theme, {"\u2191\u2193", " choose  ", "1\u20133/enter",
                              tall ? " continue  " : " open  ", "esc", " cancel"}));
}

void draw_action_form(const state::LedgerState& s, const actions::ActionForm& form,
                      kit::Frame& frame, const Theme& theme) {
    kit::Buffer& buffer = frame.buffer();
    const Rect area = frame.area();
    // Three rows per field (label, value, blank) plus seven for what surrounds them, so two fields
    // ask for 13. The sum is capped at 0xFFFF before it is narrowed to 16 bits, and the popup is
    // then held to the height of the area.
    const auto wanted =
        static_cast<std::uint16_t>(std::min<std::size_t>(3 * form.fields.size() + 7, 0xFFFF));
    const Rect popup =
        centered_rect(std::min<std::uint16_t>(kit::saturating_sub(area.width, 4), 86),
                      std::min<std::uint16_t>(area.height, wanted), area);
    const Rect inner =
        draw_popup(buffer, popup, theme,
                   fmt::format(" {}  {}  \u00b7  ESC ACTIONS ", actions::action_title(form.kind),
                               util::terminal_safe(form.target.title)));
    if (inner.empty()) return;
    const bool tall = inner.height >= 12;
    std::uint16_t y = 0;
    if (tall) {
        put_line(buffer, inner, y++,
                 Line("Enter advances fields; the final Enter prepares a review.", theme.muted()));
    }
    const std::uint16_t status_rows =
        draw_wrapped_rows(buffer, inner, y, Line(s.status.text, status_style(s.status, theme)), 2);
    // Moves on by the rows the status needs, so a message that wraps to two rows pushes the fields
    // down instead of being overwritten.
    y = static_cast<std::uint16_t>(y + status_rows);
    if (tall) ++y;
    // Four columns go to the "  › " in front of the value; the cursor position below adds the same
    // 4.
    const std::size_t value_width = std::max<std::size_t>(kit::saturating_sub(inner.width, 4), 1);
    // Filled in by the current field and applied after the loop. If field_index matches no field,
    // the frame's cursor is not set.
    std::optional<kit::Position> cursor;
    for (std::size_t i = 0; i < form.fields.size(); ++i) {
        const actions::FormField& field = form.fields[i];
        const bool current = i == form.field_index;
        Line label;
        label.spans.emplace_back(
            current ? "\u258C" : " ",
            current ? theme.accent_bold().with(kit::kUnderline) : theme.muted());
        label.spans.emplace_back(fmt::format("{}  ", field.label),
                                 current ? theme.accent_bold() : theme.muted());
        if (tall) label.spans.emplace_back(std::string(field.hint), theme.muted());
        put_line(buffer, inner, y++, label);

        std::string shown;
        for (char c : field.value) {
            // A line feed becomes a visible mark before terminal_safe sees the text, so a value of
            // several lines stays on its single row.
            if (c == '\n') {
                shown += " \u21b5 ";
            } else {
                shown.push_back(c);
            }
        }
        // A long value loses its start, not its end, because the cursor stands after the last
        // character.
        shown = tui::truncate_start(util::terminal_safe(shown), value_width);
        kit::Style value_style = theme.text();
        if (current) value_style = value_style.with(kit::kBold);
        put_line(buffer, inner, y,
                 Line({Span("  \u203a ", theme.key()), Span(shown, value_style)}));
        if (current) {
            // With an inner width of 60 the value can fill 56 columns, which puts x at 60; the
            // clamp brings it back to 59. The row is clamped as well, since the current field may
            // lie below the visible rows.
            const std::size_t x = 4 + kit::text_width(shown);
            cursor = kit::Position{
                static_cast<std::uint16_t>(inner.x + std::min<std::size_t>(x, inner.width - 1)),
                static_cast<std::uint16_t>(inner.y + std::min<std::size_t>(y, inner.height - 1))};
        }
        ++y;
        if (tall) ++y;
    }
    // Placed on the last inner row and not at the running `y`, so the keys stay in view when the
    // fields run past the bottom.
    put_line(buffer, inner, static_cast<std::uint16_t>(inner.height - 1),
             tall ? key_line(theme, {"tab / \u2191\u2193", " fields  ", "enter", " continue  ",
                                     "esc", " actions"})
                  : key_line(theme, {"tab/\u2191\u2193", " fields  ", "enter", " review  ", "esc",
                                     " actions"}));
    if (cursor) frame.set_cursor(*cursor);
}

void draw_review(state::LedgerState& s, const actions::ReviewState& review, kit::Buffer& buffer,
                 const Rect& area, const Theme& theme) {
    // Allows one value row per entry, next to its label and a blank. Longer values take more rows
    // than this, and the body then scrolls.
    const auto wanted =
        static_cast<std::uint16_t>(std::min<std::size_t>(3 * review.rows.size() + 9, 0xFFFF));
    const Rect popup =
        centered_rect(std::min<std::uint16_t>(kit::saturating_sub(area.width, 4), 88),
                      std::min<std::uint16_t>(area.height, wanted), area);
    const Rect inner = draw_popup(buffer, popup, theme,
                                  fmt::format(" REVIEW WRITE  {}  \u00b7  ESC EDIT ",
                                              util::terminal_safe(review.target.title)));
    // The head holds the title and up to two status rows, the last row holds the keys, and the
    // body gets what remains.
    const std::array constraints = {kit::Constraint::length(3), kit::Constraint::min(1),
                                    kit::Constraint::length(1)};
    const auto parts = kit::split(inner, kit::Direction::Vertical, constraints);
    const Rect head = parts[0], body = parts[1], keys = parts[2];

    put_line(buffer, head, 0,
             Line(fmt::format("{} \u00b7 atomic Korvane PATCH", actions::action_title(review.kind)),
                  theme.bright_bold()));
    draw_wrapped_rows(buffer, head, 1, Line(s.status.text, status_style(s.status, theme)), 2);

    std::vector<Line> lines;
    // Two columns are held back for the indent that add_value_rows puts before each row.
    const auto width = std::max<std::uint16_t>(kit::saturating_sub(body.width, 2), 1);
    for (const auto& row : review.rows) {
        lines.emplace_back(util::terminal_safe(row.label), theme.accent_bold());
        add_value_rows(lines, row.value, width, theme.text());
        lines.emplace_back("");
    }
    // The page is at least 1 even when the body has no rows. The largest scroll follows from it:
    // 30 lines on a page of 12 give 18, and content that fits gives 0, with the comparison
    // guarding the unsigned subtraction.
    s.review_page = std::max<std::uint16_t>(body.height, 1);
    s.review_max = static_cast<std::uint16_t>(std::min<std::size_t>(
        lines.size() > s.review_page ? lines.size() - s.review_page : 0, 0xFFFF));
    // Has to follow the new maximum: after a resize the popup may show more lines, and the old
    // scroll would leave empty rows at the end.
    s.review_scroll = std::min(s.review_scroll, s.review_max);
    for (std::uint16_t y = 0; y < body.height; ++y) {
        const std::size_t at = std::size_t(s.review_scroll) + y;
        if (at >= lines.size()) break;
        lines[at].render(body.row(y), buffer);
    }
    put_line(buffer, keys, 0,
             key_line(theme, {"\u2191\u2193", " scroll  ", "enter", " apply  ", "esc", " edit  ",
                              "q", " cancel"}));
}

}  // namespace korvane::tui::render
