/*
 * Measures styled text and draws a line of spans end to end into one row, starting where the
 * alignment puts it.
 */
#include "tui/kit/text.hpp"

#include "tui/kit/grapheme.hpp"

namespace korvane::tui::kit {

std::size_t Span::width() const { return text_width(content); }

std::size_t Line::width() const {
    std::size_t w = 0;
    for (const Span& s : spans) w += s.width();
    return w;
}

std::string Line::plain() const {
    std::string out;
    for (const Span& s : spans) out += s.content;
    return out;
}

std::uint16_t Line::render(const Rect& area, Buffer& buffer, Alignment fallback) const {
    if (area.empty()) return 0;
    const Alignment where = alignment.value_or(fallback);
    // Left alignment needs no slack, so the spans are not measured and 0 stands in for their
    // width.
    const std::size_t w = where == Alignment::Left ? 0 : width();
    std::uint16_t x = area.x;
    // A line that fills the area or overflows it starts at the left edge whatever its alignment.
    // One of width 4 in 11 columns has a slack of 7: centred it starts 3 columns in, right-aligned
    // 7.
    if (w < area.width) {
        const auto slack = static_cast<std::uint16_t>(area.width - w);
        if (where == Alignment::Center) x = static_cast<std::uint16_t>(x + slack / 2);
        if (where == Alignment::Right) x = static_cast<std::uint16_t>(x + slack);
    }
    std::uint16_t drawn = 0;
    for (const Span& s : spans) {
        if (x >= area.right()) break;
        bool complete = false;
        // What the span's style leaves out comes from the line's.
        const std::uint16_t n =
            buffer.set_string(x, area.y, s.content, style.patch(s.style),
                              static_cast<std::uint16_t>(area.right() - x), &complete);
        x = static_cast<std::uint16_t>(x + n);
        drawn = static_cast<std::uint16_t>(drawn + n);
        // Text after a cut would stand where the cut part should have been.
        if (!complete) break;
    }
    return drawn;
}

}  // namespace korvane::tui::kit
