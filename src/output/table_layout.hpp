#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "util/grapheme.hpp"
#include "util/text.hpp"

// How a human table's cells are laid out in the width the table has: how wide each text is, how
// wide each column gets, and which lines a cell's text is broken into. Nothing here draws: the
// table writer puts borders, styles and padding around what it gives. Every text is
// terminal-safe.

namespace korvane::output {

/// The display width of the text, counted only until it passes `cap`: exact when it is at most
/// `cap`, else some number above it. A cell's width matters only up to the table's.
std::size_t width_up_to(std::string_view text, std::size_t cap);

/// `width_up_to`, at once for printable ASCII.
inline std::size_t shown_width(std::string_view text, std::size_t cap) {
    return util::is_printable_ascii(text) ? text.size() : width_up_to(text, cap);
}

/// The content widths of the columns of a table `width` display columns wide (borders and
/// padding included), given each column's widest text (its header's among them): at least 1
/// each; the widest texts when the table fits, else a fair share of the space, where narrow
/// columns keep their width and give the rest to the wide ones.
std::vector<std::size_t> column_widths(std::vector<std::size_t> natural, std::size_t width);

/// Whether a text `text_width` wide is one line in a column `column_width` wide: the text
/// itself, whatever it holds.
constexpr bool fits_one_line(std::size_t text_width, std::size_t column_width) {
    return text_width <= column_width;
}

/// The lines of one cell, greedily word-wrapped to its column's width and handed out one at a
/// time: spaces at a break are dropped, a word wider than the column is cut between grapheme
/// clusters. Every line is a piece of the text, so a cell of any size is laid out in one pass
/// and without a copy.
class CellLines {
  public:
    /// The lines of `text`, `text_width` wide as `width_up_to` gives it with a cap of at least
    /// `column_width`, in a column `column_width` wide.
    static CellLines of(std::string_view text, std::size_t text_width, std::size_t column_width) {
        if (fits_one_line(text_width, column_width)) return one_line(text, text_width);
        return CellLines(text, column_width);
    }

    /// The next line and its display width; false once every line has been given (there is
    /// always at least one, empty for an empty text).
    bool next(std::string_view& line, std::size_t& line_width);

  private:
    CellLines(std::string_view text, std::size_t width) : text_(text), width_(width) {}

    static CellLines one_line(std::string_view text, std::size_t text_width) {
        CellLines lines(text, text_width);
        lines.pos_ = lines.end_ = text.size();
        lines.used_ = text_width;
        return lines;
    }

    // Hands out the current line and makes [begin, end) of width `used` the current one.
    bool give(std::string_view& line, std::size_t& line_width, std::size_t begin, std::size_t end,
              std::size_t used) {
        line = text_.substr(begin_, end_ - begin_);
        line_width = used_;
        begin_ = begin;
        end_ = end;
        used_ = used;
        return true;
    }
    // Extends the current line to `end` (its pieces follow each other in the text).
    void extend(std::size_t from, std::size_t end, std::size_t width) {
        if (begin_ == end_) begin_ = from;
        end_ = end;
        used_ += width;
    }

    std::string_view text_;
    std::size_t width_;
    // Where the text not yet laid out starts.
    std::size_t pos_ = 0;
    // The line being filled.
    std::size_t begin_ = 0, end_ = 0, used_ = 0;
    // Inside a word wider than the column: its clusters not yet placed.
    bool cutting_ = false;
    util::GraphemeClusters clusters_;
    bool done_ = false;
};

}  // namespace korvane::output
