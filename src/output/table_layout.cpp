#include "output/table_layout.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>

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

std::size_t longest_plain_word(std::string_view text, std::size_t cap) {
    const char* data = text.data();
    const std::size_t size = text.size();
    std::size_t longest = 0, start = 0;
    auto space_at = [&](std::size_t at) {
        longest = std::max(longest, at - start);
        start = at + 1;
    };
    if (size < 8) {
        for (std::size_t at = 0; at < size; ++at) {
            if (data[at] == ' ') space_at(at);
        }
        return std::max(longest, size - start);
    }
    // Eight bytes at a time, the last eight overlapping those before: nearly every cell of a
    // list is looked into, and most are short.
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F, kHigh = 0x8080808080808080;
    constexpr std::uint64_t kSpaces = 0x2020202020202020;
    auto spaces_in = [&](std::size_t at) {
        std::uint64_t bytes;
        std::memcpy(&bytes, data + at, sizeof bytes);
        // The first byte of the text in the lowest bits.
        if constexpr (std::endian::native == std::endian::big) bytes = std::byteswap(bytes);
        const std::uint64_t x = bytes ^ kSpaces;
        // The top bit of each byte that is a space, and of no other.
        return ~(((x & kLow7) + kLow7) | x) & kHigh;
    };
    auto take = [&](std::uint64_t spaces, std::size_t at) {
        for (; spaces != 0; spaces &= spaces - 1)
            space_at(at + static_cast<std::size_t>(std::countr_zero(spaces)) / 8);
    };
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        if (longest > cap || at - start > cap) return std::max(longest, at - start);
        take(spaces_in(at), at);
    }
    if (at < size) {
        const std::size_t seen = 8 - (size - at);
        take(spaces_in(size - 8) >> (8 * seen), at);
    }
    return std::max(longest, size - std::min(start, size));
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

namespace {

std::size_t sum(std::span<const std::size_t> widths) {
    return std::accumulate(widths.begin(), widths.end(), std::size_t{0});
}

// The width each column gets when it is given at most `level` (its longest word at least, its
// widest text at most).
std::size_t width_at_level(const ColumnExtent& column, std::size_t level) {
    return std::clamp(level, column.longest_word, column.widest);
}

// The highest level (see `width_at_level`) at which the columns fit `room`, when their longest
// words do.
std::size_t fair_share(std::span<const ColumnExtent> columns, std::size_t room) {
    auto fits = [&](std::size_t level) {
        std::size_t total = 0;
        for (const ColumnExtent& column : columns) total += width_at_level(column, level);
        return total <= room;
    };
    std::size_t low = 0, high = room;
    while (low < high) {
        const std::size_t mid = low + (high - low + 1) / 2;
        if (fits(mid)) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    return low;
}

// The widths when the longest words fit `room` but the widest texts do not. A column whose
// text is short enough for a fair share is shown whole: a short column wrapped (a state, a
// priority, a date) is harder to scan than a long text wrapped once more. The columns left
// start at their longest words, and the rest of the room goes to the one whose text is the
// furthest from fitting until it is level with the next, then to both, and so on: the longest
// texts get the width, and no column is given width while another lacks more.
std::vector<std::size_t> share_room(std::span<const ColumnExtent> columns, std::size_t room) {
    const std::size_t level = fair_share(columns, room);
    std::vector<std::size_t> widths;
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const ColumnExtent& column = columns[i];
        const bool whole = column.widest <= level;
        widths.push_back(whole ? column.widest : column.longest_word);
        if (!whole) open.push_back(i);
    }
    const std::size_t left = room - sum(widths);
    // Each open column is filled up to `short_by` less than its widest text, the same for all:
    // the smallest shortfall that the room allows.
    auto filled = [&](std::size_t i, std::size_t short_by) {
        const ColumnExtent& column = columns[i];
        return std::max(column.longest_word, column.widest - std::min(short_by, column.widest));
    };
    auto needs = [&](std::size_t short_by) {
        std::size_t total = 0;
        for (std::size_t i : open) total += filled(i, short_by) - widths[i];
        return total;
    };
    std::size_t most_short = 0;
    for (std::size_t i : open) most_short = std::max(most_short, columns[i].widest - widths[i]);
    std::size_t low = 0, high = most_short;
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (needs(mid) <= left) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    std::size_t spare = left - needs(low);
    for (std::size_t i : open) widths[i] = filled(i, low);
    // What is left over is less than one more for each column that is still short: it goes to
    // the columns with the longest text.
    if (low > 0 && spare > 0) {
        std::vector<std::size_t> short_ones;
        for (std::size_t i : open) {
            if (filled(i, low - 1) > widths[i]) short_ones.push_back(i);
        }
        std::stable_sort(short_ones.begin(), short_ones.end(), [&](std::size_t a, std::size_t b) {
            return columns[a].widest > columns[b].widest;
        });
        for (std::size_t i : short_ones) {
            if (spare == 0) break;
            ++widths[i];
            --spare;
        }
    }
    return widths;
}

// The widths when even the longest words do not fit `room`. Words are cut into as few pieces as
// the room allows: the fewest `pieces` for which every column can be as narrow as its longest
// word in that many pieces, so that a short word is not cut to bits while a long one (an
// identifier, an address) could give the room. Within that, the widths are the ones that cut
// the words of the fewest texts, then add the fewest lines: a column with one long word in one
// text gives its width before a column whose every text holds a word as long. No column is
// narrower than its widest grapheme cluster, so with too many columns the table stays wider
// than the room.
std::vector<std::size_t> cut_words(std::span<const ColumnExtent> columns,
                                   std::span<const WordSpread> spreads, std::size_t room) {
    const std::size_t n = columns.size();
    std::vector<std::size_t> floors(n), highs(n);
    std::size_t longest = 0;
    for (std::size_t i = 0; i < n; ++i) {
        floors[i] = spreads[i].narrowest();
        highs[i] = std::max(floors[i], columns[i].longest_word);
        longest = std::max(longest, highs[i]);
    }
    if (sum(floors) >= room) return floors;
    std::vector<std::size_t> lows = floors;
    for (std::size_t pieces = 2; pieces <= longest; ++pieces) {
        for (std::size_t i = 0; i < n; ++i)
            lows[i] = std::max(floors[i], (highs[i] + pieces - 1) / pieces);
        if (sum(lows) <= room) break;
    }

    // What a column costs at a width: the texts whose words are cut, then the lines added.
    using Cost = std::pair<std::size_t, std::size_t>;
    auto cost_at = [&](std::size_t i, std::size_t width) {
        return Cost{spreads[i].cut_texts(width), spreads[i].cut_lines(width)};
    };
    // best[c][used]: the least cost of the first c columns `used` wide, and the width of the
    // last of them there; the widths are read back from the end.
    constexpr Cost kNone{std::numeric_limits<std::size_t>::max(), 0};
    std::vector<std::vector<Cost>> best(n + 1, std::vector<Cost>(room + 1, kNone));
    std::vector<std::vector<std::size_t>> chosen(n + 1, std::vector<std::size_t>(room + 1, 0));
    best[0][0] = Cost{0, 0};
    for (std::size_t c = 0; c < n; ++c) {
        for (std::size_t width = highs[c]; width >= lows[c] && width > 0; --width) {
            const Cost here = cost_at(c, width);
            for (std::size_t used = 0; used + width <= room; ++used) {
                if (best[c][used] == kNone) continue;
                const Cost total{best[c][used].first + here.first,
                                 best[c][used].second + here.second};
                if (total < best[c + 1][used + width]) {
                    best[c + 1][used + width] = total;
                    chosen[c + 1][used + width] = width;
                }
            }
        }
    }
    // The least cost, and of those the widest table.
    std::size_t end = room;
    for (std::size_t used = room + 1; used-- > 0;) {
        if (best[n][used] < best[n][end]) end = used;
    }
    std::vector<std::size_t> widths(n);
    for (std::size_t c = n; c > 0; --c) {
        widths[c - 1] = chosen[c][end];
        end -= widths[c - 1];
    }
    return widths;
}

}  // namespace

TextExtent measure_up_to(std::string_view text, std::size_t cap) {
    TextExtent extent;
    std::size_t word = 0, pos = 0;
    // Once a word is wider than `cap` the rest changes neither answer.
    while (pos < text.size() && word <= cap) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        std::size_t width = 0;
        if (byte < 0x80) {
            ++pos;
            if (byte == ' ') {
                extent.longest_word = std::max(extent.longest_word, word);
                word = 0;
                ++extent.width;
                continue;
            }
            width = util::is_printable_ascii(byte) ? 1 : 0;
        } else {
            width = static_cast<std::size_t>(util::char_width(util::next_char(text, pos)));
        }
        extent.width += width;
        word += width;
    }
    extent.longest_word = std::max(extent.longest_word, word);
    return extent;
}

void ColumnExtent::add(std::string_view text, std::size_t cap) {
    if (util::is_printable_ascii(text)) return add_plain(text, cap);
    const TextExtent extent = measure_up_to(text, cap);
    widest = std::max(widest, extent.width);
    longest_word = std::max(longest_word, extent.longest_word);
}

void ColumnExtent::add(const ColumnExtent& other) {
    widest = std::max(widest, other.widest);
    longest_word = std::max(longest_word, other.longest_word);
}

void WordSpread::add(std::string_view text) {
    std::size_t longest = 0;
    if (util::is_printable_ascii(text)) {
        longest = longest_plain_word(text, kWidest);
    } else {
        for (std::size_t start = 0; start <= text.size();) {
            const std::size_t end = std::min(text.find(' ', start), text.size());
            util::GraphemeClusters clusters(text.substr(0, end), start);
            std::size_t from = 0, to = 0, width = 0, word = 0;
            while (clusters.next(from, to, width)) {
                word += width;
                widest_cluster_ = std::max(widest_cluster_, width);
            }
            longest = std::max(longest, word);
            start = end + 1;
        }
    }
    longest = std::min(longest, kWidest);
    if (texts_by_word_.size() <= longest) texts_by_word_.resize(longest + 1, 0);
    ++texts_by_word_[longest];
}

std::size_t WordSpread::cut_texts(std::size_t width) const {
    std::size_t texts = 0;
    for (std::size_t word = width + 1; word < texts_by_word_.size(); ++word)
        texts += texts_by_word_[word];
    return texts;
}

std::size_t WordSpread::cut_lines(std::size_t width) const {
    width = std::max<std::size_t>(width, 1);
    std::size_t lines = 0;
    for (std::size_t word = width + 1; word < texts_by_word_.size(); ++word)
        lines += texts_by_word_[word] * ((word + width - 1) / width - 1);
    return lines;
}

std::vector<std::size_t> column_widths(
    std::span<const ColumnExtent> measured, std::size_t width,
    const std::function<std::vector<WordSpread>()>& spread_words) {
    const std::size_t n = measured.size();
    const std::size_t chrome = 3 * n + 1;
    const std::size_t room = width > chrome ? width - chrome : 0;
    // Every column is at least 1 wide, its longest word no wider than its widest text, and
    // neither is wider than the room: past it a text is wrapped or cut in any case, so texts
    // measured whole and texts measured only up to the table's width are laid out alike.
    std::vector<ColumnExtent> columns(measured.begin(), measured.end());
    for (ColumnExtent& column : columns) {
        column.widest = std::clamp<std::size_t>(column.widest, 1, std::max<std::size_t>(room, 1));
        column.longest_word = std::clamp<std::size_t>(column.longest_word, 1, column.widest);
    }
    std::size_t widest = 0, words = 0;
    for (const ColumnExtent& column : columns) {
        widest += column.widest;
        words += column.longest_word;
    }
    if (widest <= room) {
        std::vector<std::size_t> widths;
        for (const ColumnExtent& column : columns) widths.push_back(column.widest);
        return widths;
    }
    if (words <= room) return share_room(columns, room);
    const std::vector<WordSpread> spreads = spread_words();
    return cut_words(columns, spreads, room);
}

}  // namespace korvane::output
