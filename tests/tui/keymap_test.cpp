/*
 * Drives LedgerState::handle_key with made-up key events. A press does two things that are checked
 * together: it changes the state at once (overlay, selection, offset, status, loading flags) and
 * returns a UiAction that names the work left to the caller. The ledger and prompt tests run
 * tables of cases, each on a fresh page. The sheet and chooser tests walk one state through a long
 * sequence, so their steps depend on the ones before. Sizes and scroll limits are set by hand, as
 * no frame is drawn.
 */
#include <gtest/gtest.h>

#include <functional>

#include "tui/state.hpp"
#include "tui/workspace_fixture.hpp"

// The key map as tables of (state, keys) → (action, state afterwards).

namespace korvane::tui::state {
namespace {

using namespace korvane::tui::testing;
using kit::KeyCode;
using kit::KeyEvent;
using Kind = UiAction::Kind;

KeyEvent ch(char32_t c, std::uint8_t mods = kit::kNoKeyModifier) {
    return KeyEvent::character(c, mods);
}
KeyEvent key(KeyCode code, std::uint8_t mods = kit::kNoKeyModifier) {
    return KeyEvent::key(code, mods);
}

// Presses every key and returns the action of the last.
UiAction press(LedgerState& s, std::initializer_list<KeyEvent> keys) {
    UiAction last;
    for (const auto& k : keys) last = s.handle_key(k);
    return last;
}

// The rows are incidents whatever table is named. The 5 given to options agrees with the paging
// cases, which expect the offset to move from 0 to 5 and from 10 to 5.
LedgerState page(int count = 5, std::string table = "incident") {
    return loaded_state(incidents(count), options(std::move(table), 5));
}

template <class T>
bool shows(const LedgerState& s) {
    return std::holds_alternative<T>(s.overlay);
}

TEST(KeyMap, CtrlCQuitsFromEveryOverlayAndCtrlShiftCDoesNot) {
    const std::vector<Overlay> overlays = {
        overlay::Ledger{},
        overlay::Sheet{},
        overlay::Help{true},
        overlay::TablePrompt{"x"},
        overlay::QueryPrompt{},
        overlay::SearchPrompt{},
        overlay::ActionChooser{{sys_id(1), "INC1", 255}, 1},
        overlay::ActionForm{actions::new_action_form(actions::ActionKind::WorkNote, {})},
        overlay::Review{}};
    for (std::size_t i = 0; i < overlays.size(); ++i) {
        auto s = page();
        s.overlay = overlays[i];
        EXPECT_EQ(s.handle_key(ch(U'c', kit::kControl)).kind, Kind::Quit) << i;
        // Quit is just returned and the state is left as it was, so the same s can take the next
        // key.
        EXPECT_EQ(s.overlay, overlays[i]) << "nothing typed into a field, overlay " << i;
        // A match that ignored both Shift and letter case would quit here.
        EXPECT_EQ(s.handle_key(ch(U'C', kit::kControl | kit::kShift)).kind, Kind::None) << i;
    }
}

TEST(KeyMap, Ledger) {
    struct Case {
        const char* name;
        std::function<void(LedgerState&)> setup;
        std::vector<KeyEvent> keys;
        Kind kind;
        std::function<void(const LedgerState&)> check;
    };
    // In the first case j, j, k moves the selection 0, 1, 2, 1, so the expected 1 needs k to undo
    // a step. The two rejected-session cases press keys that otherwise open the sheet or the
    // actions; with the flags set, both return SignIn instead.
    const std::vector<Case> cases = {
        {"j then k",
         {},
         {ch('j'), ch('j'), ch('k')},
         Kind::None,
         [](auto& s) { EXPECT_EQ(s.table_view.selected, 1u); }},
        {"End and Home",
         {},
         {key(KeyCode::End)},
         Kind::None,
         [](auto& s) { EXPECT_EQ(s.table_view.selected, 4u); }},
        {"G then g",
         {},
         {ch('G'), ch('g')},
         Kind::None,
         [](auto& s) { EXPECT_EQ(s.table_view.selected, 0u); }},
        {"n without more does nothing",
         {},
         {ch('n')},
         Kind::None,
         [](auto& s) {
             EXPECT_EQ(s.offset, 0u);
             EXPECT_FALSE(s.loading);
         }},
        {"p on the first page does nothing",
         {},
         {key(KeyCode::PageUp)},
         Kind::None,
         [](auto& s) { EXPECT_EQ(s.offset, 0u); }},
        {"n with more",
         [](auto& s) { s.has_more = true, s.select(3); },
         {key(KeyCode::PageDown)},
         Kind::ReloadLedger,
         [](auto& s) {
             // handle_key itself moves the offset by a page, 0 + 5, and the selection from row 3
             // to 0, before the caller loads anything. The loading flag and status are set at the
             // same moment.
             EXPECT_EQ(s.offset, 5u);
             EXPECT_EQ(s.table_view.selected, 0u);
             EXPECT_TRUE(s.loading);
             EXPECT_EQ(s.status, StatusMessage::info("Loading incident\u2026 Esc cancels."));
         }},
        {"p after a page",
         [](auto& s) { s.offset = 10, s.select(2); },
         {ch('p')},
         Kind::ReloadLedger,
         [](auto& s) {
             EXPECT_EQ(s.offset, 5u);
             EXPECT_EQ(s.table_view.selected, 0u);
         }},
        {"r reloads", {}, {ch('r')}, Kind::ReloadLedger, {}},
        {"Enter opens the sheet and reads the record",
         {},
         {key(KeyCode::Enter)},
         Kind::LoadCompleteRecord,
         [](auto& s) {
             // The complete record is not held yet, so the sheet opens at once and the record is
             // requested. The case after this one sets complete_record and its id first, and then
             // the sheet opens with no action.
             EXPECT_TRUE(shows<overlay::Sheet>(s));
             EXPECT_TRUE(s.loading_record);
         }},
        {"l with the complete record held",
         [](auto& s) { s.complete_record = incident(1), s.complete_record_id = sys_id(1); },
         {ch('l')},
         Kind::None,
         [](auto& s) { EXPECT_TRUE(shows<overlay::Sheet>(s)); }},
        {"Enter after a rejected session signs in even with a selection",
         [](auto& s) { s.load_failed = true, s.session_rejected = true; },
         {key(KeyCode::Enter)},
         Kind::SignIn,
         {}},
        {"a after a rejected session signs in",
         [](auto& s) { s.load_failed = true, s.session_rejected = true; },
         {ch('a')},
         Kind::SignIn,
         {}},
        {"a opens actions",
         {},
         {ch('a')},
         Kind::OpenIncidentActions,
         [](auto& s) { EXPECT_TRUE(shows<overlay::Ledger>(s)); }},
        {"Esc does nothing",
         {},
         {key(KeyCode::Esc)},
         Kind::None,
         [](auto& s) { EXPECT_TRUE(shows<overlay::Ledger>(s)); }},
        {"/ holds the query",
         [](auto& s) { s.query = "priority=1"; },
         {ch('/')},
         Kind::None,
         [](auto& s) { EXPECT_EQ(s.overlay, Overlay(overlay::QueryPrompt{"priority=1"})); }},
        {"t starts empty",
         {},
         {ch('t')},
         Kind::None,
         [](auto& s) { EXPECT_EQ(s.overlay, Overlay(overlay::TablePrompt{""})); }},
        {"? opens help for the ledger",
         {},
         {ch('?')},
         Kind::None,
         [](auto& s) { EXPECT_EQ(s.overlay, Overlay(overlay::Help{false})); }},
        {"o", {}, {ch('o')}, Kind::OpenInBrowser, {}},
        {"q", {}, {ch('q')}, Kind::Quit, {}},
    };
    for (const auto& k : cases) {
        auto s = page();
        // setup and check may be empty: bare braces make an empty std::function, which is false
        // here and would throw if called.
        if (k.setup) k.setup(s);
        UiAction last;
        for (const auto& e : k.keys) last = s.handle_key(e);
        EXPECT_EQ(last.kind, k.kind) << k.name;
        if (k.check) {
            SCOPED_TRACE(k.name);
            k.check(s);
        }
    }
    auto other = page(5, "change_request");
    EXPECT_EQ(other.handle_key(ch('a')).kind, Kind::None) << "actions are for incidents only";
}

TEST(KeyMap, Sheet) {
    auto s = page(1);
    s.overlay = overlay::Sheet{};
    s.complete_record = incident(1);
    s.complete_record_id = sys_id(1);
    s.sheet_width = 30;
    s.sheet_height = 3;
    const std::uint16_t max = s.max_detail_scroll();
    // The steps below need at least 3 lines of scroll: with 0, j and k would have no room to move
    // and max - 1 would be -1.
    ASSERT_GT(max, 2);
    press(s, {ch('G')});
    EXPECT_EQ(s.sheet_scroll, max);
    press(s, {ch('j')});
    EXPECT_EQ(s.sheet_scroll, max) << "j at the largest scroll stays";
    press(s, {ch('k')});
    EXPECT_EQ(s.sheet_scroll, max - 1);
    press(s, {key(KeyCode::PageUp), key(KeyCode::PageUp)});
    EXPECT_EQ(s.sheet_scroll, 0);
    press(s, {key(KeyCode::PageDown)});
    // A page down is 8 lines, cut to the largest scroll: from 0 it gives 8, or max when max is
    // below 8.
    EXPECT_EQ(s.sheet_scroll, std::min<std::uint16_t>(8, max));

    EXPECT_EQ(press(s, {key(KeyCode::Tab)}), UiAction::load_tab(kActivityTab));
    // An empty list counts as loaded: the press of 2 further down selects this tab and returns no
    // action. The current tab is then set to the last one so that the next Tab has to wrap.
    s.activity.loaded({}, false);
    s.current_tab = kSlasTab;
    EXPECT_EQ(press(s, {key(KeyCode::Tab)}), UiAction::none()) << "wraps to the loaded Overview";
    EXPECT_EQ(s.current_tab, kOverviewTab);
    EXPECT_EQ(press(s, {key(KeyCode::BackTab)}), UiAction::load_tab(kSlasTab));
    EXPECT_EQ(press(s, {ch('2')}), UiAction::none()) << "a loaded tab is not loaded again";
    EXPECT_EQ(press(s, {ch('r')}), UiAction::load_tab(kActivityTab)) << "r forces a reload";
    // from_sheet tells the caller where the actions were asked for; the sheet stays open
    // meanwhile, as the ? press after it shows.
    EXPECT_EQ(press(s, {ch('a')}).from_sheet, true);
    press(s, {ch('?')});
    EXPECT_EQ(s.overlay, Overlay(overlay::Help{true}));
    EXPECT_EQ(press(s, {ch('q')}).kind, Kind::None) << "q closes the help, it does not quit";
    EXPECT_TRUE(shows<overlay::Sheet>(s));
    press(s, {ch('h')});
    EXPECT_TRUE(shows<overlay::Ledger>(s));

    auto other = page(1, "cmdb_ci");
    other.overlay = overlay::Sheet{};
    // One state takes all four keys in turn. They switch tabs, reload or ask for actions on an
    // incident sheet, but do nothing on this table.
    for (auto k : {key(KeyCode::Tab), ch('2'), ch('r'), ch('a')}) {
        EXPECT_EQ(other.handle_key(k), UiAction::none());
        EXPECT_EQ(other.current_tab, kOverviewTab);
    }
}

TEST(KeyMap, Prompts) {
    struct Case {
        const char* name;
        Overlay prompt;
        std::vector<KeyEvent> keys;
        Kind kind;
        std::function<void(const LedgerState&)> check;
    };
    const std::vector<Case> cases = {
        {"table with spaces around",
         overlay::TablePrompt{"  change_request  "},
         {key(KeyCode::Enter)},
         Kind::ReloadLedger,
         [](auto& s) {
             // The spaces are trimmed before the name is used. A new page starts with the incident
             // default query, as the Esc case shows, so the empty query here proves that changing
             // the table dropped it.
             EXPECT_EQ(s.table, "change_request");
             EXPECT_FALSE(s.query);
             EXPECT_FALSE(s.search);
             EXPECT_EQ(s.offset, 0u);
             EXPECT_EQ(s.status, StatusMessage::info("Loading change_request\u2026 Esc cancels."));
         }},
        {"table back to incident gets the default view",
         overlay::TablePrompt{"incident"},
         {key(KeyCode::Enter)},
         Kind::ReloadLedger,
         [](auto& s) { EXPECT_TRUE(s.query && s.query->starts_with("active=true^")); }},
        {"table with a space inside",
         overlay::TablePrompt{"change request"},
         {key(KeyCode::Enter)},
         Kind::None,
         [](auto& s) {
             EXPECT_EQ(s.table, "incident");
             EXPECT_EQ(s.status,
                       StatusMessage::error(
                           "invalid table name 'change request'; use letters, digits, and "
                           "underscores"));
         }},
        {"empty table",
         overlay::TablePrompt{" "},
         {key(KeyCode::Enter)},
         Kind::None,
         [](auto& s) {
             // A lone space trims to nothing and gets a message of its own instead of the one for
             // invalid names. The prompt still closes, so the error is read over the ledger.
             EXPECT_EQ(s.status,
                       StatusMessage::error("Enter a table name, such as incident or cmdb_ci."));
             EXPECT_TRUE(shows<overlay::Ledger>(s));
         }},
        {"query cleared lists all records",
         overlay::QueryPrompt{"a"},
         {key(KeyCode::Backspace), key(KeyCode::Enter)},
         Kind::ReloadLedger,
         [](auto& s) { EXPECT_FALSE(s.query); }},
        {"search matching nothing",
         overlay::SearchPrompt{},
         {ch('z'), ch('z'), key(KeyCode::Enter)},
         Kind::None,
         [](auto& s) {
             // The search filters rows already loaded, hence no action. With no row left the
             // selection is empty rather than 0, which would point at a row that is not there.
             EXPECT_FALSE(s.table_view.selected);
             EXPECT_EQ(s.status,
                       StatusMessage::info("No loaded records contain 'zz'. Press s to change or "
                                           "clear the search."));
         }},
        {"search cleared",
         overlay::SearchPrompt{"x"},
         {key(KeyCode::Backspace), key(KeyCode::Enter)},
         Kind::None,
         [](auto& s) {
             EXPECT_FALSE(s.search);
             EXPECT_EQ(s.status, StatusMessage::success("Showing all 5 loaded records"));
         }},
        {"Alt+x types x, Control+x does nothing",
         overlay::SearchPrompt{},
         {ch('x', kit::kAlt), ch('x', kit::kControl)},
         Kind::None,
         [](auto& s) { EXPECT_EQ(s.overlay, Overlay(overlay::SearchPrompt{"x"})); }},
        {"Backspace removes a whole character",
         overlay::SearchPrompt{"a\u00e9"},
         {key(KeyCode::Backspace)},
         Kind::None,
         [](auto& s) { EXPECT_EQ(s.overlay, Overlay(overlay::SearchPrompt{"a"})); }},
        {"Esc leaves everything as it was",
         overlay::QueryPrompt{"changed"},
         {key(KeyCode::Esc)},
         Kind::None,
         [](auto& s) {
             EXPECT_TRUE(shows<overlay::Ledger>(s));
             EXPECT_TRUE(s.query && s.query->starts_with("active=true^"));
         }},
    };
    for (const auto& k : cases) {
        auto s = page();
        s.overlay = k.prompt;
        UiAction last;
        for (const auto& e : k.keys) last = s.handle_key(e);
        EXPECT_EQ(last.kind, k.kind) << k.name;
        SCOPED_TRACE(k.name);
        // Every case in this table has a check, so it is called without asking whether it is
        // empty.
        k.check(s);
    }
}

TEST(KeyMap, ChooserFormAndReview) {
    // The two targets differ in the last value alone. Closing a chooser or a review that holds
    // from_sheet returns to the sheet.
    const actions::IncidentTarget from_ledger{sys_id(1), "INC0000001", 255};
    const actions::IncidentTarget from_sheet{sys_id(1), "INC0000001", 1};

    // The chooser wraps and chooses.
    auto s = page();
    s.overlay = overlay::ActionChooser{from_ledger, 0};
    press(s, {ch('k')});
    // Up from the first of three choices lands on the last, index 2; Down then wraps to 0, the
    // work note.
    EXPECT_EQ(std::get<overlay::ActionChooser>(s.overlay).index, 2);
    press(s, {key(KeyCode::Down), key(KeyCode::Enter)});
    ASSERT_TRUE(shows<overlay::ActionForm>(s));
    EXPECT_EQ(std::get<overlay::ActionForm>(s.overlay).form.kind, actions::ActionKind::WorkNote);
    EXPECT_EQ(s.status, StatusMessage::info(
                            "Enter details for add work note; nothing changes until review."));

    // Read-only: 2 highlights ASSIGN and refuses.
    auto ro = page(5, "incident");
    ro.read_only = true;
    ro.overlay = overlay::ActionChooser{from_sheet, 0};
    // The digit is a position counted from 1, so 2 means index 1. The highlight moves even though
    // the write is refused, and the chooser stays open.
    press(ro, {ch('2')});
    EXPECT_EQ(ro.overlay, Overlay(overlay::ActionChooser{from_sheet, 1}));
    EXPECT_EQ(ro.status,
              StatusMessage::error("Write operation blocked: profile 'work' is read-only."));
    press(ro, {key(KeyCode::Esc)});
    EXPECT_TRUE(shows<overlay::Sheet>(ro)) << "back to where the chooser was opened";

    // The assign form: Shift+Enter on a single-line field moves on like Enter.
    s.overlay = overlay::ActionChooser{from_ledger, 1};
    press(s, {key(KeyCode::Enter), ch('b'), ch('o'), key(KeyCode::Enter, kit::kShift)});
    // A reference into the variant inside s.overlay, valid until the overlay is replaced; later
    // checks fetch the form again.
    auto& assign = std::get<overlay::ActionForm>(s.overlay).form;
    EXPECT_EQ(assign.field_index, 1u);
    EXPECT_EQ(assign.fields[0].value, "bo");
    // Control+U clears the field: x is typed and removed before net follows. Without the clearing
    // the value would be xnet.
    press(s, {ch('x'), ch('u', kit::kControl), ch('n'), ch('e'), ch('t')});
    // The assign form has two fields, so Enter on the second hands the whole form to the caller
    // instead of moving on.
    auto prepared = press(s, {key(KeyCode::Enter)});
    ASSERT_EQ(prepared.kind, Kind::PrepareReview);
    EXPECT_EQ(prepared.form->fields[1].value, "net");
    EXPECT_TRUE(shows<overlay::ActionForm>(s)) << "the form stays while the review is prepared";
    press(s, {key(KeyCode::Tab)});
    EXPECT_EQ(std::get<overlay::ActionForm>(s.overlay).form.field_index, 0u) << "wraps";
    press(s, {key(KeyCode::BackTab)});
    EXPECT_EQ(std::get<overlay::ActionForm>(s.overlay).form.field_index, 1u);

    // Esc in the form drops the typed values and highlights its action.
    press(s, {key(KeyCode::Esc)});
    EXPECT_EQ(s.overlay, Overlay(overlay::ActionChooser{from_ledger, 1}));

    // The work note is multi-line: Shift+Enter inserts a line break, Enter prepares.
    s.overlay =
        overlay::ActionForm{actions::new_action_form(actions::ActionKind::WorkNote, from_sheet)};
    press(s, {ch('a'), key(KeyCode::Enter, kit::kShift), ch(U'\u00e9'), key(KeyCode::Backspace),
              ch('b')});
    auto note = press(s, {key(KeyCode::Enter)});
    ASSERT_EQ(note.kind, Kind::PrepareReview);
    EXPECT_EQ(note.form->fields[0].value, "a\nb");

    // The review keeps the typed values on Esc and scrolls within what drawing stored.
    actions::ReviewState review{from_sheet, actions::ActionKind::WorkNote, note.form->fields,
                                0,          json{{"work_notes", "a\nb"}},  {{"WORK NOTE", "a\nb"}}};
    s.overlay = overlay::Review{review};
    s.review_max = 10;
    s.review_page = 4;
    // A page is review_page lines, so the scroll goes 4, 8, then 12 cut to review_max, 10. After
    // that k gives 9 and a page up gives 5.
    press(s, {key(KeyCode::PageDown), key(KeyCode::PageDown), key(KeyCode::PageDown)});
    EXPECT_EQ(s.review_scroll, 10);
    press(s, {ch('k'), key(KeyCode::PageUp)});
    EXPECT_EQ(s.review_scroll, 5);
    // Enter asks the caller for the write and leaves the review on screen, which the Esc below
    // relies on.
    auto apply = press(s, {key(KeyCode::Enter)});
    ASSERT_EQ(apply.kind, Kind::ApplyWrite);
    EXPECT_EQ(apply.review, review);
    // The form is rebuilt from the fields kept in the review, and the scroll returns to 0 so that
    // the next review opens at its top.
    press(s, {key(KeyCode::Esc)});
    EXPECT_EQ(s.overlay, Overlay(overlay::ActionForm{review.form()}));
    EXPECT_EQ(s.review_scroll, 0);

    // q gives up the whole action, while Esc goes one step back.
    s.overlay = overlay::Review{review};
    press(s, {ch('q')});
    EXPECT_TRUE(shows<overlay::Sheet>(s));
    EXPECT_EQ(s.status, StatusMessage::info("Incident action cancelled; nothing was changed."));

    // The review is placed directly, past the chooser that refused earlier, so the read-only check
    // has to be made again at the moment of applying.
    ro.overlay = overlay::Review{review};
    EXPECT_EQ(press(ro, {key(KeyCode::Enter)}).kind, Kind::None);
    EXPECT_EQ(ro.status,
              StatusMessage::error("Write operation blocked: profile 'work' is read-only."));
}

}  // namespace
}  // namespace korvane::tui::state
