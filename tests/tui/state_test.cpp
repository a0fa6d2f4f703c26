/*
 * Drives LedgerState directly, without drawing or sending anything, and checks its fields and the
 * UiAction values it returns. Selection is an index into the records visible under the current
 * search, and the complete record, the tabs and the scroll position belong to the selected record,
 * so a move resets them. Switching tabs marks the load as started and hands back an action that
 * asks for it; the tests play the part of the caller by storing results themselves.
 */
#include "tui/state.hpp"

#include <gtest/gtest.h>

#include "tui/workspace_fixture.hpp"

// The workspace state on its own: start values, visible and selected records, tab switches,
// the sheet's scroll limit, the search summary, opening actions.

namespace korvane::tui::state {
namespace {

using namespace korvane::tui::testing;

// Compared character by character, so a change to the default query has to be made here as well.
constexpr std::string_view kDefaultView =
    "active=true^assigned_to=javascript:gs.getUserID()^ORassignment_group=javascript:"
    "getMyGroups()^ORDERBYDESCsys_updated_on";

TEST(WorkspaceStart, QueryAndFields) {
    struct Case {
        const char* table;
        std::optional<std::string> query;
        // No value means that the ledger is opened without a query.
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {"incident", std::nullopt, std::string(kDefaultView)},
        {"incident", "   ", std::string(kDefaultView)},
        {"incident", " priority=1 ", " priority=1 "},  // used as given, not trimmed
        {"Incident", std::nullopt, std::nullopt},      // the default view is for exactly incident
        {"cmdb_ci", std::nullopt, std::nullopt},
    };
    for (const auto& k : cases) {
        TuiOptions o = options(k.table);
        o.query = k.query;
        LedgerState s("work", "https://acme.example.com/", true, o);
        EXPECT_EQ(s.query, k.want) << k.table << " " << k.query.value_or("<none>");
        // The label drops the scheme and the trailing slash of the URL given above.
        EXPECT_EQ(s.instance_label, "acme.example.com");
        EXPECT_EQ(s.status, StatusMessage::info("Preparing the ledger\u2026"));
        EXPECT_TRUE(s.read_only);
        EXPECT_FALSE(s.table_view.selected);
        // Sheet sizes that hold before any drawing; the scroll limit is worked out from these two
        // fields.
        EXPECT_EQ(s.sheet_width, 40);
        EXPECT_EQ(s.sheet_height, 10);
        EXPECT_EQ(s.review_page, 1);
        EXPECT_TRUE(std::holds_alternative<overlay::Ledger>(s.overlay));
    }
}

TEST(WorkspaceSelection, FollowsTheLocalSearch) {
    auto records = incidents(5);
    // Only the display value is changed while the raw value keeps the fixture's text, so the
    // search has to read what the user sees.
    records[1]["short_description"]["display_value"] = "VPN drops";
    records[4]["short_description"]["display_value"] = "VPN slow";
    auto s = loaded_state(records);
    s.search = "vpn";
    EXPECT_EQ(s.visible_count(), 2u);
    // Index 1 counts visible records, not loaded ones: "vpn" leaves records[1] and records[4], so
    // this picks records[4], whose number is INC0000005.
    s.select(1);
    ASSERT_NE(s.selected_record(), nullptr);
    EXPECT_EQ(output::field_text(*s.selected_record(), "number"), "INC0000005");
    s.select_next();
    // Already on the last visible record, so the move stays there and does not wrap round.
    EXPECT_EQ(s.table_view.selected, 1u);
    EXPECT_EQ(s.search_summary(), StatusMessage::success("2 of 5 loaded records match"));
    s.search = "drops";
    // The verb follows the number of matches, not the number of loaded records.
    EXPECT_EQ(s.search_summary(), StatusMessage::success("1 of 5 loaded records matches"));
    s.search = "nothing";
    EXPECT_EQ(s.search_summary(),
              StatusMessage::info(
                  "No loaded records contain 'nothing'. Press s to change or clear the search."));
    // No record is visible under this search, so the index has nothing behind it and the lookup
    // gives null instead of reading past the end.
    s.select(9);
    EXPECT_EQ(s.selected_record(), nullptr);
}

TEST(WorkspaceSelection, MovesResetTheDetail) {
    auto s = loaded_state(incidents(3));
    s.select(std::nullopt);
    // With nothing selected, moving up starts at the first record.
    s.select_previous();
    EXPECT_EQ(s.table_view.selected, 0u);
    s.complete_record = json{{"sys_id", sys_id(1)}};
    s.complete_record_id = sys_id(1);
    // An empty result still counts as loaded, so the fall back to NotLoaded below can only come
    // from the move.
    s.activity.loaded({}, false);
    s.current_tab = kSlasTab;
    s.sheet_scroll = 4;
    EXPECT_TRUE(s.has_complete_record());
    s.select_next();
    EXPECT_FALSE(s.complete_record);
    EXPECT_EQ(s.activity.phase, TabPhase::NotLoaded);
    EXPECT_EQ(s.current_tab, kOverviewTab);
    EXPECT_EQ(s.sheet_scroll, 0);
    s.select_last();
    EXPECT_EQ(s.table_view.selected, 2u);

    // A complete record of another record is not the selection's.
    s.complete_record = json{{"sys_id", sys_id(1)}};
    // The third record is selected now, and its sys_id differs from the stored one.
    // has_complete_record compares the ids, not just whether a record is held.
    s.complete_record_id = sys_id(1);
    EXPECT_FALSE(s.has_complete_record());

    auto empty = loaded_state({});
    // A leftover offset would scroll an empty table, so selecting the first record clears it even
    // when there is none to select.
    empty.table_view.offset = 7;
    empty.select_first();
    EXPECT_FALSE(empty.table_view.selected);
    EXPECT_EQ(empty.table_view.offset, 0u);
}

TEST(WorkspaceTabs, SwitchLoadsWhatIsNotLoaded) {
    auto s = loaded_state(incidents(1));
    // The phase is already Loading when the action is returned, so the view can show its reading
    // text before the request is made.
    EXPECT_EQ(s.switch_tab(kActivityTab, false), UiAction::load_tab(kActivityTab));
    EXPECT_EQ(s.activity.phase, TabPhase::Loading);
    EXPECT_EQ(s.status, StatusMessage::info("Reading comments and work notes\u2026 Esc cancels."));
    s.activity.failed("no");
    // A failed tab loads again on a plain switch. A loaded one, even with no entries, loads again
    // only when the second argument forces it.
    EXPECT_EQ(s.switch_tab(kActivityTab, false), UiAction::load_tab(kActivityTab));
    s.activity.loaded({}, false);
    EXPECT_EQ(s.switch_tab(kActivityTab, false), UiAction::none());
    EXPECT_EQ(s.switch_tab(kActivityTab, true), UiAction::load_tab(kActivityTab));
    EXPECT_EQ(s.switch_tab(kFilesTab, false), UiAction::load_tab(kFilesTab));
    EXPECT_EQ(s.status, StatusMessage::info("Reading incident attachments\u2026 Esc cancels."));
    EXPECT_EQ(s.switch_tab(kSlasTab, false), UiAction::load_tab(kSlasTab));
    EXPECT_EQ(s.status, StatusMessage::info("Reading incident SLAs\u2026 Esc cancels."));

    // The Overview loads the complete record unless it is there already.
    EXPECT_EQ(s.switch_tab(kOverviewTab, false), UiAction::load_tab(kOverviewTab));
    // The Overview tracks its load with this flag, where the other tabs use a phase.
    EXPECT_TRUE(s.loading_record);
    s.complete_record = incident(1);
    s.complete_record_id = sys_id(1);
    EXPECT_EQ(s.switch_tab(kOverviewTab, false), UiAction::none());
    EXPECT_EQ(s.switch_tab(kOverviewTab, true), UiAction::load_tab(kOverviewTab));
}

TEST(WorkspaceSheet, LargestScrollCountsWrappedRows) {
    // A table other than incident: one line per member, "{HEADING}  {value}".
    json record = json::object();
    // Thirty one-row lines in a sheet ten rows high leave 30 - 10 = 20 rows to scroll.
    for (int i = 0; i < 30; ++i) record[fmt::format("f{:02}", i)] = "v";
    auto s = loaded_state({record}, options("cmdb_ci"));
    s.sheet_width = 40;
    s.sheet_height = 10;
    EXPECT_EQ(s.max_detail_scroll(), 20);

    // A line of 2W + 1 columns takes three rows: "F00  " is 5 columns.
    json wide = json{{"f00", std::string(76, 'x')}};
    // 5 + 76 = 81 columns fill two rows of 40 and one column of a third; less the one row on
    // screen, the limit is 2.
    auto w = loaded_state({wide}, options("cmdb_ci"));
    w.sheet_width = 40;
    w.sheet_height = 1;
    EXPECT_EQ(w.max_detail_scroll(), 2);

    // A stored width of 0 counts as 1.
    w.sheet_width = 0;
    // At width 1 the 81 columns take 81 rows, less the one shown. Without the lower bound the row
    // count would divide by zero.
    EXPECT_EQ(w.max_detail_scroll(), 80);

    auto none = loaded_state({});
    EXPECT_EQ(none.max_detail_scroll(), 0);
}

TEST(WorkspaceActions, OpeningTheChooser) {
    struct Case {
        const char* name;
        std::string table;
        std::vector<json> records;
        bool read_only;
        bool opens;
        StatusMessage status;
    };
    // Each refused case leaves the chooser closed and gives its own reason. A read-only profile
    // still opens it, with a status that says why the actions are unavailable.
    const std::vector<Case> cases = {
        {"other table", "cmdb_ci", incidents(1), false, false,
         StatusMessage::info("Focused actions are available for incidents only.")},
        {"no selection",
         "incident",
         {},
         false,
         false,
         StatusMessage::error("Select an incident before opening actions.")},
        {"no sys_id",
         "incident",
         {json{{"number", "INC1"}}},
         false,
         false,
         StatusMessage::error("This incident has no usable sys_id.")},
        {"sys_id that is not one",
         "incident",
         {json{{"sys_id", "a^b"}}},
         false,
         false,
         StatusMessage::error("This incident has no usable sys_id.")},
        {"read-only", "incident", incidents(1), true, true,
         StatusMessage::info("Profile 'work' is read-only; incident actions are unavailable.")},
        {"writable", "incident", incidents(1), false, true,
         StatusMessage::info("Choose a guarded incident action.")},
    };
    for (const auto& k : cases) {
        auto s = loaded_state(k.records, options(k.table), k.read_only);
        // Set to something other than the starting tab, so the target below shows that the chooser
        // remembers where it was opened from.
        s.current_tab = kFilesTab;
        s.open_incident_actions(true);
        EXPECT_EQ(s.status, k.status) << k.name;
        const auto* chooser = std::get_if<overlay::ActionChooser>(&s.overlay);
        ASSERT_EQ(chooser != nullptr, k.opens) << k.name;
        if (chooser) {
            EXPECT_EQ(chooser->target,
                      (actions::IncidentTarget{sys_id(1), "INC0000001", kFilesTab}));
            EXPECT_EQ(chooser->index, 0);
        }
    }
}

TEST(WorkspaceBrowser, NeedsAUsableSysId) {
    // A number is not accepted as a sys_id, even though it could be printed as text.
    auto s = loaded_state({json{{"sys_id", 12}}});
    const util::SystemClock clock;
    const util::Waiter waiter(clock);
    util::Openers openers(waiter);
    s.open_selected_in_browser("https://acme.example.com", util::Environment{}, openers);
    EXPECT_EQ(s.status, StatusMessage::error("This record has no usable sys_id."));
}

}  // namespace
}  // namespace korvane::tui::state
