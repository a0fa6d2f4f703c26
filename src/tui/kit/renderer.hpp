#pragma once

#include <optional>
#include <string>

#include "tui/kit/buffer.hpp"

// Turning cell buffers into the bytes that update a terminal.

namespace korvane::tui::kit {

struct RenderOptions {
    /// With colour off, every colour is the terminal's default; bold, underline and reverse
    /// are still drawn.
    bool color = true;
};

/// Brings a terminal from one frame to the next. It remembers the last frame it sent and what it
/// left the terminal in (cursor position, colours and attributes, cursor shown or hidden), and
/// sends only the cells that changed, with the shortest cursor moves and attribute changes it
/// finds. The first frame, a frame of another size and the frame after `invalidate` clear the
/// screen and draw every cell that is not blank. A frame equal to the last one, with the cursor
/// where it was, gives no bytes at all.
///
/// It assumes that nothing else writes to the terminal between frames, and that the terminal
/// moves its cursor by the width of every cell it draws; after a cluster of several scalar
/// values, whose width terminals disagree on, it places the cursor again instead of trusting it.
class Renderer {
  public:
    explicit Renderer(RenderOptions options = {}) : options_(options) {}

    /// The bytes that turn the last frame into `next` (a buffer whose area starts at the
    /// top-left corner of the screen), then show the cursor at `cursor` or hide it.
    std::string render(Buffer next, std::optional<Position> cursor);
    /// The same for a frame the caller draws again and again: `next` is kept as the last frame,
    /// and `next` gets back the buffer of the frame before it (whose cells are stale), so that
    /// no frame allocates a buffer of its own.
    std::string render_swap(Buffer& next, std::optional<Position> cursor);
    /// Forgets the last frame and the terminal's state: the next frame is drawn in full.
    void invalidate();
    /// The bytes that clear the screen, after which the last frame counts as blank cells of
    /// `size` (so a following frame of that size sends only its non-blank cells).
    std::string clear(Size size);

  private:
    void move_to(std::string& out, std::uint16_t x, std::uint16_t y);
    void set_pen(std::string& out, const CellStyle& style);
    [[nodiscard]] CellStyle visible(const CellStyle& s) const {
        return options_.color ? s : CellStyle{Color::reset(), Color::reset(), s.modifiers};
    }
    [[nodiscard]] bool same(const Cell& a, const Cell& b) const {
        // A trailing half is drawn by its lead: only its being one counts.
        if (a.is_trailing_half() || b.is_trailing_half()) {
            return a.is_trailing_half() && b.is_trailing_half();
        }
        if (a.width != b.width || a.symbol != b.symbol) return false;
        if (options_.color) return a.style == b.style;
        return a.style.modifiers == b.style.modifiers;
    }

    RenderOptions options_;
    std::optional<Buffer> previous_;
    std::optional<CellStyle> pen_;
    std::optional<Position> at_;
    std::optional<bool> cursor_shown_;
};

}  // namespace korvane::tui::kit
