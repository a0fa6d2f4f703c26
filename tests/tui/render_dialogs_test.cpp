/*
 * Paints a LedgerState with an overlay set into a cell buffer, finds the popup by its title with
 * popup_of, and compares its rectangle, inner rows, cursor and styles. Painting also writes to the
 * state: the review's page size and scroll limit come from the last paint, so a test has to paint
 * before it sends scroll keys. Inner rows are counted from 0 inside the border, which is why
 * screen positions add 1 to the popup's corner.
 */
#include <gtest/gtest.h>

#include "tui/render/dialogs.hpp"
#include "tui/render/frame.hpp"
#include "tui/workspace_fixture.hpp"

// The popups: the keyboard map, the prompts, the action chooser, form and review, at the sizes
// where their layouts change.

namespace korvane::tui::render {
namespace {

using namespace korvane::tui::testing;
using state::LedgerState;

// Names the record that incidents(1) yields. The last member decides what lies below the chooser:
// with kFromLedger it is the ledger, while the sheet test at the end passes 2 and gets the sheet.
const actions::IncidentTarget kTarget{sys_id(1), "INC0000001", actions::kFromLedger};

// A popup 22 rows high has 20 inside its border, so inner row 19 is the last one. That line alone
// is compared again for a read-only profile.
TEST(Dialogs, HelpMapAndItsLastLine) {
    auto s = loaded_state(incidents(1));
    s.overlay = state::overlay::Help{false};
    // The whole title is given here and only its start further down; popup_of accepts either.
    const auto p = popup_of(paint(s, 100, 30), " KEYBOARD MAP  \u00b7  ? OR ESC TO CLOSE ");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->rect.width, 66);
    EXPECT_EQ(p->rect.height, 22);
    EXPECT_EQ(p->inner[0], "A keyboard map for the operations ledger");
    EXPECT_EQ(p->inner[2], "\u2191 / k, \u2193 / j    Move through records");
    EXPECT_EQ(p->inner[17], "q / Ctrl-C      Return to the shell");
    EXPECT_EQ(p->inner[19], "Every incident write is previewed and explicitly confirmed.");
    s.read_only = true;
    const auto read_only = popup_of(paint(s, 100, 30), " KEYBOARD MAP ");
    ASSERT_TRUE(read_only);
    ASSERT_TRUE(read_only);
    EXPECT_EQ(read_only->inner[19], "This profile is read-only; incident actions cannot write.");
}

// The popup is 76 columns wide, 74 inside. The prompt sign and its blank take 2 and the cursor 1,
// which leaves 71 columns for text, so of 200 letters the last 71 show, from index 129 on.
TEST(Dialogs, PromptKeepsTheEndOfALongInputInView) {
    auto s = loaded_state(incidents(1));
    std::string input;
    // Running letters instead of one repeated, so a cut that is off by one gives a different text.
    for (int i = 0; i < 200; ++i) input.push_back(static_cast<char>('a' + i % 26));
    s.overlay = state::overlay::QueryPrompt{input};
    std::optional<kit::Position> cursor;
    const auto b = paint(s, 120, 30, &cursor);
    const auto p = popup_of(b, " QUERY KORVANE  \u00b7  ENTER APPLY  ESC CANCEL ");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->rect.width, 76);
    EXPECT_EQ(p->rect.height, 7);
    EXPECT_EQ(p->inner[0], "Korvane encoded query; blank clears");
    EXPECT_EQ(p->inner[2], "\u203a " + input.substr(200 - 71));
    ASSERT_TRUE(cursor);
    // One column of border, then 2 for the prompt and 71 for the text: inner column 73, the last
    // of 74.
    EXPECT_EQ(cursor->x, p->rect.x + 1 + 73) << "the last column of the field";
    EXPECT_EQ(cursor->y, p->rect.y + 3);

    // A short input: the cursor right after it.
    s.overlay = state::overlay::TablePrompt{"sys_\u00e9"};
    // The accented letter is two bytes but one column, so the cursor must count columns: 1 for the
    // border, 2 for the prompt, 5 for the text. Counting bytes would put it one too far right.
    const auto short_b = paint(s, 120, 30, &cursor);
    const auto q = popup_of(short_b, " GO TO TABLE ");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->inner[2], "\u203a sys_\u00e9");
    EXPECT_EQ(cursor->x, q->rect.x + 1 + 2 + 5);
}

// At 20 rows each action has a description line; at 14 the popup fills the height and the
// descriptions go, so the actions stand on consecutive rows. The overlay's second value is the
// index of the marked action, so 1 marks number 2.
TEST(Dialogs, ChooserTallAndShort) {
    auto s = loaded_state(incidents(1));
    s.overlay = state::overlay::ActionChooser{kTarget, 1};
    const auto tall =
        popup_of(paint(s, 60, 20), " INCIDENT ACTIONS  INC0000001  \u00b7  ESC CANCEL ");
    ASSERT_TRUE(tall);
    EXPECT_EQ(tall->rect, (kit::Rect{2, 2, 56, 15}));
    // The popup is 56 wide, so a row holds 54 columns. The introduction wraps at a word to fit,
    // while a description is cut: 4 blanks and 50 characters fill the row exactly.
    EXPECT_EQ(
        tall->inner,
        (std::vector<std::string>{
            "Choose one focused update. You will review it before", "anything changes.", "",
            " 1  ADD WORK NOTE", "    Append operator context to the activity stream",
            "\u258C2  ASSIGN", "    Set an assignee, assignment group, or both", " 3  RESOLVE",
            "    Map the configured state and resolution code atomi",  // cut at the border
            "", "\u2191\u2193 choose  1\u20133/enter continue  esc cancel", "", ""}));
    const auto short_p = popup_of(paint(s, 60, 14), " INCIDENT ACTIONS ");
    ASSERT_TRUE(short_p);
    EXPECT_EQ(short_p->rect, (kit::Rect{2, 0, 56, 14}));
    EXPECT_EQ(short_p->inner[2], " 1  ADD WORK NOTE");
    EXPECT_EQ(short_p->inner[3], "\u258C2  ASSIGN");
    EXPECT_EQ(short_p->inner[5], "\u2191\u2193 choose  1\u20133/enter open  esc cancel");

    // Read-only does not close the chooser; it replaces the introduction with a warning. The
    // profile name goes through the same cleaning as other text, so its escape character is drawn
    // as a blank.
    s.read_only = true;
    s.profile = "ops\x1b[2J";
    const auto b = paint(s, 60, 20);
    const auto ro = popup_of(b, " INCIDENT ACTIONS ");
    ASSERT_TRUE(ro);
    EXPECT_EQ(ro->inner[0], "Profile 'ops [2J' is read-only. Actions are visible");
    const Theme theme(true);
    // A cell holds the finished style, so the expected one is layered the same way: the popup's
    // fill over the default, then the warning style over that.
    EXPECT_EQ(b.at(ro->rect.x + 1, ro->rect.y + 1).style,
              theme.danger_bold().apply(theme.fill().apply({})));
}

// One form at two heights. A tall popup gives each field three rows (label with hint, value,
// blank), a low one only two (label, value), so the cursor's row has to follow the layout in use.
TEST(Dialogs, FormTallAndShort) {
    auto s = loaded_state(incidents(1));
    actions::ActionForm form = actions::new_action_form(actions::ActionKind::Assign, kTarget);
    // The assign form brings two fields of its own; the third shows that the popup grows with the
    // number of fields.
    form.fields.push_back({actions::FieldKey::WorkNote, "", "THIRD", "A third field", false});
    form.fields[0].value = "bo";
    // A line break inside a value is drawn as a sign with a blank on either side, so these 10
    // characters take 12 columns.
    form.fields[1].value = "line\nbreak";
    form.field_index = 1;
    // The form draws the current status as its second line, so the text set just below is part of
    // the expected picture.
    s.overlay = state::overlay::ActionForm{form};
    s.status =
        state::StatusMessage::info("Enter details for assign; nothing changes until review.");
    std::optional<kit::Position> cursor;
    const auto b = paint(s, 100, 40, &cursor);
    const auto tall = popup_of(b, " ASSIGN  INC0000001  \u00b7  ESC ACTIONS ");
    ASSERT_TRUE(tall);
    EXPECT_EQ(tall->rect.width, 86);
    EXPECT_EQ(tall->rect.height, 16);
    EXPECT_EQ(tall->inner,
              (std::vector<std::string>{
                  "Enter advances fields; the final Enter prepares a review.",
                  "Enter details for assign; nothing changes until review.", "",
                  " ASSIGNEE  User name, email, display name, @me, or sys_id; optional",
                  "  \u203a bo", "", "\u258CASSIGNMENT GROUP  Exact group name or sys_id; optional",
                  "  \u203a line \u21b5 break", "", " THIRD  A third field", "  \u203a", "", "",
                  "tab / \u2191\u2193 fields  enter continue  esc actions"}));
    // The column is the border (1), the indent and prompt (4) and the 12 columns of the value as
    // drawn, not its 10 stored characters.
    ASSERT_TRUE(cursor);
    // Field 1's value line is inner row s + 3i + 3 with one status line: 7.
    EXPECT_EQ(*cursor, (kit::Position{static_cast<std::uint16_t>(tall->rect.x + 1 + 4 + 12),
                                      static_cast<std::uint16_t>(tall->rect.y + 1 + 7)}));

    // An inner height below 12: no hints, no blank lines, the short key bar.
    const auto low = popup_of(paint(s, 100, 13, &cursor), " ASSIGN ");
    // On 13 rows the popup takes the whole height, which leaves 11 inside. The fields start at
    // inner row 1, so the second field's value is at 1 + 2 + 1 = 4, and the cursor must be there
    // too.
    ASSERT_TRUE(low);
    EXPECT_EQ(low->rect.height, 13);
    EXPECT_EQ(low->inner[1], " ASSIGNEE");
    EXPECT_EQ(low->inner[4], "  \u203a line \u21b5 break");
    EXPECT_EQ(low->inner.back(), "tab/\u2191\u2193 fields  enter review  esc actions");
    EXPECT_EQ(cursor->y, low->rect.y + 1 + 4) << "s + 2i + 1";
}

// The scroll limit is the number of body lines less the body's height, and each paint works it out
// again, since both the text and the terminal can change.
TEST(Dialogs, ReviewScrollsToItsLastLineAndFollowsAShrink) {
    auto s = loaded_state(incidents(1));
    actions::ReviewState review{kTarget, actions::ActionKind::WorkNote, {},
                                0,       json{{"work_notes", "x"}},     {}};
    std::string note;
    // Each of the 30 lines ends in a line break, so the note has 31 lines, the last of them empty.
    for (int i = 0; i < 30; ++i) note += fmt::format("line {}\n", i);
    review.rows = {{"WORK NOTE", note}, {"SECOND", "two"}};
    s.overlay = state::overlay::Review{review};
    s.status = state::StatusMessage::info("Review the exact Korvane update before applying.");
    paint(s, 100, 30);
    // 3 × 2 + 9 = 15 rows: 13 inside, a 3-row head and a key bar leave a body of 9.
    EXPECT_EQ(s.review_page, 9);
    // In order: the first label, the note's 31 lines, a blank, the second label, its value, a
    // closing blank. That is 36 lines, so the limit is 36 - 9 = 27 here.
    const std::uint16_t lines = 1 + 31 + 1 + 1 + 1 + 1;
    EXPECT_EQ(s.review_max, lines - 9);
    // Far more presses than the 27 needed, to show that the scroll stops at the limit the paint
    // above has set.
    for (int i = 0; i < 100; ++i) s.handle_key(kit::KeyEvent::key(kit::KeyCode::Down));
    EXPECT_EQ(s.review_scroll, s.review_max);
    const auto p = popup_of(paint(s, 100, 30), " REVIEW WRITE  INC0000001  \u00b7  ESC EDIT ");
    ASSERT_TRUE(p);
    // The body is inner rows 3 to 11. Scrolled to the end, row 11 holds the closing blank and row
    // 10 the last value.
    EXPECT_EQ(p->inner[0], "ADD WORK NOTE \u00b7 atomic Korvane PATCH");
    EXPECT_EQ(p->inner[11], "") << "the last body line is the blank after the last row";
    EXPECT_EQ(p->inner[10], "  two");
    EXPECT_EQ(p->inner[12], "\u2191\u2193 scroll  enter apply  esc edit  q cancel");

    // A lower terminal: the popup is cut to it and the scroll comes down with it.
    paint(s, 100, 12);
    // 12 rows leave 10 inside; the three-row head and the key bar take 4 of them, so the body has
    // 6 and the limit rises to 30.
    EXPECT_EQ(s.review_page, 6);
    EXPECT_EQ(s.review_max, lines - 6);
    // Set past the end by hand: painting alone must pull the scroll back, without a key press.
    s.review_scroll = 60000;
    paint(s, 100, 12);
    EXPECT_EQ(s.review_scroll, s.review_max);
}

// The review shows the exact text to be written: wrapped at words, never inside one, unless a
// word is wider than the whole row.
TEST(Dialogs, ReviewWrapsValuesAtWords) {
    std::string words;
    // Starts with one empty row, which the loop fills; 80 words give four full rows of 17 and a
    // last one of 12.
    std::vector<std::string> word_rows(1);
    for (int i = 0; i < 80; ++i) {
        const std::string word = fmt::format("w{:03}", i);
        words += (i == 0 ? "" : " ") + word;
        // 17 words and their 16 spaces are 84 columns: the width of a value's row.
        if (word_rows.back().size() == 84) word_rows.emplace_back();
        word_rows.back() += (word_rows.back().empty() ? "" : " ") + word;
    }
    // 100 columns against a row of 84: the word starts on its own row, is split after 84, and its
    // remaining 16 share the next row with the word after it.
    const std::string long_word(100, 'x');
    struct Case {
        const char* name;
        std::string value;
        std::vector<std::string> rows;
    };
    // In the blanks case, 82 letters and 3 blanks already pass column 84, so the row ends at the
    // letters and the blanks vanish. The two blanks between "b" and "c" stay, and so does the
    // indent after the explicit line break. In the last case 83 letters and a blank fill the row,
    // so a two-column character has no room and moves down whole.
    const std::vector<Case> cases = {
        {"80 four-letter words", words, word_rows},
        {"a word wider than the row",
         "ab " + long_word + " cd",
         {"ab", long_word.substr(0, 84), long_word.substr(84) + " cd"}},
        {"blanks at a break are dropped, those inside a row kept",
         std::string(82, 'a') + "   b  c\n  indented",
         {std::string(82, 'a'), "b  c", "  indented"}},
        {"wide characters move whole to the next row",
         std::string(83, 'a') + " \u65e5\u672c",
         {std::string(83, 'a'), "\u65e5\u672c"}},
    };
    for (const Case& c : cases) {
        auto s = loaded_state(incidents(1));
        actions::ReviewState review{kTarget, actions::ActionKind::WorkNote, {},
                                    0,       json{{"work_notes", c.value}}, {}};
        // The rows are built from the update itself, so what is compared is the text that would be
        // sent.
        review.rows = actions::work_note_rows(review.update);
        s.overlay = state::overlay::Review{review};
        s.status = state::StatusMessage::info("Review the exact Korvane update before applying.");
        const auto b = paint(s, 120, 40);
        const auto p = popup_of(b, " REVIEW WRITE  INC0000001  \u00b7  ESC EDIT ");
        ASSERT_TRUE(p) << c.name;
        // An assertion, because the expected rows hold only at this width: 88 less 2 for the
        // border and 2 for the indent is 84.
        ASSERT_EQ(p->rect.width, 88) << c.name;
        // The label comes first and each value row gets a two-blank indent. The comparison starts
        // at inner row 3, below the head, and covers only as many rows as are expected.
        std::vector<std::string> want = {"WORK NOTE"};
        for (const auto& row : c.rows) want.push_back("  " + row);
        EXPECT_EQ(
            std::vector<std::string>(p->inner.begin() + 3, p->inner.begin() + 3 + want.size()),
            want)
            << c.name;
        // Every row in the text's style, its indent included.
        const Theme theme(true);
        // The first value row is 5 below the popup's top: the border, three head rows and the
        // label. Columns 1 to 3 are the two indent cells and the first character.
        for (std::uint16_t row = 0; row < c.rows.size(); ++row) {
            const auto y = static_cast<std::uint16_t>(p->rect.y + 5 + row);
            for (std::uint16_t x = 1; x <= 3; ++x) {
                EXPECT_EQ(b.at(p->rect.x + x, y).style, theme.text().apply(theme.fill().apply({})))
                    << c.name << " row " << row << " column " << x;
            }
        }
    }
}

// The chooser opened from the sheet hides the sheet where it lies and nowhere else: inside its
// border every cell is the chooser's own (as over the ledger), outside it the sheet is as it is
// drawn alone, its title included.
TEST(Dialogs, ActionsFromTheSheetAreDrawnOverIt) {
    // Builds three pictures of one size: the sheet alone, the chooser over the ledger, and the
    // chooser over the sheet. The third must equal the second inside the chooser and the first
    // outside it, which works only because the chooser has the same place and marked action in
    // both.
    auto alone = sheet_of(incident(1));
    const auto sheet_alone = paint(alone, 120, 40);
    auto over_ledger = loaded_state(incidents(1));
    over_ledger.overlay = state::overlay::ActionChooser{kTarget, 0};
    const auto chooser_alone = paint(over_ledger, 120, 40);

    auto s = loaded_state(incidents(1));
    s.overlay = state::overlay::ActionChooser{{sys_id(1), "INC0000001", 2}, 0};
    const auto b = paint(s, 120, 40);

    const auto sheet = popup_of(b, " INCIDENT WORKSPACE ");
    const auto chooser = popup_of(b, " INCIDENT ACTIONS ");
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(chooser);
    // The intersection equals the chooser's own rectangle only if it lies wholly on the sheet.
    EXPECT_EQ(chooser->rect.intersection(sheet->rect), chooser->rect) << "on the sheet";
    EXPECT_LT(sheet->rect.y, chooser->rect.y) << "the sheet's title row stays in view";

    int differing = 0;
    std::string first;
    bool sheet_hidden = false;
    for (std::uint16_t y = 0; y < b.area().height; ++y) {
        for (std::uint16_t x = 0; x < b.area().width; ++x) {
            const bool covered = chooser->rect.contains({x, y});
            // Picks the picture this cell has to match, by whether the chooser covers it.
            const auto& want = covered ? chooser_alone.at(x, y) : sheet_alone.at(x, y);
            // Each differing cell is counted, but only the first eight are described, so a badly
            // wrong picture still gives a readable message. The comparison comes first, so equal
            // cells never raise the count.
            if (b.at(x, y) != want && ++differing <= 8) {
                first += fmt::format("\n({}, {}) {}: '{}' where '{}' was drawn", x, y,
                                     covered ? "chooser" : "sheet", b.at(x, y).symbol, want.symbol);
            }
            // Keeps the test from passing for nothing: at least one covered cell must differ from
            // what the sheet has there.
            if (covered && sheet_alone.at(x, y) != b.at(x, y)) sheet_hidden = true;
        }
    }
    EXPECT_EQ(differing, 0) << "cells that differ, the first of them:" << first;
    EXPECT_TRUE(sheet_hidden) << "the chooser must lie over drawn parts of the sheet";
}

}  // namespace
}  // namespace korvane::tui::render
