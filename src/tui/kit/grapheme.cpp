#include "tui/kit/grapheme.hpp"

#include <algorithm>

#include "util/grapheme.hpp"
#include "util/text.hpp"

namespace korvane::tui::kit {

GraphemeReader::GraphemeReader(std::string_view text) : text_(text) {}

bool GraphemeReader::next_scalar(char32_t& c) {
    if (has_pending_) {
        has_pending_ = false;
        c = pending_;
        return true;
    }
    if (pos_ >= text_.size()) return false;
    c = util::next_char_lossy(text_, pos_);
    if (is_unsafe_scalar(c)) c = U' ';
    return true;
}

bool GraphemeReader::next(Grapheme& out) {
    while (true) {
        // Most text is ASCII: a printable byte followed by another ASCII byte (or nothing) is a
        // cluster of its own, with no table look-up.
        if (!has_pending_ && pos_ < text_.size()) {
            const auto b = static_cast<unsigned char>(text_[pos_]);
            if (b >= 0x20 && b < 0x7F &&
                (pos_ + 1 == text_.size() || static_cast<unsigned char>(text_[pos_ + 1]) < 0x80)) {
                out = {text_.substr(pos_, 1), 1, false};
                ++pos_;
                return true;
            }
        }
        char32_t c = 0;
        if (!next_scalar(c)) return false;
        symbol_.clear();
        util::append_utf8(symbol_, c);
        int width = util::char_width(c);
        std::size_t scalars = 1;
        int regional = util::is_regional_indicator(c) ? 1 : 0;
        // A finder of its own for each cluster, as the shortcut above passes some by: the rules
        // never look back past a boundary.
        util::GraphemeBreaks breaks;
        breaks.starts_cluster(c);
        char32_t following = 0;
        while (next_scalar(following)) {
            if (breaks.starts_cluster(following)) {
                pending_ = following;
                has_pending_ = true;
                break;
            }
            util::append_utf8(symbol_, following);
            width = std::max(width, util::char_width(following));
            ++scalars;
            if (util::is_regional_indicator(following)) ++regional;
        }
        // A flag's two letters stand side by side: a cell of one column would let the next
        // cluster cover its second half.
        if (regional >= 2) width = 2;
        if (width <= 0) continue;
        out = {symbol_, static_cast<std::uint8_t>(std::min(width, 2)), scalars > 1};
        return true;
    }
}

std::size_t text_width(std::string_view text) {
    GraphemeReader reader(text);
    Grapheme g;
    std::size_t width = 0;
    while (reader.next(g)) width += g.width;
    return width;
}

}  // namespace korvane::tui::kit
