/*
 * Draws the sign-in gate into an in-memory buffer, with no terminal, and compares the text row by
 * row. The constant screen goes through rows_of at three kinds of size: room for the full panel, a
 * low body with a shorter one, and too little room for either. The last test keeps its own buffer
 * because it also reads cell styles, which rows_of does not return.
 */
#include "tui/gate.hpp"

#include <gtest/gtest.h>

#include "tui/kit/grapheme.hpp"
#include "tui/kit/snapshot.hpp"

// One frame of the sign-in gate at the sizes where its layout changes.

namespace korvane::tui {
namespace {

using kit::testing::text_rows;

// Trailing blanks are cut from each row, so expected strings need no padding to the full width; a
// blank row becomes empty.
std::vector<std::string> rows_of(const GateScreen& screen, std::uint16_t w, std::uint16_t h) {
    kit::Buffer b(kit::Rect{0, 0, w, h});
    kit::Frame frame(b);
    draw_sign_in_gate(frame, screen);
    auto rows = text_rows(b);
    for (auto& r : rows) {
        while (!r.empty() && r.back() == ' ') r.pop_back();
    }
    return rows;
}

std::string text(const std::vector<std::string>& rows) {
    std::string out;
    for (const auto& r : rows) out += r + "\n";
    return out;
}

const GateScreen kScreen{"work",
                         "Korvane rejected the current session. Sign in again to continue "
                         "where you left off.",
                         "acme.example.com", true};

TEST(SignInGate, TallBodyShowsTheSevenLinePanel) {
    const auto rows = rows_of(kScreen, 120, 40);
    EXPECT_EQ(rows[0], " KORVANE  SECURE CONNECTION");
    EXPECT_EQ(rows[1], "work  \u00b7  acme.example.com");
    // The body is rows 3 to 36; the 76 × 11 panel sits in its middle.
    const std::size_t top = 3 + (34 - 11) / 2;
    // At 120 by 40, top is 3 + 23 / 2 = 14 in integer division. ASSERT stops here because the next
    // checks count from this border.
    ASSERT_NE(rows[top].find("┌ SIGN-IN REQUIRED "), std::string::npos) << text(rows);
    // The left margin is measured in columns, (120 - 76) / 2 = 22, since find returns byte
    // offsets.
    EXPECT_EQ(kit::text_width(rows[top].substr(0, rows[top].find("┌"))), (120u - 76u) / 2);
    EXPECT_NE(rows[top + 1].find("CONNECT THE OPERATIONS LEDGER"), std::string::npos);
    EXPECT_NE(rows[top + 2].find("Authenticate this profile to browse live Korvane records."),
              std::string::npos);
    EXPECT_NE(text(rows).find("Korvane rejected the current session."), std::string::npos);
    EXPECT_NE(text(rows).find("enter / a  start secure sign-in"), std::string::npos);
    EXPECT_NE(text(rows).find("q / esc    return to the shell"), std::string::npos);
    EXPECT_EQ(rows[38], " Sign-in continues outside the TUI, then returns you to this ledger.");
}

TEST(SignInGate, LowBodyShowsFourLinesWithoutTheMessage) {
    const auto rows = rows_of(kScreen, 60, 13);
    const std::string all = text(rows);
    EXPECT_EQ(all.find("rejected"), std::string::npos);
    EXPECT_NE(all.find("This profile needs a Korvane session."), std::string::npos);
    EXPECT_NE(all.find("enter / a  secure sign-in"), std::string::npos);
    EXPECT_NE(all.find("q / esc    return to shell"), std::string::npos);
    // The box corner takes three bytes in UTF-8, so these six bytes are four columns: blank,
    // corner, blank, S.
    EXPECT_EQ(rows[3].substr(0, 6), " ┌ S") << "inset one column on each side";
    EXPECT_EQ(rows[12], " Sign-in returns you to this ledger.");
}

TEST(SignInGate, TooSmallShowsTheNotice) {
    // One size is too narrow at 49 columns although 30 rows tall, the other too low at 11 rows
    // although 100 columns wide.
    for (auto [w, h] : {std::pair<std::uint16_t, std::uint16_t>{49, 30}, {100, 11}}) {
        std::vector<std::string> shown;
        for (const auto& r : rows_of(kScreen, w, h)) {
            const auto first = r.find_first_not_of(' ');
            if (first != std::string::npos) shown.push_back(r.substr(first));
        }
        EXPECT_EQ(shown, (std::vector<std::string>{"SIGN-IN REQUIRED",
                                                   "enter authenticate  \u00b7  q quit"}))
            << w << "x" << h;
    }
}

TEST(SignInGate, ControlCharactersAreSpacesAndColourOffKeepsBold) {
    GateScreen hostile{"pro\x1b[2Jfile", "bad\x07news\u009b1m", std::nullopt, false};
    kit::Buffer b(kit::Rect{0, 0, 120, 40});
    kit::Frame frame(b);
    draw_sign_in_gate(frame, hostile);
    const auto rows = text_rows(b);
    // ESC alone turns into a blank; the printable rest of the sequence, [2J, stays as text.
    EXPECT_EQ(rows[1].substr(0, 12), "pro [2Jfile ");
    EXPECT_NE(text(rows).find("bad news 1m"), std::string::npos);
    for (const auto& cell : b.cells()) {
        EXPECT_TRUE(cell.style.fg.is_default && cell.style.bg.is_default);
    }
    EXPECT_TRUE(b.at(1, 0).style.modifiers & kit::kBold);
}

}  // namespace
}  // namespace korvane::tui
