#include "output/table_layout.hpp"

#include <algorithm>

namespace korvane::output {

std::size_t width_up_to(std::string_view text, std::size_t cap) {
    std::size_t width = 0, pos = 0;
    while (pos < text.size() && width <= cap) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            width += util::is_printable_ascii(byte) ? 1 : 0;
            ++pos;
        } else {
            width += static_cast<std::size_t>(util::char_width(util::next_char(text, pos)));
        }
    }
    return width;
}

bool CellLines::next(std::string_view& line, std::size_t& line_width) {
    if (done_) return false;
    while (true) {
        if (cutting_) {
            std::size_t from = 0, to = 0, width = 0;
            while (clusters_.next(from, to, width)) {
                if (end_ > begin_ && used_ + width > width_)
                    return give(line, line_width, from, to, width);
                extend(from, to, width);
            }
            cutting_ = false;
        }
        if (pos_ >= text_.size()) break;
        const std::size_t word_start = text_.find_first_not_of(' ', pos_);
        if (word_start == std::string_view::npos) {
            // Trailing spaces stay when they fit.
            const std::size_t spaces = text_.size() - pos_;
            if (used_ + spaces <= width_) extend(pos_, text_.size(), spaces);
            pos_ = text_.size();
            break;
        }
        const std::size_t spaces = word_start - pos_;
        const std::size_t word_end = std::min(text_.find(' ', word_start), text_.size());
        const std::string_view word = text_.substr(word_start, word_end - word_start);
        const std::size_t word_width = shown_width(word, width_);
        const std::size_t from = pos_;
        pos_ = word_end;
        if (used_ + spaces + word_width <= width_) {
            extend(from, word_end, spaces + word_width);
            continue;
        }
        if (word_width <= width_) {
            if (end_ > begin_) return give(line, line_width, word_start, word_end, word_width);
            extend(word_start, word_end, word_width);
            continue;
        }
        clusters_ = util::GraphemeClusters(text_.substr(0, word_end), word_start);
        cutting_ = true;
        if (end_ > begin_) return give(line, line_width, word_start, word_start, 0);
    }
    done_ = true;
    line = text_.substr(begin_, end_ - begin_);
    line_width = used_;
    return true;
}

std::vector<std::size_t> column_widths(std::vector<std::size_t> natural, std::size_t width) {
    for (std::size_t& w : natural) w = std::max<std::size_t>(w, 1);
    const std::size_t n = natural.size();
    const std::size_t chrome = 3 * n + 1;
    std::size_t budget = width > chrome ? width - chrome : 0;
    std::size_t total = 0;
    for (std::size_t w : natural) total += w;
    if (total <= budget) return natural;

    std::vector<std::size_t> widths(n, 0);
    std::vector<bool> fixed(n, false);
    std::size_t open = n;
    bool changed = true;
    while (changed && open > 0) {
        changed = false;
        const std::size_t share = budget / open;
        for (std::size_t i = 0; i < n; ++i) {
            if (!fixed[i] && natural[i] <= share) {
                widths[i] = natural[i];
                fixed[i] = true;
                budget -= natural[i];
                --open;
                changed = true;
            }
        }
    }
    if (open > 0) {
        const std::size_t share = budget / open;
        std::size_t extra = budget % open;
        for (std::size_t i = 0; i < n; ++i) {
            if (fixed[i]) continue;
            widths[i] = std::max<std::size_t>(1, share + (extra > 0 ? 1 : 0));
            if (extra > 0) --extra;
        }
    }
    return widths;
}

}  // namespace korvane::output
