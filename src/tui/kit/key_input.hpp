#pragma once

#include <optional>

#include "tui/kit/key_decoder.hpp"
#include "tui/kit/keys.hpp"
#include "tui/kit/terminal.hpp"
#include "util/cli_error.hpp"
#include "util/signals.hpp"
#include "util/wait.hpp"

// The keyboard of a full-screen run. The terminal is the run's only input and the key decoder is
// the only reader of it: between loads the event loop takes key presses from it; while a
// request runs, it is a stop source of the request's wait, so Esc or Ctrl+C abandons the request
// (its connection is dropped) and every other key is thrown away, so that nothing typed during a
// load is acted on afterwards. A signal that ends the run (the signal scope) stops both waits.

namespace korvane::tui::kit {

/// The terminal's input descriptor, its decoder, and the signal scope that ends the run.
class KeyInput final : public util::StopSource {
  public:
    /// `fd` is the terminal's input, in raw mode; `signals` may be null (tests). `openers`, when
    /// given, joins every wait of the input, so that an opener the run started is
    /// collected as soon as it ends. The waiter, the scope and the openers must outlive the
    /// input.
    KeyInput(int fd, const util::Waiter& waiter, util::SignalScope* signals,
             util::StopSource* openers = nullptr)
        : fd_(fd), waiter_(&waiter), signals_(signals), openers_(openers) {}

    /// The next key press, sleeping until one arrives, a signal of the scope arrives, or `until`
    /// passes, whichever is first; while bytes wait to be told apart (a lone Esc), until the
    /// decoder's deadline too. None once `until` has passed. Repeats and releases are dropped.
    /// Errors: `CliError::stopped` with the signal's stop; `terminal_error` once the
    /// terminal cannot be read (its end included).
    Result<std::optional<KeyEvent>> next_key(util::SteadyTime until);

    /// The terminal whose pending frames the waits of `next_key` and `flush` write as it takes
    /// them; it must outlive the input, and its descriptor must not be the input's.
    void write_frames_to(Terminal& frames) { frames_ = &frames; }
    /// Waits until the terminal has taken every pending frame (a step's first frame, which must
    /// show while the step runs), or a signal of the scope arrives. Keys are left unread for the
    /// step that follows, which reads them as it reads those typed while it runs.
    /// Errors: `CliError::stopped` with the signal's stop; the terminal's write failure.
    Result<void> flush();

    /// The wait of a request that Esc or Ctrl+C abandons (with the cancel key's stop); every
    /// other key read meanwhile is discarded. A signal abandons it with the signal's stop; a
    /// terminal that can no longer be read with the cancel key's (see `closed`). It refers to
    /// this input.
    util::Wait cancel_wait();

    /// As a stop source of a request: the terminal's keys, of which only the cancel keys count.
    [[nodiscard]] int fd() const override { return fd_; }
    /// The decoder's deadline: a lone Esc is a cancel key once it passes.
    [[nodiscard]] std::optional<util::SteadyTime> due() const override;
    std::optional<util::Stop> check() override;

    /// The error number of a terminal that can no longer be read (0 while it can).
    [[nodiscard]] int closed() const { return closed_; }

  private:
    // Whether the terminal has input (or its end) to read now, without waiting.
    bool readable_now() const;
    // Reads what the terminal holds into the decoder; called only when it is readable.
    void read_terminal();
    // The next decoded press; repeats and releases are used up on the way.
    std::optional<KeyEvent> next_press();

    int fd_;
    const util::Waiter* waiter_;
    util::SignalScope* signals_;
    util::StopSource* openers_;
    Terminal* frames_ = nullptr;
    KeyDecoder decoder_;
    int closed_ = 0;
};

}  // namespace korvane::tui::kit
