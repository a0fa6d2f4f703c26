#include "tui/kit/buffer.hpp"

#include <algorithm>
#include <cstring>

#include "tui/kit/grapheme.hpp"

namespace korvane::tui::kit {

namespace {

std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    return 2;
}

}  // namespace

void Symbol::assign_cut(std::string_view text) {
    // Whole scalar values only, and no joiner left pointing at nothing.
    std::size_t keep = 0;
    while (keep < text.size()) {
        const std::size_t n = sequence_length(static_cast<unsigned char>(text[keep]));
        if (keep + n > kCapacity) break;
        keep += n;
    }
    while (keep >= 3 && text.substr(keep - 3, 3) == "\u200D") keep -= 3;
    std::copy_n(text.data(), keep, bytes_.data());
    size_ = static_cast<std::uint8_t>(keep);
}

bool Symbol::composed() const {
    return size_ > 0 && size_ > sequence_length(static_cast<unsigned char>(bytes_[0]));
}

Buffer::Buffer(Rect area) : area_(area), cells_(area.area()) {}

// A wide cluster is only ever drawn whole: when one of its halves is about to be replaced, the
// other half becomes a space of the same style.
void Buffer::blank_if_half(std::uint16_t x, std::uint16_t y) {
    Cell& c = cell(x, y);
    if (c.is_trailing_half()) {
        if (x > area_.x) {
            Cell& lead = cell(static_cast<std::uint16_t>(x - 1), y);
            lead.symbol = Symbol();
            lead.width = 1;
        }
        c.symbol = Symbol();
        c.width = 1;
    } else if (c.width == 2) {
        if (x + 1 < area_.right()) {
            Cell& tail = cell(static_cast<std::uint16_t>(x + 1), y);
            tail.symbol = Symbol();
            tail.width = 1;
        }
        c.symbol = Symbol();
        c.width = 1;
    }
}

void Buffer::put_slow(std::uint16_t x, std::uint16_t y, std::string_view symbol, std::uint8_t width,
                      const Style& style) {
    if (width != 2) {
        Cell& c = cell(x, y);
        blank_if_half(x, y);
        c.symbol.assign(symbol);
        c.width = 1;
        c.style = style.apply(c.style);
        return;
    }
    if (x + 1 >= area_.right()) return;
    blank_if_half(x, y);
    if (width == 2) blank_if_half(static_cast<std::uint16_t>(x + 1), y);
    Cell& c = cell(x, y);
    c.symbol.assign(symbol);
    c.width = width == 2 ? 2 : 1;
    c.style = style.apply(c.style);
    if (width == 2) {
        Cell& tail = cell(static_cast<std::uint16_t>(x + 1), y);
        tail.symbol.clear();
        tail.width = 0;
        tail.style = c.style;
    }
}

std::uint16_t Buffer::set_string(std::uint16_t x, std::uint16_t y, std::string_view text,
                                 const Style& style, std::uint16_t max_width, bool* complete) {
    if (complete) *complete = text.empty();
    if (y < area_.y || y >= area_.bottom() || x >= area_.right() || x < area_.x) return 0;
    const std::uint16_t limit = std::min(area_.right(), saturating_add(x, max_width));
    GraphemeReader reader(text);
    Grapheme g;
    std::uint16_t col = x;
    bool whole = true;
    while (reader.next(g)) {
        if (col + g.width > limit) {
            whole = false;
            break;
        }
        put(col, y, g.symbol, g.width, style);
        col = static_cast<std::uint16_t>(col + g.width);
    }
    if (complete) *complete = whole;
    return static_cast<std::uint16_t>(col - x);
}

void Buffer::set_style(const Rect& area, const Style& style) {
    if (style.is_empty()) return;
    const Rect r = area.intersection(area_);
    if (r.empty()) return;
    // Whole screens are styled several times a frame: the partial style is unpacked once, and
    // a run of cells in one look (the usual case) is worked out once.
    CellStyle last_in = cell(r.x, r.y).style;
    CellStyle last_out = style.apply(last_in);
    for (std::uint16_t y = r.y; y < r.bottom(); ++y) {
        Cell* row = &cell(r.x, y);
        for (std::uint16_t i = 0; i < r.width; ++i) {
            CellStyle& cs = row[i].style;
            if (!(cs == last_in)) {
                last_in = cs;
                last_out = style.apply(cs);
            }
            cs = last_out;
        }
    }
}

void Buffer::reset(const Rect& area) {
    const Rect r = area.intersection(area_);
    if (r.empty()) return;
    for (std::uint16_t y = r.y; y < r.bottom(); ++y) {
        // Blanking a rectangle must not leave half of a wide cluster standing at its edges.
        if (cell(r.x, y).is_trailing_half()) blank_if_half(r.x, y);
        if (r.right() < area_.right() && cell(r.right(), y).is_trailing_half()) {
            blank_if_half(r.right(), y);
        }
        // Copied from one blank cell: building a blank in place costs a store per byte.
        static const Cell blank{};
        Cell* row = &cell(r.x, y);
        for (std::uint16_t i = 0; i < r.width; ++i) std::memcpy(&row[i], &blank, sizeof(Cell));
    }
}

void Buffer::paste(const Buffer& from) {
    const Rect r = from.area().intersection(area_);
    if (r.empty()) return;
    for (std::uint16_t y = r.y; y < r.bottom(); ++y) {
        if (cell(r.x, y).is_trailing_half()) blank_if_half(r.x, y);
        if (r.right() < area_.right() && cell(r.right(), y).is_trailing_half()) {
            blank_if_half(r.right(), y);
        }
        std::memcpy(&cell(r.x, y), &from.at(r.x, y), sizeof(Cell) * r.width);
    }
}

}  // namespace korvane::tui::kit
