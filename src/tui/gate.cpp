/*
 * Paints the sign-in gate and waits for an answer. The loop holds the terminal, draws a frame,
 * waits a short turn for a key and maps it to an answer; with no answer it draws again, so the
 * layout follows the current window size. Drawing works from the frame and the screen data alone
 * and picks one of three layouts by the space there is.
 */
#include "tui/gate.hpp"

#include <array>

#include "tui/kit/held_terminal.hpp"
#include "tui/kit/layout.hpp"
#include "tui/render/frame.hpp"
#include "tui/render/widgets.hpp"
#include "tui/text_shape.hpp"
#include "tui/theme.hpp"
#include "util/clock.hpp"

namespace korvane::tui {

using kit::Line;
using kit::Rect;
using kit::Span;

namespace {

// How stale the gate may get: a resize is picked up by the next frame.
constexpr std::chrono::milliseconds kRedrawTurn{200};

// None keeps the gate open; the other two end it.
enum class Answer : std::uint8_t { None, SignIn, Leave };

// Enter and Esc are matched by code; only then is the character compared, so other special keys
// are ignored. A plain c does nothing, as it needs Control to leave.
Answer answer_of(const kit::KeyEvent& key) {
    if (key.code == kit::KeyCode::Enter) return Answer::SignIn;
    if (key.code == kit::KeyCode::Esc) return Answer::Leave;
    if (key.code != kit::KeyCode::Char) return Answer::None;
    if (key.ch == U'a') return Answer::SignIn;
    if (key.ch == U'q') return Answer::Leave;
    if (key.ch == U'c' && key.has(kit::kControl)) return Answer::Leave;
    return Answer::None;
}

}  // namespace

void draw_sign_in_gate(kit::Frame& frame, const GateScreen& screen) {
    const Theme theme(screen.color);
    kit::Buffer& buffer = frame.buffer();
    const Rect area = frame.area();
    buffer.set_style(area, theme.fill());
    kit::Block none;
    none.borders = kit::kNoBorders;
    // Below the minimum size the header, body and footer are skipped, and one borderless panel
    // with the title and two keys takes the whole area.
    if (area.width < render::kMinWidth || area.height < render::kMinHeight) {
        render::draw_centered_panel(
            buffer, area, none,
            {Line("SIGN-IN REQUIRED", theme.bright_bold()),
             Line({theme.key_span("enter"), theme.muted_span(" authenticate  \u00b7  "),
                   theme.key_span("q"), theme.muted_span(" quit")})},
            true);
        return;
    }
    const render::FrameRows rows = render::frame_rows(area);

    kit::Block header;
    header.borders = kit::kBottomBorder;
    header.border_style = theme.rule();
    header.render(rows.header, buffer);
    const Rect head = header.inner(rows.header);
    Line({Span(" KORVANE ", theme.on(palette::kInk, palette::kAccent).with(kit::kBold)),
          Span(" SECURE CONNECTION", theme.bright_bold())})
        .render(head.row(0), buffer);
    std::string second = util::terminal_safe(screen.profile);
    if (screen.instance) second += "  \u00b7  " + util::terminal_safe(*screen.instance);
    Line(second, theme.muted()).render(head.row(1), buffer);

    const kit::Block panel = render::bordered(theme.accent(), " SIGN-IN REQUIRED ");
    // The full panel is 11 rows high, so it is used from a body of 12 rows on.
    if (rows.body.height >= 12) {
        render::draw_centered_panel(
            buffer, kit::centered_rect(76, 11, rows.body), panel,
            {Line("CONNECT THE OPERATIONS LEDGER", theme.bright_bold()),
             Line("Authenticate this profile to browse live Korvane records.", theme.text()),
             Line(""), Line(util::terminal_safe(screen.message), theme.muted()), Line(""),
             Line({theme.key_span("enter / a"), Span("  start secure sign-in", theme.text())}),
             Line({theme.key_span("q / esc"), theme.muted_span("    return to the shell")})},
            true);
    } else {
        // This shorter panel has four lines and leaves out the screen's message, so the reason is
        // not visible in a low window.
        render::draw_centered_panel(
            buffer, rows.body.inner({1, 0}), panel,
            {Line("CONNECT THE OPERATIONS LEDGER", theme.bright_bold()),
             Line("This profile needs a Korvane session.", theme.text()),
             Line({theme.key_span("enter / a"), Span("  secure sign-in", theme.text())}),
             Line({theme.key_span("q / esc"), theme.muted_span("    return to shell")})},
            true);
    }

    kit::Block footer;
    footer.borders = kit::kTopBorder;
    footer.border_style = theme.rule();
    footer.render(rows.footer, buffer);
    // The longer sentence takes 68 columns, so it fits from a width of 70; narrower footers get
    // the short one.
    Line(rows.footer.width >= 70
             ? " Sign-in continues outside the TUI, then returns you to this ledger."
             : " Sign-in returns you to this ledger.",
         theme.muted())
        .render(footer.inner(rows.footer).row(0), buffer);
}

Result<bool> run_sign_in_gate(const run::Context& run, const GateScreen& screen) {
    // Declared before the held terminal, so it outlives it; it refers to the caller's screen,
    // which lasts for the whole call.
    const kit::HeldTerminal::Paint paint = [&screen](kit::Frame& f) {
        draw_sign_in_gate(f, screen);
    };
    auto held = TRY(kit::HeldTerminal::take(run, kit::RenderOptions{.color = screen.color}, paint));
    TRY(held->terminal().clear());
    while (true) {
        TRY(held->terminal().draw(paint));
        // The time limit is a point on the run's clock, worked out afresh in each pass, so a turn
        // lasts at most about 200 ms from its own start.
        auto key = TRY(held->input().next_key(util::time_after(run.clock.now(), kRedrawTurn)));
        // No key came within the turn; going round again repaints the gate.
        if (!key) continue;
        const Answer answer = answer_of(*key);
        if (answer != Answer::None) return answer == Answer::SignIn;
    }
}

}  // namespace korvane::tui
