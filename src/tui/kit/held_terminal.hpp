#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "console/streams.hpp"
#include "run/context.hpp"
#include "tui/kit/frame.hpp"
#include "tui/kit/key_input.hpp"
#include "tui/kit/renderer.hpp"
#include "tui/kit/session.hpp"
#include "tui/kit/terminal.hpp"
#include "tui/kit/terminal_io.hpp"
#include "util/cli_error.hpp"
#include "util/signals.hpp"

// Taking the run's terminal for a full-screen run, and giving it back on every way out.

namespace korvane::tui::kit {

/// The run's standard input and standard output must both be terminals; else InvalidInput "the
/// TUI requires an interactive terminal on stdin and stdout".
Result<void> require_terminals(const console::Streams& io);

/// The run's terminal held by a full-screen run: in raw mode, on the alternate screen with the
/// cursor hidden and the key reporting that tells Shift+Enter from Enter (see
/// `TerminalSession`), with the frames drawn on it and the keys read from it. A signal sent from
/// outside (SIGINT, SIGTERM, SIGHUP, SIGQUIT) stops the waits of the key input, so that it ends
/// the run through the same way out as a key that leaves; a stop from outside gives the terminal
/// back while the process is stopped and, once it goes on, draws the whole screen anew. The
/// terminal is given back when the holder is destroyed, on every way out, before its signals
/// are no longer watched. Not movable: its parts refer to each other.
class HeldTerminal {
  public:
    /// Draws one whole frame: what a stop gives back is drawn anew with it.
    using Paint = std::function<void(Frame&)>;

    /// Takes the run's terminal (its standard input and the descriptor of its standard output),
    /// drawing with `render`. While the terminal reports no size, frames are drawn at the run's
    /// COLUMNS × LINES where set, else 80 × 24 (see `unsized_terminal`). Nothing is drawn yet.
    /// Errors: those of `require_terminals` (nothing written to the terminal); those of
    /// `util::Signals::watch_terminal_stops`; those of `TerminalSession::open`.
    static Result<std::unique_ptr<HeldTerminal>> take(const run::Context& run, RenderOptions render,
                                                      Paint paint);

    HeldTerminal(const HeldTerminal&) = delete;
    HeldTerminal& operator=(const HeldTerminal&) = delete;
    ~HeldTerminal() = default;

    Terminal& terminal() { return *terminal_; }
    KeyInput& input() { return *input_; }

  private:
    HeldTerminal(int output_fd, Size unsized) : io_(output_fd, unsized) {}

    // Declared in the order of taking: the parts are given back the other way round, the
    // session (which restores the terminal) before the signal scope.
    HeldScreen screen_;
    std::optional<util::SignalScope> signals_;
    FdTerminalIo io_;
    std::optional<TerminalSession> session_;
    std::optional<Terminal> terminal_;
    std::optional<KeyInput> input_;
};

}  // namespace korvane::tui::kit
