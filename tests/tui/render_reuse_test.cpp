/*
 * Paints one workspace state over and over while keys, scripted server answers and resizes change
 * it, and compares the result with what an unremembering copy paints. A session pairs the state
 * with a scripted client: a step queues an answer, presses the key that asks for it, and gets
 * checked while loading and again once settled. Two further tests read the build counters of the
 * preview and sheet caches instead of the picture, so lines rebuilt without need fail as surely as
 * stale ones. Steps and changes run in order on shared state, so moving one alters what the later
 * ones start from.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "tui/kit/snapshot.hpp"
#include "tui/loads.hpp"
#include "tui/workspace_fixture.hpp"

// Frames drawn one after another on one workspace, which keeps what it drew before (the record
// index's cells, the sheet's lines), each against the same frame drawn from scratch: whatever
// changed between them must show.

namespace korvane::tui::render {
namespace {

using namespace korvane::tui::testing;
using kit::KeyCode;
using kit::KeyEvent;
using state::LedgerState;
using state::UiAction;

const util::Wait kNoWait{};
// Body sent with status 503 wherever a step makes a load fail, be it the record, Activity or the
// ledger.
const std::string kFailure = R"({"error":{"message":"down"},"status":"failure"})";

// The frame of a copy of the state that remembers nothing it drew.
kit::Buffer from_scratch(const LedgerState& s, std::uint16_t width, std::uint16_t height) {
    LedgerState fresh = s;
    // Everything else in the copy stays as it was, selection and scrolling included. A cache added
    // to the state has to be emptied here too, or the reference frame would repeat the same stale
    // content and the comparison would pass.
    fresh.index_cells = state::IndexCells{};
    fresh.sheet_cache = state::LineCache{};
    fresh.preview_cache = state::LineCache{};
    return paint(fresh, width, height);
}

// Where two frames differ first, or nothing.
std::optional<std::string> first_difference(const kit::Buffer& want, const kit::Buffer& got) {
    // Has to come first: the loop below indexes got_rows by the row count of want, which is in
    // range only for frames of equal size.
    if (want.area() != got.area()) return "another size";
    const auto want_rows = kit::testing::text_rows(want);
    const auto got_rows = kit::testing::text_rows(got);
    for (std::size_t y = 0; y < want_rows.size(); ++y) {
        if (want_rows[y] != got_rows[y]) {
            return "row " + std::to_string(y) + "\n want: " + want_rows[y] +
                   "\n  got: " + got_rows[y];
        }
    }
    // Reached only when the text of all rows matches, so a difference here is in how cells are
    // drawn, such as a highlight left on the old row or colours kept after colour is turned off.
    if (want.cells() != got.cells()) return "the same text in other styles";
    return std::nullopt;
}

KeyEvent key(KeyCode code) { return KeyEvent::key(code); }
KeyEvent ch(char32_t c) { return KeyEvent::character(c); }

// A workspace driven the way the event loop drives it (a key, the frame, the load it starts
// against the scripted answers, the frame), each frame checked against the same frame drawn
// from scratch.
struct Session {
    explicit Session(LedgerState start) : s(std::move(start)) {}

    // Lives through all steps, so each frame starts from the caches the previous one left.
    LedgerState s;
    // Answers are queued before the key is pressed, because press runs the load at once, inside
    // the same call.
    ScriptedClient c;
    std::uint16_t width = 200;
    std::uint16_t height = 60;
    // Name of the running step, put in front of a failure message.
    std::string step;

    void frame(std::string_view when) {
        // The copy is taken before the state itself is painted, since painting also writes to the
        // state (the sheet's size, the caches). In the other order the reference would start from
        // what the checked frame had stored.
        const kit::Buffer want = from_scratch(s, width, height);
        const kit::Buffer got = paint(s, width, height);
        const auto difference = first_difference(want, got);
        // The message is evaluated only when the expectation fails, which is when difference holds
        // a value to dereference.
        EXPECT_FALSE(difference) << step << when << ": " << *difference;
    }
    // Keys that start none of the three loads below draw nothing here; their effect is first seen
    // in the frame the test draws after the step. Sixty Down presses in one step thus make one
    // frame, with a jump of many rows.
    void press(const KeyEvent& k) {
        const UiAction action = s.handle_key(k);
        using Kind = UiAction::Kind;
        if (action.kind != Kind::ReloadLedger && action.kind != Kind::LoadCompleteRecord &&
            action.kind != Kind::LoadTab) {
            return;
        }
        // Drawn between the key and its answer, so content kept from before the load is checked
        // against the loading state as well.
        frame(", while loading");
        if (action.kind == Kind::ReloadLedger) {
            (void)state::reload_ledger(s, c.client, kNoWait);
        } else if (action.kind == Kind::LoadCompleteRecord) {
            (void)state::load_complete_record(s, c.client, kNoWait);
        } else {
            (void)state::load_incident_tab(s, c.client, action.tab, kNoWait);
        }
    }
    void type(std::u32string_view text) {
        for (char32_t k : text) press(ch(k));
    }
};

std::vector<json> incidents_saying(int count, const std::string& description) {
    std::vector<json> out;
    for (int i = 1; i <= count; ++i) out.push_back(incident(i, description));
    return out;
}

// Thirty fields, u_field_00 to u_field_29, share one value. Two calls with different values give
// the same id, names and field count, so lines kept by any of those would show the old value.
json complete_record(const std::string& value) {
    json record = json{{"sys_id", sys_id(1)}, {"number", "INC0000001"}};
    for (int i = 0; i < 30; ++i) record[fmt::format("u_field_{:02}", i)] = value;
    return json{{"result", record}}.dump();
}

// Entries differ between two calls only in their text: with equal counts, times and authors, a
// cache that looked at the number of entries would miss the reload.
std::string journal(int count, const std::string& text) {
    std::vector<json> entries;
    for (int i = 0; i < count; ++i) {
        entries.push_back(json{{"element", "comments"},
                               {"value", fmt::format("{} {}", text, i)},
                               {"sys_created_on", "2024-05-01 10:00:00"},
                               {"sys_created_by", "ada"}});
    }
    return list_body(entries);
}

struct Step {
    const char* name;
    std::function<void(Session&)> act;
};

TEST(FrameReuse, EveryFrameOfASessionIsTheFrameDrawnFromScratch) {
    const std::vector<Step> steps = {
        {"the first frame", [](Session&) {}},
        {"the same frame again", [](Session&) {}},
        {"the status line changes",
         [](Session& w) { w.s.status = state::StatusMessage::error("Something failed."); }},
        {"the selection moves", [](Session& w) { w.press(key(KeyCode::Down)); }},
        {"the selection moves past the bottom of the pane",
         [](Session& w) {
             // More presses than the 60 rows of the terminal, yet fewer than the 81 records, so
             // the index has to scroll without running into its end.
             for (int i = 0; i < 60; ++i) w.press(key(KeyCode::Down));
         }},
        {"the selection goes back to the top", [](Session& w) { w.press(key(KeyCode::Home)); }},
        {"the sheet opens over the index and reads the record",
         [](Session& w) {
             w.c.answer(200, complete_record("first value"));
             w.press(key(KeyCode::Enter));
         }},
        {"the sheet scrolls",
         [](Session& w) {
             for (int i = 0; i < 3; ++i) w.press(ch(U'j'));
         }},
        {"the record is read again with other values",
         [](Session& w) {
             // Same record, same fields, other values: the sheet must be built again although the
             // selection has not moved.
             w.c.answer(200, complete_record("second value"));
             w.press(ch(U'r'));
         }},
        {"reading the record fails",
         [](Session& w) {
             w.c.answer(503, kFailure);
             w.press(ch(U'r'));
         }},
        {"the record is read",
         [](Session& w) {
             w.c.answer(200, complete_record("third value"));
             w.press(ch(U'r'));
         }},
        {"Activity loads",
         [](Session& w) {
             w.c.answer(200, journal(12, "Restarted the spooler"));
             w.press(ch(U'2'));
         }},
        {"Activity scrolls", [](Session& w) { w.press(ch(U'j')); }},
        {"Activity reloads with as many other entries",
         [](Session& w) {
             w.c.answer(200, journal(12, "Replaced the toner"));
             w.press(ch(U'r'));
         }},
        {"reloading Activity is cancelled",
         [](Session& w) {
             w.c.answer_cancelled();
             w.press(ch(U'r'));
         }},
        {"Activity fails",
         [](Session& w) {
             w.c.answer(503, kFailure);
             w.press(ch(U'r'));
         }},
        {"the attachments tab starts loading",
         [](Session& w) { (void)w.s.switch_tab(state::kFilesTab, false); }},
        {"help opens over the sheet", [](Session& w) { w.press(ch(U'?')); }},
        {"help closes", [](Session& w) { w.press(key(KeyCode::Esc)); }},
        {"the sheet closes", [](Session& w) { w.press(key(KeyCode::Esc)); }},
        {"the ledger reloads with as many other records",
         [](Session& w) {
             w.c.answer(200, list_body(incidents_saying(81, "Badge reader offline")));
             w.press(ch(U'r'));
         }},
        {"a local search narrows the index",
         [](Session& w) {
             w.press(ch(U's'));
             // Nine characters, the start of INC0000020 to INC0000029; the next step presses
             // Backspace nine times to empty the search again.
             w.type(U"INC000002");
             w.press(key(KeyCode::Enter));
         }},
        {"the search is cleared",
         [](Session& w) {
             w.press(ch(U's'));
             for (int i = 0; i < 9; ++i) w.press(key(KeyCode::Backspace));
             w.press(key(KeyCode::Enter));
         }},
        {"the terminal narrows", [](Session& w) { w.width = 120, w.height = 40; }},
        {"the terminal is too small", [](Session& w) { w.width = 40, w.height = 10; }},
        {"the terminal grows back", [](Session& w) { w.width = 200, w.height = 60; }},
        {"the query prompt opens over the index", [](Session& w) { w.press(ch(U'/')); }},
        {"the prompt closes", [](Session& w) { w.press(key(KeyCode::Esc)); }},
        {"the next page is cancelled",
         [](Session& w) {
             w.c.answer_cancelled();
             w.press(ch(U'n'));
         }},
        {"the reload fails",
         [](Session& w) {
             w.c.answer(503, kFailure);
             w.press(ch(U'r'));
         }},
        {"the reload brings the records back",
         [](Session& w) {
             w.c.answer(200, list_body(incidents_saying(81, "Printer jammed")));
             w.press(ch(U'r'));
         }},
        {"the same frame again", [](Session&) {}},
        {"colour is turned off", [](Session& w) { w.s.color = false; }},
    };
    Session w(loaded_state(incidents_saying(81, "Printer jammed"), options("incident", 80)));
    // Gives the later 'n' key a next page to ask for; without that request its cancelled answer
    // would stay queued.
    w.s.has_more = true;
    for (const auto& step : steps) {
        // Set before the step acts, because press may already draw and report a frame under this
        // name.
        w.step = step.name;
        step.act(w);
        // Stops the test instead of carrying on: a leftover answer would go to the next load, and
        // the steps after it would fail for the wrong reason.
        ASSERT_TRUE(w.c.transport->answers.empty()) << step.name << " left an answer unasked";
        w.frame("");
    }
}

// A record as wide as a real one: its lines are what an idle frame must not build again.
json wide(json record) {
    // Far more fields than a 60-row terminal can show, u_field_000 to u_field_399, added to
    // whatever the record already holds.
    for (int i = 0; i < 400; ++i) record[fmt::format("u_field_{:03}", i)] = fmt::format("v{}", i);
    return record;
}

LedgerState wide_ledger(std::string table = "incident") {
    std::vector<json> records = incidents(5);
    // Only the first record is widened, the one selected at the start and so shown in the preview.
    records[0] = wide(records[0]);
    return loaded_state(std::move(records), options(std::move(table)));
}

LedgerState with_complete_record(LedgerState s) {
    s.complete_record = wide(json{{"sys_id", sys_id(1)}, {"number", "INC0000001"}});
    s.complete_record_id = sys_id(1);
    // Comes after both fields are set, as it marks kept lines as out of date; the last test counts
    // one more build after such a call.
    s.loaded_changed();
    return s;
}

// A sum over both caches, so it tells how many builds happened but not which cache made them.
std::uint64_t builds(const LedgerState& s) { return s.preview_cache.builds + s.sheet_cache.builds; }

// The redraw turn draws the same state five times a second: only the first of its frames builds
// the lines of the preview and the sheet, the others lay out what is in sight.
TEST(FrameReuse, IdleFramesBuildThePreviewAndTheSheetOnce) {
    struct Case {
        const char* name;
        std::function<LedgerState()> make;
        // Builds expected after the first frame, and still the total after twenty more.
        std::uint64_t first;
    };
    const Case cases[] = {
        {"the preview of an incident from the index", [] { return wide_ledger(); }, 1},
        {"the incident workspace in the preview",
         [] { return with_complete_record(wide_ledger()); }, 1},
        {"the field list of another table in the preview",
         [] { return with_complete_record(wide_ledger("cmdb_ci")); }, 1},
        {"the sheet popup on the Overview of the record in the preview",
         [] {
             // The popup shows the same record view as the preview behind it, and one build has to
             // serve both.
             LedgerState s = wide_ledger();
             s.overlay = state::overlay::Sheet{};
             return s;
         },
         1},
        {"the sheet popup on Activity over the preview",
         [] {
             // Activity differs from what the preview shows, so each needs its own lines: one
             // build plus one makes 2.
             LedgerState s = wide_ledger();
             s.overlay = state::overlay::Sheet{};
             s.current_tab = state::kActivityTab;
             s.activity.loaded({json{{"element", "comments"}, {"value", "Restarted"}}}, false);
             return s;
         },
         2},
    };
    for (const Case& c : cases) {
        LedgerState s = c.make();
        paint(s, 200, 60);
        EXPECT_EQ(builds(s), c.first) << c.name;
        // Lines rebuilt on every frame would bring the count from 1 to 21 here, or from 2 to 42
        // with Activity open.
        for (int turn = 0; turn < 20; ++turn) paint(s, 200, 60);
        EXPECT_EQ(builds(s), c.first) << c.name << ", after the idle frames";
    }
}

// The preview's lines are kept for what they were built from, and built again when that changes.
TEST(FrameReuse, ThePreviewIsBuiltAgainOnlyWhenWhatItShowsChanges) {
    struct Change {
        const char* name;
        // Takes the width by reference because it is an argument of paint and not part of the
        // state.
        std::function<void(LedgerState&, std::uint16_t&)> act;
        // Running total since the first frame, not the builds of this change alone. It stays at 1
        // through the new status and the narrower terminal, then grows by one per change. Moving
        // back to the first record costs a third build, so the lines of a record left behind are
        // not kept.
        std::uint64_t builds;
    };
    const Change changes[] = {
        {"the first frame", [](LedgerState&, std::uint16_t&) {}, 1},
        {"the status line changes",
         [](LedgerState& s, std::uint16_t&) { s.status = state::StatusMessage::info("Idle."); }, 1},
        {"the terminal narrows", [](LedgerState&, std::uint16_t& width) { width = 150; }, 1},
        {"the selection moves",
         [](LedgerState& s, std::uint16_t&) { s.handle_key(key(KeyCode::Down)); }, 2},
        {"the selection moves back",
         [](LedgerState& s, std::uint16_t&) { s.handle_key(key(KeyCode::Up)); }, 3},
        {"the records are loaded again", [](LedgerState& s, std::uint16_t&) { s.loaded_changed(); },
         4},
        {"colour is turned off", [](LedgerState& s, std::uint16_t&) { s.color = false; }, 5},
    };
    LedgerState s = wide_ledger();
    std::uint16_t width = 200;
    for (const Change& change : changes) {
        change.act(s, width);
        // Three frames per change separate one rebuild from one per frame: the first entry would
        // end at 3 instead of 1.
        for (int turn = 0; turn < 3; ++turn) paint(s, width, 60);
        EXPECT_EQ(s.preview_cache.builds, change.builds) << change.name;
    }
}

}  // namespace
}  // namespace korvane::tui::render
