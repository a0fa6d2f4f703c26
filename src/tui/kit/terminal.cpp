#include "tui/kit/terminal.hpp"

namespace korvane::tui::kit {

Result<void> Terminal::clear() {
    renderer_.invalidate();
    return io_.write("\x1b[0m\x1b[H\x1b[2J");
}

Result<void> Terminal::draw(const std::function<void(Frame&)>& paint) {
    auto size = io_.size();
    if (!size) return fail(std::move(size.error()));
    Buffer buffer(Rect::of(*size));
    Frame frame(buffer);
    paint(frame);
    const std::string bytes = renderer_.render(buffer, frame.cursor());
    if (bytes.empty()) return {};
    auto written = io_.write(bytes);
    // After a failed or partial write the screen is unknown.
    if (!written) renderer_.invalidate();
    return written;
}

}  // namespace korvane::tui::kit
