#include "tui/kit/terminal.hpp"

namespace korvane::tui::kit {

Result<void> Terminal::clear() {
    auto size = io_.size();
    if (!size) return fail(std::move(size.error()));
    auto written = io_.write(renderer_.clear(*size));
    if (!written) renderer_.invalidate();
    return written;
}

Result<void> Terminal::draw(const std::function<void(Frame&)>& paint) {
    auto size = io_.size();
    if (!size) return fail(std::move(size.error()));
    Buffer buffer(Rect::of(*size));
    Frame frame(buffer);
    paint(frame);
    const std::string bytes = renderer_.render(std::move(buffer), frame.cursor());
    if (bytes.empty()) return {};
    auto written = io_.write(bytes);
    // After a failed or partial write the screen is unknown.
    if (!written) renderer_.invalidate();
    return written;
}

}  // namespace korvane::tui::kit
