#include "tui/kit/paragraph.hpp"

#include <string>

#include "tui/kit/grapheme.hpp"
#include "util/text.hpp"

namespace korvane::tui::kit {

namespace {

// A cluster as the buffer will hold it: kept inline, so that laying out a line allocates once.
struct Piece {
    Symbol symbol;
    std::uint8_t width;
    bool blank;
    Style style;
};

struct Row {
    std::size_t begin;
    std::size_t end;
};

// Into `out`, which the lines of one paragraph share so that laying them out allocates once.
void pieces_of(const Line& line, std::vector<Piece>& out) {
    out.clear();
    std::size_t bytes = 0;
    for (const Span& span : line.spans) bytes += span.content.size();
    out.reserve(bytes);
    for (const Span& span : line.spans) {
        const Style style = line.style.patch(span.style);
        GraphemeReader reader(span.content);
        Grapheme g;
        while (reader.next(g)) {
            bool blank = false;
            if (g.symbol.size() == 1) {
                // The only printable ASCII white space.
                blank = g.symbol[0] == ' ';
            } else if (!g.composed) {
                std::size_t pos = 0;
                blank = util::is_unicode_whitespace(util::next_char(g.symbol, pos));
            }
            out.push_back({Symbol(g.symbol), g.width, blank, style});
        }
    }
}

// Greedy word wrapping: a word goes on the current row when it fits, else it starts a new one;
// only a word wider than a whole row is broken inside.
std::vector<Row> wrap_rows(const std::vector<Piece>& p, std::uint16_t width, bool trim) {
    std::vector<Row> rows;
    const std::size_t w = width == 0 ? 1 : width;
    std::size_t begin = 0, end = 0, used = 0;
    bool continuation = false;
    const auto finish = [&](bool drop_trailing_blanks) {
        if (drop_trailing_blanks) {
            while (end > begin && p[end - 1].blank) --end;
        }
        rows.push_back({begin, end});
        continuation = true;
        used = 0;
    };
    const auto start_at = [&](std::size_t i) { begin = end = i; };

    std::size_t i = 0;
    start_at(0);
    while (i < p.size()) {
        if (p[i].blank) {
            std::size_t j = i;
            while (j < p.size() && p[j].blank) ++j;
            if (end == begin && (trim || continuation)) {
                start_at(j);
            } else {
                for (std::size_t k = i; k < j; ++k) {
                    if (used + p[k].width > w) {
                        finish(true);
                        start_at(j);
                        break;
                    }
                    used += p[k].width;
                    end = k + 1;
                }
            }
            i = j;
            continue;
        }
        std::size_t j = i, word = 0;
        while (j < p.size() && !p[j].blank) word += p[j++].width;
        bool has_word = false;
        for (std::size_t k = begin; k < end; ++k) has_word = has_word || !p[k].blank;
        if (used + word > w && has_word) {
            finish(true);
            start_at(i);
        }
        for (std::size_t k = i; k < j; ++k) {
            if (used + p[k].width > w && end > begin) {
                finish(false);
                start_at(k);
            }
            used += p[k].width;
            end = k + 1;
        }
        i = j;
    }
    if (end > begin || rows.empty() || !continuation) rows.push_back({begin, end});
    return rows;
}

std::size_t row_width(const std::vector<Piece>& p, const Row& r) {
    std::size_t w = 0;
    for (std::size_t k = r.begin; k < r.end; ++k) w += p[k].width;
    return w;
}

void draw_row(const std::vector<Piece>& p, const Row& r, Alignment where, const Rect& area,
              Buffer& buffer) {
    const std::size_t w = row_width(p, r);
    std::uint16_t x = area.x;
    if (w < area.width) {
        const auto slack = static_cast<std::uint16_t>(area.width - w);
        if (where == Alignment::Center) x = static_cast<std::uint16_t>(x + slack / 2);
        if (where == Alignment::Right) x = static_cast<std::uint16_t>(x + slack);
    }
    for (std::size_t k = r.begin; k < r.end; ++k) {
        if (x + p[k].width > area.right()) break;
        buffer.put(x, area.y, p[k].symbol, p[k].width, p[k].style);
        x = static_cast<std::uint16_t>(x + p[k].width);
    }
}

}  // namespace

std::size_t Paragraph::row_count(std::uint16_t width) const {
    if (overflow != Overflow::Wrap) return lines.size();
    std::size_t n = 0;
    std::vector<Piece> p;
    for (const Line& line : lines) {
        pieces_of(line, p);
        n += wrap_rows(p, width, trim).size();
    }
    return n;
}

void Paragraph::render(const Rect& area, Buffer& buffer) const {
    const Rect outer = area.intersection(buffer.area());
    if (outer.empty()) return;
    buffer.set_style(outer, style);
    Rect inner = outer;
    if (block) {
        block->render(outer, buffer);
        inner = block->inner(outer);
    }
    if (inner.empty()) return;

    std::size_t skip = scroll;
    std::uint16_t y = inner.y;
    std::vector<Piece> p;
    for (const Line& line : lines) {
        if (y >= inner.bottom()) break;
        const Alignment where = line.alignment.value_or(alignment);
        if (overflow == Overflow::Clip) {
            if (skip > 0) {
                --skip;
                continue;
            }
            Line l = line;
            l.alignment = where;
            l.render(inner.row(static_cast<std::uint16_t>(y - inner.y)), buffer);
            ++y;
            continue;
        }
        pieces_of(line, p);
        if (overflow == Overflow::Ellipsis) {
            if (skip > 0) {
                --skip;
                continue;
            }
            Row r{0, p.size()};
            if (row_width(p, r) > inner.width) {
                std::size_t used = 0;
                r.end = 0;
                while (r.end < p.size() && used + p[r.end].width + 1 <= inner.width) {
                    used += p[r.end++].width;
                }
                const Style mark = r.end > 0 ? p[r.end - 1].style : line.style;
                p.insert(p.begin() + static_cast<std::ptrdiff_t>(r.end),
                         Piece{Symbol("\u2026"), 1, false, mark});
                ++r.end;
            }
            draw_row(p, r, where, {inner.x, y, inner.width, 1}, buffer);
            ++y;
            continue;
        }
        for (const Row& r : wrap_rows(p, inner.width, trim)) {
            if (skip > 0) {
                --skip;
                continue;
            }
            if (y >= inner.bottom()) break;
            draw_row(p, r, where, {inner.x, y, inner.width, 1}, buffer);
            ++y;
        }
    }
}

}  // namespace korvane::tui::kit
