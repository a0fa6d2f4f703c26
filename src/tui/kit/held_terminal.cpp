#include "tui/kit/held_terminal.hpp"

#include <utility>

namespace korvane::tui::kit {

Result<void> require_terminals(const console::Streams& io) {
    // Frames are written to stdout's descriptor itself (never a capture's).
    if (!io.stdin_is_terminal() || io.terminal_output_fd() < 0) {
        return fail(CliError::invalid_input(
            "the TUI requires an interactive terminal on stdin and stdout"));
    }
    return {};
}

Result<std::unique_ptr<HeldTerminal>> HeldTerminal::take(const run::Context& run,
                                                         RenderOptions render, Paint paint) {
    TRY(require_terminals(run.io));
    std::unique_ptr<HeldTerminal> held(
        new HeldTerminal(run.io.terminal_output_fd(),
                         unsized_terminal(run.env.get("COLUMNS"), run.env.get("LINES"))));
    // The signals are watched before the terminal is taken, so that none can end the process
    // while it holds the terminal.
    held->signals_.emplace(TRY(run.signals.watch_terminal_stops(held->screen_)));
    const int in = run.io.input_fd();
    held->session_.emplace(TRY(TerminalSession::open(
        in, held->io_, run.waiter,
        SessionOptions{.alternate_screen = true, .hide_cursor = true, .enhanced_keys = true})));
    held->terminal_.emplace(held->io_, render);
    held->input_.emplace(in, run.waiter, &*held->signals_, &run.openers);
    held->input_->write_frames_to(*held->terminal_);
    held->screen_.hold(*held->session_, *held->terminal_, std::move(paint));
    return held;
}

}  // namespace korvane::tui::kit
