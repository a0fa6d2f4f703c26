/*
 * Builds records and tab states in memory, turns them into styled lines and compares those, mostly
 * as plain text picked out by index. The headings, the lines between entries and the order within
 * an entry are therefore part of what is checked, and adding a line to a view shifts the positions
 * below it. Tabs are driven through loaded() and failed(), the same calls that decide which text a
 * view shows.
 */
#include "tui/sheet_content.hpp"

#include <gtest/gtest.h>

#include "tui/tab_lines.hpp"
#include "tui/workspace_fixture.hpp"

// What the record sheet and the incident workspace say, before any drawing: member order, the
// Overview's lines by state, and each tab's lines.

namespace korvane::tui::sheet {
namespace {

using namespace korvane::tui::testing;

TEST(RecordSheet, MemberOrderWithTiesInByteOrder) {
    // A json object keeps its keys sorted, so the order written here is lost before the call. The
    // expected order comes from sheet_member_order alone: well-known members first, then the
    // others by byte, with "Alpha" before "alpha" because 'A' is 0x41 and 'a' is 0x61, then the
    // timestamps and sys_id.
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

TEST(RecordSheet, OverviewLinesByState) {
    // The fixture incident has seven members, which is where "7 fields" comes from. Adding a
    // member to the fixture changes this count.
    auto s = sheet_of(incident(1));
    EXPECT_EQ(plain(record_sheet_lines(s))[0],
              "INDEX FIELDS  \u00b7  7 fields  \u00b7  scroll 0  \u00b7  Tab changes view");
    s.loading_record = true;
    EXPECT_EQ(plain(record_sheet_lines(s))[0], "Reading all incident fields from Korvane\u2026");
    s.loading_record = false;
    // After a failure the index fields stay on the sheet below the notice, so the reader still has
    // something to work with while a retry is offered.
    s.complete_failure = "Could not load the complete record: HTTP error: x";
    auto failed = plain(record_sheet_lines(s));
    EXPECT_EQ(failed[0], "COMPLETE RECORD UNAVAILABLE");
    EXPECT_EQ(failed[2], "r retry the full record  \u00b7  Showing the ledger's index projection.");
    EXPECT_TRUE(failed[4].starts_with("INDEX FIELDS ONLY"));
    s.complete_failure.reset();
    // Three members against the index record's seven, so the count in the heading tells which of
    // the two records was drawn.
    s.complete_record = json{{"sys_id", sys_id(1)}, {"a", 1}, {"b", 2}};
    s.complete_record_id = sys_id(1);
    EXPECT_TRUE(plain(record_sheet_lines(s))[0].starts_with("ALL FIELDS  \u00b7  3 fields"));
    // A complete record of another selection is ignored.
    s.complete_record_id = sys_id(2);
    EXPECT_TRUE(plain(record_sheet_lines(s))[0].starts_with("INDEX FIELDS  \u00b7  7 fields"));
}

TEST(WorkspaceTabs, ActivityKinds) {
    state::TabState<json> tab;
    // The element may arrive as a display pair or as a bare string, and both forms must be
    // recognised. The last two entries, one with an unknown element and one with none, both fall
    // back to the ACTIVITY heading.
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
    // This entry has neither a time nor an author, and each gap is filled with a dash so the
    // columns keep their meaning.
    EXPECT_EQ(lines[5], "COMMENT  \u2014  \u00b7  \u2014");
    EXPECT_EQ(lines[8].substr(0, 8), "ACTIVITY");
    EXPECT_EQ(lines[11].substr(0, 8), "ACTIVITY");

    // The second argument says that more entries exist than were read. The heading then speaks of
    // the latest 100, and the count becomes "100+" instead of a total.
    tab.loaded(std::vector<json>(100, json::object()), true);
    EXPECT_TRUE(plain(activity_lines(tab, Theme(true)))[0].starts_with(
        "INCIDENT JOURNAL  \u00b7  latest 100 entries; more available"));
    EXPECT_EQ(loaded_count_text(tab), "100+");
}

TEST(WorkspaceTabs, StatesOtherThanLoaded) {
    const Theme theme(true);
    // A tab on which nothing has been called yet already shows the reading text, not the
    // empty-result text.
    state::TabState<json> tab;
    EXPECT_EQ(plain(sla_lines(tab, theme)),
              (std::vector<std::string>{"READING SLAs",
                                        "Loading task SLA records for this incident\u2026"}));
    tab.loaded({}, false);
    EXPECT_EQ(plain(sla_lines(tab, theme)),
              (std::vector<std::string>{
                  "NO SLAs RETURNED", "No readable task SLA records were found for this incident.",
                  "r reload this view"}));
    // The escape byte becomes a space and the rest of the sequence stays as visible text, so a
    // server message cannot clear the screen.
    tab.failed("Could not load incident SLAs: HTTP error: x\x1b[2J");
    EXPECT_EQ(
        plain(sla_lines(tab, theme)),
        (std::vector<std::string>{
            "THIS VIEW COULD NOT BE LOADED", "Could not load incident SLAs: HTTP error: x [2J",
            "r retry this view  \u00b7  The incident overview remains available."}));
    // A failed tab has no count at all, which differs from a loaded tab with zero entries.
    EXPECT_EQ(loaded_count_text(tab), std::nullopt);
}

TEST(WorkspaceTabs, AttachmentsAndTheirMissingParts) {
    state::TabState<api::AttachmentMetadata> tab;
    api::AttachmentMetadata full;
    full.sys_id = sys_id(9);
    full.file_name = "log\x1b.txt";
    full.content_type = "text/plain";
    // The size is text, as the API gives it; 2048 / 1024 is shown as "2.0 KiB".
    full.size_bytes = "2048";
    full.sys_created_on = "2024-05-01";
    full.sys_created_by = "ada";
    api::AttachmentMetadata bare;
    bare.sys_id = sys_id(8);
    // Set but empty, unlike the name, size, time and author, which are left unset and print as
    // "n/a".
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
    // The three records cover the accepted shapes: a percentage with or without its sign,
    // has_breached as text or as a boolean, and both left out. A percent sign is added only where
    // there is none, and a missing breach flag reads as ON TRACK.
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
    // The breach word must stay the last span of its line, as its style is looked up there.
    EXPECT_EQ(lines[3].spans.back().style, theme.danger_bold());
    EXPECT_EQ(text[4], "START  s  \u00b7  TARGET  p  \u00b7  END  e");
    EXPECT_EQ(text[5], "DURATION  1h  \u00b7  PAUSED  0");
    // Records are five lines apart, starting at 2, 7 and 12, so their stage lines are 3, 8 and 13.
    EXPECT_EQ(text[8], "STAGE  \u2014  \u00b7  PROGRESS  12%  \u00b7  ON TRACK");
    EXPECT_EQ(text[13], "STAGE  \u2014  \u00b7  PROGRESS  \u2014  \u00b7  ON TRACK");
    // Without colour the breach keeps its weight.
    EXPECT_EQ(sla_lines(tab, Theme(false))[3].spans.back().style.add, kit::kBold);
}

}  // namespace
}  // namespace korvane::tui::sheet
