/*
 * Paints each frame into a spare buffer and sends it through the renderer, holding back at most
 * one frame while earlier bytes wait.
 */
#include "tui/kit/terminal.hpp"

#include "util/cli_error.hpp"

namespace korvane::tui::kit {

Result<void> Terminal::clear() {
    const Size size = frame_size(TRY(io_.size()));
    // A frame kept for later was painted for the screen before this one.
    kept_ = false;
    auto written = io_.write(renderer_.clear(size));
    if (!written) renderer_.invalidate();
    return written;
}

Result<void> Terminal::draw(const std::function<void(Frame&)>& paint) {
    const Size size = frame_size(TRY(io_.size()));
    // The buffer handed back by the renderer can still have the size from before a resize.
    if (spare_.area() != Rect::of(size)) {
        spare_ = Buffer(Rect::of(size));
    } else {
        spare_.reset();
    }
    Frame frame(spare_);
    paint(frame);
    // The frame counts as kept even when it is sent right below. While bytes are pending, the next
    // `draw` paints over `spare_`, so a newer frame replaces the kept one.
    kept_ = true;
    kept_cursor_ = frame.cursor();
    if (io_.pending()) return {};
    return send_kept();
}

Result<void> Terminal::write_pending() {
    auto written = io_.write_pending();
    if (!written) {
        renderer_.invalidate();
        return written;
    }
    if (kept_ && !io_.pending()) return send_kept();
    return {};
}

Result<void> Terminal::send_kept() {
    kept_ = false;
    const std::string bytes = renderer_.render_swap(spare_, kept_cursor_);
    if (bytes.empty()) return {};
    auto written = io_.write(bytes);
    // After a failed write the screen is unknown.
    if (!written) renderer_.invalidate();
    return written;
}

}  // namespace korvane::tui::kit
