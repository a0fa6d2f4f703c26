/*
 * Turns the state of one incident tab into styled lines ready to draw. The entry point picks the
 * tab, and each tab's function passes its own wording and a callback that formats one item to a
 * shared template. That template decides by load phase what is shown, so the callbacks run only
 * for a loaded tab that has items. The state is only read here: loading happens elsewhere, and the
 * same state gives the same lines again.
 */
#include "tui/tab_lines.hpp"

#include <fmt/format.h>

#include <string_view>

#include "output/record_view.hpp"
#include "record/attachment.hpp"
#include "tui/text_shape.hpp"

namespace korvane::tui::sheet {

using kit::Line;
using kit::Span;
using nlohmann::json;

namespace {

constexpr std::string_view kSep = "  \u00b7  ";

std::vector<Line> tab_loading_lines(const Theme& theme, std::string_view title,
                                    std::string_view text) {
    return {Line(std::string(title), theme.bright_bold()), Line(std::string(text), theme.muted())};
}

// The failure text comes from the tab's state rather than from a literal here, so it goes through
// terminal_safe before it is drawn.
std::vector<Line> tab_failed_lines(const Theme& theme, std::string_view failure) {
    // key_line alternates key and description, so the note about the overview has to stay inside
    // the one description string; passed as a third string it would be styled as a key.
    return {Line("THIS VIEW COULD NOT BE LOADED", theme.danger_bold()),
            Line(util::terminal_safe(failure), theme.text()),
            key_line(theme, {"r",
                             " retry this view  \u00b7  The incident overview remains "
                             "available."})};
}

std::vector<Line> tab_empty_lines(const Theme& theme, std::string_view title,
                                  std::string_view text) {
    return {Line(std::string(title), theme.bright_bold()), Line(std::string(text), theme.muted()),
            key_line(theme, {"r", " reload this view"})};
}

// The count is the number of items loaded so far, not a total. With 20 entries and more set, the
// text reads "latest 20 entries; more available"; without more it reads "20 entries".
Line tab_header_line(const Theme& theme, std::string_view title, std::size_t count,
                     std::string_view noun, bool more) {
    const std::string counted = more ? fmt::format("latest {} {}; more available", count, noun)
                                     : fmt::format("{} {}", count, noun);
    return Line({Span(std::string(title), theme.key()),
                 Span(fmt::format("{}{}{}j/k or PgUp/PgDn{}r reload{}Tab changes view", kSep,
                                  counted, kSep, kSep, kSep),
                      theme.muted())});
}

// Shared frame of the three tabs. `entry` is called once for each item, in order, and must return
// its lines by value: they are moved out of the result, which would empty a container that the
// callback kept.
template <class Item, class Entry>
std::vector<Line> tab_view(const state::TabState<Item>& tab, const Theme& theme,
                           std::string_view loading_title, std::string_view loading_text,
                           std::string_view empty_title, std::string_view empty_text,
                           std::string_view header_title, std::string_view noun, Entry entry) {
    // Each phase but Loaded returns here, so the items and the more flag are read only once they
    // mean something. NotLoaded shares the loading text, so a tab whose load has not begun doesn't
    // claim to be empty.
    switch (tab.phase) {
        case state::TabPhase::NotLoaded:
        case state::TabPhase::Loading:
            return tab_loading_lines(theme, loading_title, loading_text);
        case state::TabPhase::Failed:
            return tab_failed_lines(theme, tab.failure);
        case state::TabPhase::Loaded:
            break;
    }
    if (tab.items.empty()) return tab_empty_lines(theme, empty_title, empty_text);
    // The layout is a header and a blank line, then each item's lines followed by a blank one. Two
    // activity entries of two lines each give 2 + 2 * (2 + 1) = 8 lines, the last one blank.
    std::vector<Line> lines = {
        tab_header_line(theme, header_title, tab.items.size(), noun, tab.more), Line("")};
    for (const auto& item : tab.items) {
        for (auto& line : entry(item)) lines.push_back(std::move(line));
        lines.emplace_back("");
    }
    return lines;
}

// Only an absent value becomes "n/a"; one that is present but empty is passed on as it is.
std::string or_na(const std::optional<std::string>& text) {
    return text ? util::terminal_safe(*text) : std::string("n/a");
}

}  // namespace

std::vector<Line> activity_lines(const state::TabState<json>& tab, const Theme& theme) {
    return tab_view(
        tab, theme, "READING ACTIVITY",
        "Loading comments and work notes from the incident journal\u2026", "NO ACTIVITY RETURNED",
        "No readable comments or work notes were found for this incident.", "INCIDENT JOURNAL",
        "entries", [&](const json& entry) {
            // The raw text of the field is compared with exact names, while the drawn parts use
            // field_text. An entry with any other element keeps the general label and is still
            // listed.
            const auto element = output::raw_field_text(entry, "element");
            std::string kind = "ACTIVITY";
            if (element == "work_notes") kind = "WORK NOTE";
            if (element == "comments") kind = "COMMENT";
            return std::vector<Line>{
                Line({Span(kind, theme.accent_bold()),
                      Span(fmt::format("  {}{}{}", output::field_text(entry, "sys_created_on"),
                                       kSep, output::field_text(entry, "sys_created_by")),
                           theme.muted())}),
                Line(output::field_text(entry, "value"), theme.text())};
        });
}

std::vector<Line> attachment_lines(const state::TabState<api::AttachmentMetadata>& tab,
                                   const Theme& theme) {
    return tab_view(
        tab, theme, "READING ATTACHMENTS", "Loading file metadata for this incident\u2026",
        "NO ATTACHMENTS", "No files are attached to this incident.", "ATTACHED FILES", "files",
        [&](const api::AttachmentMetadata& a) {
            // This tests whether a size is present, not whether it is above zero, so only an
            // unknown size reads "n/a".
            const std::string size = a.size_bytes
                                         ? util::terminal_safe(record::human_size(*a.size_bytes))
                                         : std::string("n/a");
            return std::vector<Line>{
                Line(or_na(a.file_name), theme.accent_bold()),
                Line({Span(fmt::format("{}{}{}", size, kSep, or_na(a.content_type)), theme.text()),
                      Span(fmt::format("{}{}{}{}", kSep, or_na(a.sys_created_on), kSep,
                                       or_na(a.sys_created_by)),
                           theme.muted())})};
        });
}

std::vector<Line> sla_lines(const state::TabState<json>& tab, const Theme& theme) {
    return tab_view(
        tab, theme, "READING SLAs", "Loading task SLA records for this incident\u2026",
        "NO SLAs RETURNED", "No readable task SLA records were found for this incident.",
        "TASK SLAs", "records", [&](const json& sla) {
            const auto f = [&](std::string_view name) { return output::field_text(sla, name); };
            // The two labels rest on this flag alone: ON TRACK means that field_is_true returned
            // false, not that the record states it.
            const bool breached = output::field_is_true(sla, "has_breached");
            // Each record takes four lines. The separator before the breach label belongs to the
            // preceding span, so only the label itself takes the danger or accent colour.
            return std::vector<Line>{
                Line(f("sla"), theme.accent_bold()),
                Line({Span(fmt::format("STAGE  {}{}PROGRESS  {}{}", f("stage"), kSep,
                                       output::percent_text(sla, "percentage"), kSep),
                           theme.text()),
                      breached ? Span("BREACHED", theme.danger_bold())
                               : Span("ON TRACK", theme.accent())}),
                Line(fmt::format("START  {}{}TARGET  {}{}END  {}", f("start_time"), kSep,
                                 f("planned_end_time"), kSep, f("end_time")),
                     theme.muted()),
                Line(fmt::format("DURATION  {}{}PAUSED  {}", f("duration"), kSep,
                                 f("pause_duration")),
                     theme.muted())};
        });
}

// There is no range check: a number that is neither the Activity nor the Files tab gets the SLA
// lines, so callers must pass a real tab. The theme is built on each call, so a changed colour
// setting shows the next time the lines are made.
std::vector<Line> tab_lines(const state::LedgerState& s, std::uint8_t tab) {
    const Theme theme(s.color);
    if (tab == state::kActivityTab) return activity_lines(s.activity, theme);
    if (tab == state::kFilesTab) return attachment_lines(s.attachments, theme);
    return sla_lines(s.slas, theme);
}

}  // namespace korvane::tui::sheet
