#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "tui/kit/buffer.hpp"
#include "tui/kit/frame.hpp"
#include "tui/kit/renderer.hpp"
#include "tui/kit/terminal_io.hpp"

// Drawing whole frames on a terminal.

namespace korvane::tui::kit {

/// The most columns and rows a frame covers. A terminal may report any size up to 65535×65535
/// cells, which no screen shows and no buffer of cells should be sized by; one that reports more
/// is drawn in its top left corner, the rest of it cleared.
inline constexpr std::uint16_t kMaxFrameColumns = 1024;
inline constexpr std::uint16_t kMaxFrameRows = 512;

/// The area a frame covers on a terminal of `size`.
constexpr Size frame_size(Size size) {
    return {std::min(size.width, kMaxFrameColumns), std::min(size.height, kMaxFrameRows)};
}

/// Draws frames on a terminal: each `draw` reads the terminal's size (so a resize is picked up
/// by the next frame, with no signal handler), lets the caller paint a fresh buffer of that size
/// (see `frame_size`), and sends what changed since the last frame sent, or nothing when nothing
/// changed. A frame is sent only once the terminal has taken the one before it: a frame painted
/// while bytes are still pending is kept, and the latest one kept goes out as soon as those are
/// written (`write_pending`), so that a terminal that reads slowly gets fewer frames, never a
/// backlog.
class Terminal {
  public:
    /// `io` must outlive the terminal.
    explicit Terminal(TerminalIo& io, RenderOptions options = {}) : io_(io), renderer_(options) {}

    /// Clears the screen (after anything pending). Fails with `terminal_error`.
    Result<void> clear();
    /// Paints one frame with `paint` and sends it, or keeps it while bytes are pending. Fails
    /// with `terminal_error` when the size cannot be read or a write fails (the next frame is
    /// then drawn in full).
    Result<void> draw(const std::function<void(Frame&)>& paint);

    /// Whether bytes or a kept frame wait for the terminal to take them.
    [[nodiscard]] bool pending() const { return kept_ || io_.pending(); }
    /// The descriptor to wait on for room while `pending`.
    [[nodiscard]] int fd() const { return io_.fd(); }
    /// Writes what the terminal takes now, then the kept frame once nothing else is pending.
    /// Fails as `draw` does.
    Result<void> write_pending();

  private:
    Result<void> send_kept();

    TerminalIo& io_;
    Renderer renderer_;
    // The buffer the next frame is painted into: the one before the last, handed back by the
    // renderer, so a frame costs no allocation of a whole screen.
    Buffer spare_;
    // A frame painted into `spare_` while the terminal had not taken the last one yet.
    bool kept_ = false;
    std::optional<Position> kept_cursor_;
};

}  // namespace korvane::tui::kit
