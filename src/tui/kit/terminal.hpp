#pragma once

#include <functional>

#include "tui/kit/buffer.hpp"
#include "tui/kit/frame.hpp"
#include "tui/kit/renderer.hpp"
#include "tui/kit/terminal_io.hpp"

// Drawing whole frames on a terminal.

namespace korvane::tui::kit {

/// Draws frames on a terminal: each `draw` reads the terminal's size (so a resize is picked up
/// by the next frame, with no signal handler), lets the caller paint a fresh buffer of that size,
/// and sends what changed since the last frame in one write, or nothing when nothing changed.
class Terminal {
  public:
    /// `io` must outlive the terminal.
    explicit Terminal(TerminalIo& io, RenderOptions options = {}) : io_(io), renderer_(options) {}

    /// Clears the screen now. Fails with `terminal_error`.
    Result<void> clear();
    /// Paints one frame with `paint` and sends it. Fails with `terminal_error` when the size
    /// cannot be read or the write fails (the next frame is then drawn in full).
    Result<void> draw(const std::function<void(Frame&)>& paint);

  private:
    TerminalIo& io_;
    Renderer renderer_;
};

}  // namespace korvane::tui::kit
