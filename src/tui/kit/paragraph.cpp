#include "tui/kit/paragraph.hpp"

#include <optional>
#include <string>

#include "tui/kit/grapheme.hpp"
#include "util/text.hpp"

namespace korvane::tui::kit {

namespace {

// A cluster as the buffer will hold it: kept inline, so that a row of them allocates once.
struct Piece {
    Symbol symbol;
    std::uint8_t width;
    bool blank;
    Style style;
};

// The clusters of a line, read one by one as the layout asks for them: a line of any length is
// never held as clusters whole, only the few that the layout looks ahead at.
class Pieces {
  public:
    explicit Pieces(const Line& line) : line_(line) {}
    Pieces(const Pieces&) = delete;
    Pieces& operator=(const Pieces&) = delete;

    /// The cluster `ahead` places after the next one (0: the next one), or null past the end.
    /// Valid until the next call.
    const Piece* peek(std::size_t ahead = 0) {
        while (ahead_.size() - next_ <= ahead) {
            if (!read()) return nullptr;
        }
        return &ahead_[next_ + ahead];
    }
    void pop() {
        // The layout looks at most a row ahead and then takes all it looked at, so the buffer
        // empties again and again.
        if (++next_ == ahead_.size()) {
            ahead_.clear();
            next_ = 0;
        }
    }

  private:
    bool read() {
        while (true) {
            if (reader_) {
                Grapheme g;
                if (reader_->next(g)) {
                    // Made in place: a copy of a piece just made stalls on its fresh bytes.
                    Piece& piece = ahead_.emplace_back();
                    piece.symbol.assign(g.symbol);
                    piece.width = g.width;
                    piece.blank = is_blank(g);
                    piece.style = style_;
                    return true;
                }
                reader_.reset();
            }
            if (span_ == line_.spans.size()) return false;
            const Span& span = line_.spans[span_++];
            style_ = line_.style.patch(span.style);
            reader_.emplace(span.content);
        }
    }

    static bool is_blank(const Grapheme& g) {
        // The only printable ASCII white space.
        if (g.symbol.size() == 1) return g.symbol[0] == ' ';
        if (g.composed) return false;
        std::size_t pos = 0;
        return util::is_unicode_whitespace(util::next_char(g.symbol, pos));
    }

    const Line& line_;
    std::size_t span_ = 0;
    std::optional<GraphemeReader> reader_;
    Style style_;
    // Clusters read but not yet taken, from `next_` on.
    std::vector<Piece> ahead_;
    std::size_t next_ = 0;
};

// Greedy word wrapping, one row at a time: a word goes on the current row when it fits, else it
// starts a new one; only a word wider than a whole row is broken inside. The blanks at a break
// are dropped, and with `trim` (or on every row after the first) also those a row would start
// with.
class WrappedRows {
  public:
    WrappedRows(const Line& line, std::uint16_t width, bool trim)
        : pieces_(line), width_(width == 0 ? 1 : width), trim_(trim) {}

    /// The next row's clusters into `row`; false after the last row (there is at least one).
    bool next(std::vector<Piece>& row) {
        while (!ready_) {
            if (ended_) return false;
            step();
        }
        ready_ = false;
        row.swap(done_);
        return true;
    }

  private:
    void add(const Piece& piece) {
        row_.push_back(piece);
        used_ += piece.width;
        has_word_ = has_word_ || !piece.blank;
    }

    void finish(bool drop_trailing_blanks) {
        if (drop_trailing_blanks) {
            while (!row_.empty() && row_.back().blank) row_.pop_back();
        }
        done_.swap(row_);
        row_.clear();
        ready_ = true;
        continuation_ = true;
        used_ = 0;
        has_word_ = false;
    }

    void skip_blanks() {
        while (const Piece* p = pieces_.peek()) {
            if (!p->blank) return;
            pieces_.pop();
        }
    }

    // Whether the word that starts at the next cluster is wider than what is left of the row;
    // it is measured only as far as that.
    bool word_overflows() {
        const std::size_t room = used_ >= width_ ? 0 : width_ - used_;
        std::size_t word = 0;
        for (std::size_t ahead = 0;; ++ahead) {
            const Piece* p = pieces_.peek(ahead);
            if (p == nullptr || p->blank) return false;
            word += p->width;
            if (word > room) return true;
        }
    }

    // Lays out one run of blanks, one word or part of one, and stops once a row is finished so
    // that it can be handed out.
    void step() {
        const Piece* p = pieces_.peek();
        if (p == nullptr) {
            if (!row_.empty() || !continuation_) finish(false);
            ended_ = true;
            return;
        }
        if (p->blank) {
            in_word_ = false;
            if (row_.empty() && (trim_ || continuation_)) return skip_blanks();
            for (; p != nullptr && p->blank; p = pieces_.peek()) {
                if (used_ + p->width > width_) {
                    finish(true);
                    return skip_blanks();
                }
                add(*p);
                pieces_.pop();
            }
            return;
        }
        if (!in_word_) {
            in_word_ = true;
            if (has_word_ && word_overflows()) return finish(true);
            p = pieces_.peek();
        }
        for (; p != nullptr && !p->blank; p = pieces_.peek()) {
            const bool cut = used_ + p->width > width_ && !row_.empty();
            if (cut) finish(false);
            add(*p);
            pieces_.pop();
            if (cut) return;
        }
        in_word_ = false;
    }

    Pieces pieces_;
    const std::size_t width_;
    const bool trim_;
    // The row being filled, its columns, and whether it holds anything but blanks.
    std::vector<Piece> row_;
    std::size_t used_ = 0;
    bool has_word_ = false;
    // A finished row not yet handed out.
    std::vector<Piece> done_;
    bool ready_ = false;
    // A row has been finished before the current one.
    bool continuation_ = false;
    // The next cluster goes on with the word being laid out.
    bool in_word_ = false;
    bool ended_ = false;
};

std::size_t row_width(const std::vector<Piece>& row) {
    std::size_t w = 0;
    for (const Piece& piece : row) w += piece.width;
    return w;
}

void draw_row(const std::vector<Piece>& row, Alignment where, const Rect& area, Buffer& buffer) {
    const std::size_t w = row_width(row);
    std::uint16_t x = area.x;
    if (w < area.width) {
        const auto slack = static_cast<std::uint16_t>(area.width - w);
        if (where == Alignment::Center) x = static_cast<std::uint16_t>(x + slack / 2);
        if (where == Alignment::Right) x = static_cast<std::uint16_t>(x + slack);
    }
    for (const Piece& piece : row) {
        if (x + piece.width > area.right()) break;
        buffer.put(x, area.y, piece.symbol, piece.width, piece.style);
        x = static_cast<std::uint16_t>(x + piece.width);
    }
}

// The line's clusters as far as a row of `width` columns can show them, cut so that "…" takes
// the last column when the line is wider.
std::vector<Piece> ellipsis_row(const Line& line, std::uint16_t width) {
    Pieces pieces(line);
    std::vector<Piece> row;
    std::size_t used = 0;
    while (const Piece* p = pieces.peek()) {
        row.push_back(*p);
        pieces.pop();
        used += row.back().width;
        if (used > width) break;
    }
    if (used <= width) return row;
    used = 0;
    std::size_t end = 0;
    while (end < row.size() && used + row[end].width + 1 <= width) used += row[end++].width;
    const Style mark = end > 0 ? row[end - 1].style : line.style;
    row.resize(end);
    row.push_back(Piece{Symbol("\u2026"), 1, false, mark});
    return row;
}

}  // namespace

std::size_t wrapped_row_count(const Line& line, std::uint16_t width, bool trim) {
    WrappedRows rows(line, width, trim);
    std::vector<Piece> row;
    std::size_t n = 0;
    while (rows.next(row)) ++n;
    return n;
}

std::vector<Line> wrapped_lines(const Line& line, std::uint16_t width, bool trim) {
    WrappedRows rows(line, width, trim);
    std::vector<Piece> row;
    std::vector<Line> out;
    while (rows.next(row)) {
        Line& shown = out.emplace_back();
        shown.alignment = line.alignment;
        for (const Piece& piece : row) {
            if (shown.spans.empty() || !(shown.spans.back().style == piece.style)) {
                shown.spans.emplace_back(std::string(), piece.style);
            }
            shown.spans.back().content += piece.symbol.view();
        }
    }
    return out;
}

std::size_t Paragraph::row_count(std::uint16_t width) const {
    if (overflow != Overflow::Wrap) return lines.size();
    std::size_t n = 0;
    for (const Line& line : lines) n += wrapped_row_count(line, width, trim);
    return n;
}

void Paragraph::render(const Rect& area, Buffer& buffer) const {
    std::vector<const Line*> own;
    own.reserve(lines.size());
    for (const Line& line : lines) own.push_back(&line);
    render(area, buffer, own);
}

void Paragraph::render(const Rect& area, Buffer& buffer, std::span<const Line* const> shown) const {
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
    std::vector<Piece> row;
    for (const Line* line : shown) {
        if (y >= inner.bottom()) break;
        const Alignment where = line->alignment.value_or(alignment);
        if (overflow != Overflow::Wrap) {
            if (skip > 0) {
                --skip;
                continue;
            }
            const Rect target{inner.x, y, inner.width, 1};
            if (overflow == Overflow::Clip) {
                line->render(target, buffer, where);
            } else {
                draw_row(ellipsis_row(*line, inner.width), where, target, buffer);
            }
            ++y;
            continue;
        }
        // Only the rows that reach the area are laid out.
        WrappedRows rows(*line, inner.width, trim);
        while (y < inner.bottom() && rows.next(row)) {
            if (skip > 0) {
                --skip;
                continue;
            }
            draw_row(row, where, {inner.x, y, inner.width, 1}, buffer);
            ++y;
        }
    }
}

}  // namespace korvane::tui::kit
