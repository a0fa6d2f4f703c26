#include "tui/kit/terminal.hpp"

#include "util/cli_error.hpp"

namespace korvane::tui::kit {

Result<void> Terminal::clear() {
    auto size = TRY(io_.size());
    auto written = io_.write(renderer_.clear(size));
    if (!written) renderer_.invalidate();
    return written;
}

Result<void> Terminal::draw(const std::function<void(Frame&)>& paint) {
    auto size = TRY(io_.size());
    if (spare_.area() != Rect::of(size)) {
        spare_ = Buffer(Rect::of(size));
    } else {
        spare_.reset();
    }
    Frame frame(spare_);
    paint(frame);
    const std::string bytes = renderer_.render_swap(spare_, frame.cursor());
    if (bytes.empty()) return {};
    auto written = io_.write(bytes);
    // After a failed or partial write the screen is unknown.
    if (!written) renderer_.invalidate();
    return written;
}

}  // namespace korvane::tui::kit
