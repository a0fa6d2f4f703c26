#pragma once

#include <termios.h>

#include <functional>
#include <string>

#include "tui/kit/frame.hpp"
#include "tui/kit/terminal.hpp"
#include "tui/kit/terminal_io.hpp"
#include "util/cli_error.hpp"
#include "util/signals.hpp"
#include "util/wait.hpp"

// Owning the terminal for a full-screen run, and giving it back on every way out.

namespace korvane::tui::kit {

struct SessionOptions {
    /// Draw on the alternate screen, so the shell's screen comes back untouched.
    bool alternate_screen = true;
    bool hide_cursor = true;
    /// Ask the terminal to report modified keys that plain bytes cannot tell apart (Shift+Enter
    /// as `CSI 13;2u`), with xterm's modifyOtherKeys level 1, which tmux also understands.
    bool enhanced_keys = false;
};

/// The terminal in raw mode (no echo, no line editing, no signal keys: Ctrl+C arrives as a key),
/// on the alternate screen with the cursor hidden, as the options ask. `restore` gives the
/// terminal back: it drops what the output still holds, resets the saved mode first, then writes
/// what undoes the rest (the keyboard mode, the attributes, the alternate screen, the hidden
/// cursor), giving a terminal that does not read `util::kTerminalGrace` to take it, so that a
/// stalled terminal cannot hold the way out. It runs on every way out: when called, when the
/// session is destroyed (normal return, error or exception), on an exception that nothing
/// catches (before the runtime reports it and aborts, so that its report lands on the normal
/// screen), and on a fatal fault (SIGSEGV, SIGABRT, SIGBUS, SIGFPE), whose handler writes the
/// same bytes as far as the terminal takes them at once, resets the mode, restores the default
/// action and returns, so that the fault recurs (or abort goes on) and ends the process as it
/// would have.
///
/// Only one session can be open at a time.
class TerminalSession {
  public:
    /// Takes over the terminal: `input_fd` is put into raw mode, the set-up bytes go to
    /// `output` (which writes what the terminal takes at once and keeps the rest for its owner's
    /// wait). `waiter` times the way out. Fails with `terminal_error` when the mode cannot be read
    /// or set (nothing was changed) or the set-up bytes cannot be written (the terminal is
    /// restored first), and with `CliError::Unexpected` when another session is open. `output`
    /// and `waiter` must outlive the session.
    static Result<TerminalSession> open(int input_fd, TerminalIo& output,
                                        const util::Waiter& waiter, SessionOptions options = {});

    TerminalSession(TerminalSession&& other) noexcept;
    TerminalSession& operator=(TerminalSession&&) = delete;
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;
    ~TerminalSession() { (void)restore(); }

    /// Gives the terminal back now; later calls do nothing. The mode is reset even when writing
    /// fails; the error is that of the write.
    Result<void> restore();
    [[nodiscard]] bool active() const { return active_; }
    /// The bytes `restore` writes.
    [[nodiscard]] const std::string& restore_bytes() const { return restore_bytes_; }

    /// Gives the terminal back as `restore` does while the process is stopped, keeping the
    /// session for `resume`. Nothing when it is given back already.
    void suspend();
    /// Takes the terminal again: raw mode, and after `suspend` the set-up bytes too, handed to
    /// the output (without one, only the mode, which a shell may have reset while the process was
    /// stopped). Fails with `terminal_error` when the bytes cannot be written.
    Result<void> resume();

  private:
    TerminalSession(int input_fd, TerminalIo& output, const util::Waiter& waiter,
                    const termios& saved, std::string setup, std::string restore)
        : input_fd_(input_fd),
          output_(&output),
          waiter_(&waiter),
          saved_(saved),
          setup_bytes_(std::move(setup)),
          restore_bytes_(std::move(restore)) {}

    // Drops what the output holds and writes the restore bytes as far as the terminal takes
    // them within the grace.
    Result<void> give_back_screen();

    int input_fd_;
    TerminalIo* output_;
    const util::Waiter* waiter_;
    termios saved_;
    std::string setup_bytes_;
    std::string restore_bytes_;
    bool active_ = true;
    bool suspended_ = false;
};

/// The holder of a full-screen run's terminal around a stop (see
/// `util::Signals::watch_terminal_stops`): it suspends the session, and once the process goes on
/// resumes it and draws the whole screen anew with `paint`. It is made before the signal scope
/// that calls it and bound once the session and its terminal exist; until then it does nothing.
class HeldScreen final : public util::TerminalHolder {
  public:
    /// `session` and `terminal` must outlive every later call.
    void hold(TerminalSession& session, Terminal& terminal, std::function<void(Frame&)> paint);

    void release() override;
    /// A failure to draw is left to the next frame, which finds it too.
    void retake() override;

  private:
    TerminalSession* session_ = nullptr;
    Terminal* terminal_ = nullptr;
    std::function<void(Frame&)> paint_;
};

}  // namespace korvane::tui::kit
