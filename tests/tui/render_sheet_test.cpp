#include <gtest/gtest.h>

#include "support/cost.hpp"
#include "tui/kit/grapheme.hpp"
#include "tui/kit/snapshot.hpp"
#include "tui/render/sheet.hpp"
#include "tui/render/tabs.hpp"
#include "tui/workspace_fixture.hpp"

// The record sheet, the incident workspace and its tabs: geometry, member order, redaction, the
// tab bar, and each tab's lines.

namespace korvane::tui::render {
namespace {

using namespace korvane::tui::testing;
using kit::testing::text_rows;
using state::LedgerState;
using state::TabPhase;

std::vector<std::string> plain(const std::vector<kit::Line>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.plain());
    return out;
}

bool contains(const kit::Buffer& b, std::string_view text) {
    for (const auto& row : text_rows(b)) {
        if (row.find(text) != std::string::npos) return true;
    }
    return false;
}

// The rectangle of the popup's border: its top-left corner and its size.
kit::Rect popup_of(const kit::Buffer& b, std::string_view title) {
    const auto rows = text_rows(b);
    for (std::uint16_t y = 0; y < rows.size(); ++y) {
        const auto at = rows[y].find(title);
        if (at == std::string::npos) continue;
        const auto corner = rows[y].rfind("┌", at);
        const auto x = static_cast<std::uint16_t>(kit::text_width(rows[y].substr(0, corner)));
        std::uint16_t w = 0;
        while (x + w < b.area().width && b.at(x + w, y).symbol != "┐") ++w;
        std::uint16_t h = 0;
        while (y + h < b.area().height && b.at(x, y + h).symbol != "└") ++h;
        return kit::Rect{x, y, static_cast<std::uint16_t>(w + 1),
                         static_cast<std::uint16_t>(h + 1)};
    }
    return {};
}

LedgerState sheet_of(json record, std::string table = "incident") {
    auto s = loaded_state({std::move(record)}, options(std::move(table)));
    s.overlay = state::overlay::Sheet{};
    return s;
}

TEST(RecordSheet, PopupGeometryAndTheStoredSize) {
    struct Case {
        std::uint16_t w, h;
        std::string table;
        kit::Rect popup;
        std::uint16_t sheet_w, sheet_h;
    };
    const std::vector<Case> cases = {
        {100, 30, "incident", {2, 2, 96, 26}, 92, 21},
        {200, 60, "incident", {44, 11, 112, 38}, 108, 33},
        {100, 30, "cmdb_ci", {2, 2, 96, 26}, 94, 24},
    };
    for (const auto& k : cases) {
        auto s = sheet_of(json{{"sys_id", sys_id(1)}, {"number", "INC1"}}, k.table);
        const auto b = paint(s, k.w, k.h);
        const std::string title =
            k.table == "incident" ? " INCIDENT WORKSPACE  INC1" : " RECORD SHEET  INC1";
        EXPECT_EQ(popup_of(b, title), k.popup) << k.w << "x" << k.h << " " << k.table;
        EXPECT_EQ(s.sheet_width, k.sheet_w);
        EXPECT_EQ(s.sheet_height, k.sheet_h);
    }
}

TEST(RecordSheet, MemberOrderWithTiesInByteOrder) {
    const json record = {{"zeta", 1},
                         {"sys_id", sys_id(1)},
                         {"sys_created_on", "c"},
                         {"Alpha", 1},
                         {"alpha", 1},
                         {"description", "d"},
                         {"assignment_group", "g"},
                         {"assigned_to", "a"},
                         {"status", "s"},
                         {"state", "2"},
                         {"priority", "1"},
                         {"short_description", "x"},
                         {"name", "n"},
                         {"number", "N"},
                         {"sys_updated_on", "u"}};
    EXPECT_EQ(sheet_member_order(record),
              (std::vector<std::string>{"number", "name", "short_description", "priority", "state",
                                        "status", "assigned_to", "assignment_group", "description",
                                        "Alpha", "alpha", "zeta", "sys_created_on",
                                        "sys_updated_on", "sys_id"}));
}

TEST(RecordSheet, SecretLookingMembersAreRedactedEverywhere) {
    const json record = {{"sys_id", sys_id(1)},       {"number", "INC1"},
                         {"client_secret", "s3cr3t"}, {"api_key", "k3y"},
                         {"u_password_hint", "pw"},   {"state", "New"}};
    for (const auto& [w, table, overlay_on] :
         std::vector<std::tuple<std::uint16_t, std::string, bool>>{
             {120, "incident", false}, {120, "incident", true}, {120, "cmdb_ci", true}}) {
        auto s = loaded_state({record}, options(table));
        if (overlay_on) s.overlay = state::overlay::Sheet{};
        const auto b = paint(s, w, 40);
        for (const auto& row : text_rows(b)) {
            EXPECT_EQ(row.find("s3cr3t"), std::string::npos) << table << overlay_on;
            EXPECT_EQ(row.find("k3y"), std::string::npos) << table << overlay_on;
        }
        EXPECT_TRUE(contains(b, "CLIENT SECRET  [REDACTED]")) << table << overlay_on;
        EXPECT_TRUE(contains(b, "API KEY  [REDACTED]")) << table << overlay_on;
    }
    auto overview = sheet_of(record);
    const auto lines = plain(record_sheet_lines(overview));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "CLIENT SECRET  [REDACTED]"), lines.end());
}

TEST(RecordSheet, OverviewLinesByState) {
    auto s = sheet_of(incident(1));
    EXPECT_EQ(plain(record_sheet_lines(s))[0],
              "INDEX FIELDS  \u00b7  7 fields  \u00b7  scroll 0  \u00b7  Tab changes view");
    s.loading_record = true;
    EXPECT_EQ(plain(record_sheet_lines(s))[0], "Reading all incident fields from Korvane\u2026");
    s.loading_record = false;
    s.complete_failure = "Could not load the complete record: HTTP error: x";
    auto failed = plain(record_sheet_lines(s));
    EXPECT_EQ(failed[0], "COMPLETE RECORD UNAVAILABLE");
    EXPECT_EQ(failed[2], "r retry the full record  \u00b7  Showing the ledger's index projection.");
    EXPECT_TRUE(failed[4].starts_with("INDEX FIELDS ONLY"));
    s.complete_failure.reset();
    s.complete_record = json{{"sys_id", sys_id(1)}, {"a", 1}, {"b", 2}};
    s.complete_record_id = sys_id(1);
    EXPECT_TRUE(plain(record_sheet_lines(s))[0].starts_with("ALL FIELDS  \u00b7  3 fields"));
    // A complete record of another selection is ignored.
    s.complete_record_id = sys_id(2);
    EXPECT_TRUE(plain(record_sheet_lines(s))[0].starts_with("INDEX FIELDS  \u00b7  7 fields"));
}

TEST(RecordSheet, TabBarAtItsWidths) {
    auto s = sheet_of(incident(1));
    json complete = json::object();
    for (int i = 0; i < 41; ++i) complete[fmt::format("f{}", i)] = i;
    complete["sys_id"] = sys_id(1);
    s.complete_record = complete;
    s.complete_record_id = sys_id(1);
    std::vector<json> entries(100, json{{"element", "comments"}});
    s.activity.loaded(entries, true);
    const Theme theme(true);
    EXPECT_EQ(incident_tab_titles(s, 71, theme).plain(),
              "\u258C1 OVERVIEW   2 ACTIVITY   3 FILES   4 SLAs  ");
    EXPECT_EQ(incident_tab_titles(s, 77, theme).plain(),
              "\u258C1 OVERVIEW   2 ACTIVITY   3 ATTACHMENTS   4 SLAs  ");
    EXPECT_EQ(incident_tab_titles(s, 78, theme).plain(),
              "\u258C1 OVERVIEW 42   2 ACTIVITY 100+   3 ATTACHMENTS   4 SLAs  ");
    const auto bar = incident_tab_titles(s, 78, theme);
    EXPECT_EQ(bar.spans[0].style, theme.accent_bold().with(kit::kUnderline));
    EXPECT_EQ(bar.spans[2].style, theme.muted());
}

TEST(RecordSheet, PreviewShowsTheWorkspaceOnceTheCompleteRecordIsRead) {
    auto s = loaded_state({incident(1)});
    EXPECT_TRUE(contains(paint(s, 120, 30), "INDEX PREVIEW  INC0000001"));
    s.complete_record = incident(1);
    s.complete_record_id = sys_id(1);
    EXPECT_TRUE(contains(paint(s, 120, 30), "INCIDENT WORKSPACE"));
    auto none = loaded_state({});
    none.overlay = state::overlay::Sheet{};
    EXPECT_TRUE(contains(paint(none, 120, 30), "Select a record to inspect its fields."));
}

// A field of a megabyte in the incident workspace and in a record sheet at 200x60. A frame holds
// the field about once more at most (the first keeps the sheet's lines, the record index copies
// its cell), lays out only the rows in sight, and takes time in proportion to the field.
TEST(RecordSheet, AHugeFieldIsDrawnARowAtATime) {
    constexpr std::size_t kSmall = 128 << 10, kLarge = 1 << 20;
    const auto record_with = [](std::size_t bytes) {
        std::string text;
        while (text.size() < bytes) text.append("lorem ipsum dolor sit amet, ");
        return json{{"sys_id", sys_id(1)}, {"number", "INC1"}, {"description", std::move(text)}};
    };
    for (const std::string table : {"incident", "cmdb_ci"}) {
        SCOPED_TRACE(table);
        auto s = sheet_of(record_with(kLarge), table);
        kit::Buffer frame;
        const auto first = korvane::testing::peak_heap_growth([&] { frame = paint(s, 200, 60); });
        if (first) {
            EXPECT_LE(*first, 2 * kLarge);
        }
        EXPECT_TRUE(contains(frame, "DESCRIPTION  lorem ipsum dolor sit amet, lorem"));
        const auto later = korvane::testing::peak_heap_growth([&] { (void)paint(s, 200, 60); });
        if (later) {
            EXPECT_LE(*later, 2 * kLarge);
        }
        const auto first_frame = [&](std::size_t bytes) {
            const json record = record_with(bytes);
            return korvane::testing::best_seconds([&] {
                auto fresh = sheet_of(record, table);
                (void)paint(fresh, 200, 60);
            });
        };
        const double small_time = first_frame(kSmall);
        // Eight times the field: linear work takes about eight times as long.
        EXPECT_LE(first_frame(kLarge), 20 * small_time + 0.05) << small_time;
    }
}

TEST(WorkspaceTabs, ActivityKinds) {
    state::TabState<json> tab;
    tab.loaded({json{{"element", {{"value", "work_notes"}, {"display_value", "Work notes"}}},
                     {"value", "checked"},
                     {"sys_created_on", "2024-05-01"},
                     {"sys_created_by", "ada"}},
                json{{"element", "comments"}, {"value", "hello"}}, json{{"element", "other"}},
                json{{"value", "no element"}}},
               false);
    const auto lines = plain(activity_lines(tab, Theme(true)));
    EXPECT_EQ(lines[0],
              "INCIDENT JOURNAL  \u00b7  4 entries  \u00b7  j/k or PgUp/PgDn  \u00b7  r "
              "reload  \u00b7  Tab changes view");
    EXPECT_EQ(lines[2], "WORK NOTE  2024-05-01  \u00b7  ada");
    EXPECT_EQ(lines[3], "checked");
    EXPECT_EQ(lines[5], "COMMENT  \u2014  \u00b7  \u2014");
    EXPECT_EQ(lines[8].substr(0, 8), "ACTIVITY");
    EXPECT_EQ(lines[11].substr(0, 8), "ACTIVITY");

    tab.loaded(std::vector<json>(100, json::object()), true);
    EXPECT_TRUE(plain(activity_lines(tab, Theme(true)))[0].starts_with(
        "INCIDENT JOURNAL  \u00b7  latest 100 entries; more available"));
    EXPECT_EQ(loaded_count_text(tab), "100+");
}

TEST(WorkspaceTabs, StatesOtherThanLoaded) {
    const Theme theme(true);
    state::TabState<json> tab;
    EXPECT_EQ(plain(sla_lines(tab, theme)),
              (std::vector<std::string>{"READING SLAs",
                                        "Loading task SLA records for this incident\u2026"}));
    tab.loaded({}, false);
    EXPECT_EQ(plain(sla_lines(tab, theme)),
              (std::vector<std::string>{
                  "NO SLAs RETURNED", "No readable task SLA records were found for this incident.",
                  "r reload this view"}));
    tab.failed("Could not load incident SLAs: HTTP error: x\x1b[2J");
    EXPECT_EQ(
        plain(sla_lines(tab, theme)),
        (std::vector<std::string>{
            "THIS VIEW COULD NOT BE LOADED", "Could not load incident SLAs: HTTP error: x [2J",
            "r retry this view  \u00b7  The incident overview remains available."}));
    EXPECT_EQ(loaded_count_text(tab), std::nullopt);
}

TEST(WorkspaceTabs, AttachmentsAndTheirMissingParts) {
    state::TabState<api::AttachmentMetadata> tab;
    api::AttachmentMetadata full;
    full.sys_id = sys_id(9);
    full.file_name = "log\x1b.txt";
    full.content_type = "text/plain";
    full.size_bytes = "2048";
    full.sys_created_on = "2024-05-01";
    full.sys_created_by = "ada";
    api::AttachmentMetadata bare;
    bare.sys_id = sys_id(8);
    bare.content_type = "";
    tab.loaded({full, bare}, false);
    const auto lines = plain(attachment_lines(tab, Theme(true)));
    EXPECT_TRUE(lines[0].starts_with("ATTACHED FILES  \u00b7  2 files  \u00b7  ")) << lines[0];
    EXPECT_EQ(lines[2], "log .txt");
    EXPECT_EQ(lines[3], "2.0 KiB  \u00b7  text/plain  \u00b7  2024-05-01  \u00b7  ada");
    EXPECT_EQ(lines[5], "n/a");
    EXPECT_EQ(lines[6], "n/a  \u00b7    \u00b7  n/a  \u00b7  n/a") << "an empty text stays empty";
}

TEST(WorkspaceTabs, SlaProgressAndBreach) {
    const Theme theme(true);
    state::TabState<json> tab;
    tab.loaded({json{{"sla", "Resolve P1"},
                     {"stage", "In progress"},
                     {"percentage", "87.5"},
                     {"has_breached", "true"},
                     {"start_time", "s"},
                     {"planned_end_time", "p"},
                     {"end_time", "e"},
                     {"duration", "1h"},
                     {"pause_duration", "0"}},
                json{{"sla", "Respond"}, {"percentage", "12%"}, {"has_breached", false}},
                json{{"sla", "Missing"}}},
               false);
    const auto lines = sla_lines(tab, theme);
    const auto text = plain(lines);
    EXPECT_EQ(text[2], "Resolve P1");
    EXPECT_EQ(text[3], "STAGE  In progress  \u00b7  PROGRESS  87.5%  \u00b7  BREACHED");
    EXPECT_EQ(lines[3].spans.back().style, theme.danger_bold());
    EXPECT_EQ(text[4], "START  s  \u00b7  TARGET  p  \u00b7  END  e");
    EXPECT_EQ(text[5], "DURATION  1h  \u00b7  PAUSED  0");
    EXPECT_EQ(text[8], "STAGE  \u2014  \u00b7  PROGRESS  12%  \u00b7  ON TRACK");
    EXPECT_EQ(text[13], "STAGE  \u2014  \u00b7  PROGRESS  \u2014  \u00b7  ON TRACK");
    // Without colour the breach keeps its weight.
    EXPECT_EQ(sla_lines(tab, Theme(false))[3].spans.back().style.add, kit::kBold);
}

TEST(WorkspaceTabs, AFailedTabKeepsTheOthersUsable) {
    auto s = sheet_of(incident(1));
    s.attachments.failed("Could not load incident attachments: HTTP error: x");
    s.current_tab = state::kFilesTab;
    EXPECT_TRUE(contains(paint(s, 120, 40), "THIS VIEW COULD NOT BE LOADED"));
    EXPECT_EQ(s.handle_key(kit::KeyEvent::character(U'1')), state::UiAction::load_tab(0));
    EXPECT_EQ(s.current_tab, state::kOverviewTab);
    EXPECT_TRUE(contains(paint(s, 120, 40), "NUMBER  INC0000001"));
}

}  // namespace
}  // namespace korvane::tui::render
