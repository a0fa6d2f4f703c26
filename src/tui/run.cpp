#include "tui/run.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include "tui/cancel.hpp"
#include "tui/kit/terminal.hpp"
#include "tui/kit/terminal_io.hpp"
#include "tui/loads.hpp"
#include "tui/render/frame.hpp"
#include "tui/state.hpp"
#include "tui/workflow.hpp"
#include "util/signals.hpp"

namespace korvane::tui {

using state::UiAction;

namespace {

constexpr std::chrono::milliseconds kPoll{200};

struct Loop {
    const util::Environment& env;
    const config::ResolvedProfile& profile;
    const api::ApiClient& client;
    state::LedgerState& state;
    kit::Terminal& terminal;
    cancel::KeyInput& input;

    Result<void> draw() {
        return terminal.draw([&](kit::Frame& frame) { render::draw(state, frame); });
    }

    // Carries out one action; an error is a terminal failure.
    Result<void> perform(UiAction action) {
        using Kind = UiAction::Kind;
        switch (action.kind) {
            case Kind::None:
            case Kind::Quit:
            case Kind::SignIn:
                return {};
            case Kind::ReloadLedger:
                TRY(draw());
                state::reload_ledger(state, client, input.cancel_wait());
                return {};
            case Kind::LoadCompleteRecord:
                TRY(draw());
                state::load_complete_record(state, client, input.cancel_wait());
                return {};
            case Kind::LoadTab:
                TRY(draw());
                state::load_incident_tab(state, client, action.tab, input.cancel_wait());
                return {};
            case Kind::OpenInBrowser:
                state.open_selected_in_browser(client.instance_url());
                return {};
            case Kind::OpenIncidentActions:
                state.open_incident_actions(action.from_sheet);
                return {};
            case Kind::PrepareReview:
                state.status = state::StatusMessage::info(
                    fmt::format("{} Esc cancels.", workflow::preparing_text(action.form->kind)));
                TRY(draw());
                workflow::prepare_review(env, state, profile, client, *action.form, input);
                return {};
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
        TRY(loop.draw());
        auto key = loop.input.next_key(kPoll);
        if (loop.input.interrupted()) return fail(CliError::stopped(util::Stop::by_signal(*loop.input.interrupted())));
        if (loop.input.closed() != 0) return fail(kit::terminal_error(loop.input.closed()));
        if (!key) continue;
        UiAction action = loop.state.handle_key(*key);
        if (action.kind == UiAction::Kind::Quit) return false;
        if (action.kind == UiAction::Kind::SignIn) return true;
        TRY(loop.perform(std::move(action)));
        if (loop.input.interrupted()) return fail(CliError::stopped(util::Stop::by_signal(*loop.input.interrupted())));
        if (loop.input.closed() != 0) return fail(kit::terminal_error(loop.input.closed()));
    }
}

}  // namespace

kit::SessionOptions session_options() {
    return kit::SessionOptions{
        .alternate_screen = true, .hide_cursor = true, .enhanced_keys = true};
}

void restore_terminal(kit::TerminalSession& session) { (void)session.restore(); }

Result<bool> run(const util::Environment& env, const config::ResolvedProfile& profile,
                 const api::ApiClient& client, TuiOptions options) {
    TRY(validate_options(options));
    TRY(require_terminals());
    // A signal sent from outside ends the run through the same way out as q: the terminal is
    // given back before the program ends by that signal.
    auto signals = TRY(util::SignalWatch::install({SIGTERM, SIGHUP, SIGINT}));
    auto session = TRY(kit::TerminalSession::open(STDIN_FILENO, STDOUT_FILENO, session_options()));

    kit::FdTerminalIo io(STDOUT_FILENO);
    kit::Terminal terminal(io, kit::RenderOptions{.color = options.color});
    cancel::KeyInput input(STDIN_FILENO, &signals);
    state::LedgerState state(profile.name, profile.instance, profile.read_only, std::move(options));
    Loop loop{env, profile, client, state, terminal, input};

    auto outcome = [&]() -> Result<bool> {
        TRY(terminal.clear());
        TRY(loop.draw());
        state::reload_ledger(state, client, input.cancel_wait());
        if (input.interrupted()) return fail(CliError::stopped(util::Stop::by_signal(*input.interrupted())));
        return event_loop(loop);
    }();
    restore_terminal(session);
    return outcome;
}

}  // namespace korvane::tui
