#include "tui/run.hpp"

#include <fmt/format.h>

#include "tui/kit/held_terminal.hpp"
#include "tui/loads.hpp"
#include "tui/render/frame.hpp"
#include "tui/state.hpp"
#include "tui/workflow.hpp"
#include "util/clock.hpp"

namespace korvane::tui {

using state::UiAction;

namespace {

// How stale the screen may get: a resize is picked up by the next frame.
constexpr std::chrono::milliseconds kRedrawTurn{200};

struct Loop {
    const run::Context& run;
    const config::ResolvedProfile& profile;
    const api::ApiClient& client;
    state::LedgerState& state;
    kit::Terminal& terminal;
    kit::KeyInput& input;

    // A frame of the loop's turn: what the terminal does not take at once is written while the
    // loop waits for the next key.
    Result<void> redraw() {
        return terminal.draw([&](kit::Frame& frame) { render::draw(state, frame); });
    }

    // A step's first frame, which must be on screen while the step runs.
    Result<void> draw() {
        TRY(redraw());
        return input.flush();
    }

    // Carries out one action; an error is a terminal failure or a stop that ends the run.
    Result<void> perform(UiAction action) {
        using Kind = UiAction::Kind;
        switch (action.kind) {
            case Kind::None:
            case Kind::Quit:
            case Kind::SignIn:
                return {};
            case Kind::ReloadLedger:
                TRY(draw());
                TRY(state::reload_ledger(state, client, input.cancel_wait()));
                return {};
            case Kind::LoadCompleteRecord:
                TRY(draw());
                TRY(state::load_complete_record(state, client, input.cancel_wait()));
                return {};
            case Kind::LoadTab:
                TRY(draw());
                TRY(state::load_incident_tab(state, client, action.tab, input.cancel_wait()));
                return {};
            case Kind::OpenInBrowser:
                state.open_selected_in_browser(client.instance_url(), run.env, run.openers);
                return {};
            case Kind::OpenIncidentActions:
                state.open_incident_actions(action.from_sheet);
                return {};
            case Kind::PrepareReview:
                state.status = state::StatusMessage::info(
                    fmt::format("{} Esc cancels.", workflow::preparing_text(action.form->kind)));
                TRY(draw());
                return workflow::prepare_review(run.env, state, profile, client, *action.form,
                                                input);
            case Kind::ApplyWrite:
                state.status = state::StatusMessage::info(fmt::format(
                    "Applying {}\u2026 Esc cancels.", actions::action_title(action.review->kind)));
                TRY(draw());
                return workflow::apply_write(state, profile, client, *action.review, input,
                                             [&] { return draw(); });
        }
        return {};
    }
};

// The event loop: draw, wait for a key, act. Returns whether the user asked to sign in.
Result<bool> event_loop(Loop& loop) {
    while (true) {
        TRY(loop.redraw());
        auto key = TRY(loop.input.next_key(util::time_after(loop.run.clock.now(), kRedrawTurn)));
        if (!key) continue;
        UiAction action = loop.state.handle_key(*key);
        if (action.kind == UiAction::Kind::Quit) return false;
        if (action.kind == UiAction::Kind::SignIn) return true;
        TRY(loop.perform(std::move(action)));
        // A terminal that closed during a load cancelled it; the run ends before another frame.
        if (loop.input.closed() != 0) return fail(kit::terminal_error(loop.input.closed()));
    }
}

}  // namespace

Result<bool> run_workspace(const run::Context& run, const config::ResolvedProfile& profile,
                           const api::ApiClient& client, TuiOptions options) {
    TRY(validate_options(options));
    state::LedgerState state(profile.name, profile.instance, profile.read_only, std::move(options));
    auto held = TRY(kit::HeldTerminal::take(run, kit::RenderOptions{.color = state.color},
                                            [&state](kit::Frame& f) { render::draw(state, f); }));
    Loop loop{run, profile, client, state, held->terminal(), held->input()};

    TRY(loop.terminal.clear());
    // The first frame stays on screen for the whole first load: it shows that load's panel
    // under the start status, not an empty ledger.
    state.loading = true;
    TRY(loop.draw());
    TRY(state::reload_ledger(state, client, loop.input.cancel_wait()));
    return event_loop(loop);
}

}  // namespace korvane::tui
