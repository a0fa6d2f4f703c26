#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "tui/kit/emulator.hpp"
#include "tui/kit/renderer.hpp"
#include "tui/workspace_fixture.hpp"

// Workspace frames as a terminal shows them: drawn, turned into bytes by the renderer and read
// by a terminal emulator, which must show every cell where the frame has it.

namespace korvane::tui::render {
namespace {

using namespace korvane::tui::testing;
using state::LedgerState;

const std::string kFlags = "\U0001F1EF\U0001F1F5\U0001F1FA\U0001F1F8\U0001F1E9\U0001F1EA";
const actions::IncidentTarget kTarget{sys_id(1), "INC0000001", actions::kFromLedger};

LedgerState with_form(LedgerState s) {
    actions::ActionForm form = actions::new_action_form(actions::ActionKind::WorkNote, kTarget);
    form.fields[0].value = kFlags + " noted";
    s.overlay = state::overlay::ActionForm{form};
    return s;
}

TEST(WorkspaceOnATerminal, FlagsAreDrawnWholeAndTheBordersStayInTheirColumns) {
    struct Case {
        const char* name;
        std::function<LedgerState()> make;
        // How often the screen shows the three flags: in the index, the preview, the popup.
        std::size_t shown;
    };
    const auto ledger = [] { return loaded_state({incident(1, kFlags + " at the front desk")}); };
    const Case cases[] = {
        {"the ledger and the preview", ledger, 2},
        {"the sheet popup",
         [&] {
             LedgerState s = ledger();
             s.overlay = state::overlay::Sheet{};
             return s;
         },
         3},
        {"the action form", [&] { return with_form(loaded_state(incidents(1))); }, 1},
    };
    for (const Case& c : cases) {
        LedgerState s = c.make();
        std::optional<kit::Position> cursor;
        const kit::Buffer frame = paint(s, 200, 60, &cursor);
        kit::testing::Emulator emu(60, 200);
        kit::Renderer renderer;
        emu.write(renderer.render(frame, cursor));
        kit::testing::expect_screen(emu, frame, true, cursor, c.name);
        std::size_t shown = 0;
        for (int y = 0; y < 60; ++y) {
            const std::string row = emu.row_text(y, 200);
            if (row.find(kFlags) == std::string::npos) continue;
            for (auto at = row.find(kFlags); at != std::string::npos;
                 at = row.find(kFlags, at + 1)) {
                ++shown;
            }
            // The preview's right border, beside the flags or under a popup that holds them.
            EXPECT_EQ(emu.cell(199, y).chars[0], U'\u2502') << c.name << " row " << y;
        }
        EXPECT_EQ(shown, c.shown) << c.name;
    }
}

}  // namespace
}  // namespace korvane::tui::render
