#include <gtest/gtest.h>

#include "support/cost.hpp"
#include "tui/kit/snapshot.hpp"
#include "tui/render/sheet.hpp"
#include "tui/sheet_content.hpp"
#include "tui/workspace_fixture.hpp"

// The record sheet and the incident workspace drawn: geometry, redaction, the tab bar, what each
// view shows on screen.

namespace korvane::tui::render {
namespace {

using namespace korvane::tui::testing;
using kit::testing::text_rows;
using state::LedgerState;
using state::TabPhase;

bool contains(const kit::Buffer& b, std::string_view text) {
    for (const auto& row : text_rows(b)) {
        if (row.find(text) != std::string::npos) return true;
    }
    return false;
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
        const auto popup = popup_of(b, title);
        ASSERT_TRUE(popup) << k.w << "x" << k.h << " " << k.table;
        EXPECT_EQ(popup->rect, k.popup) << k.w << "x" << k.h << " " << k.table;
        EXPECT_EQ(s.sheet_width, k.sheet_w);
        EXPECT_EQ(s.sheet_height, k.sheet_h);
    }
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
    const auto lines = plain(sheet::record_sheet_lines(overview));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "CLIENT SECRET  [REDACTED]"), lines.end());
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
// its cell), lays out only the rows in sight, and allocates in proportion to the field.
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
        // What a first frame allocates, which the machine's load does not change: rows built
        // for the whole field would allocate per row, a field copied or laid out again per row
        // would allocate as its square.
        const auto first_frame = [&](std::size_t bytes) {
            const json record = record_with(bytes);
            return korvane::testing::heap_traffic([&] {
                auto fresh = sheet_of(record, table);
                (void)paint(fresh, 200, 60);
            });
        };
        const auto small = first_frame(kSmall), large = first_frame(kLarge);
        if (small && large) {
            // The rows in sight are the same whatever the field's length.
            EXPECT_LE(large->allocations, small->allocations + 16)
                << small->allocations << " then " << large->allocations;
            // Each byte more of the field costs a few bytes more, not as many as the field has.
            EXPECT_LE(large->bytes, small->bytes + 8 * (kLarge - kSmall))
                << small->bytes << " then " << large->bytes;
        }
    }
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
