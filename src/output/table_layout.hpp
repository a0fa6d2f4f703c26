#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <span>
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

/// The width of the longest word of a printable ASCII text (see `measure_up_to`), counted only
/// until it passes `cap`.
std::size_t longest_plain_word(std::string_view text, std::size_t cap);

/// A text's display width and its longest word's (a word: a run without spaces, which a line
/// never breaks inside while the word fits its column), each as `width_up_to` counts it: exact
/// when at most `cap`, else some number above it.
struct TextExtent {
    std::size_t width = 0;
    std::size_t longest_word = 0;
};
TextExtent measure_up_to(std::string_view text, std::size_t cap);

/// What the layout needs to know of a column's texts, its heading's among them, before it lays
/// them out: the widest text unwrapped and the widest word, as `measure_up_to` gives them with a
/// cap of at least the table's width.
struct ColumnExtent {
    std::size_t widest = 0;
    std::size_t longest_word = 0;

    /// Counts in a terminal-safe text.
    void add(std::string_view text, std::size_t cap);
    /// `add` of a printable ASCII text.
    void add_plain(std::string_view text, std::size_t cap) {
        widest = std::max(widest, text.size());
        // A text no longer than the longest word so far holds no longer one: most texts of a
        // column are not looked into.
        if (text.size() > longest_word)
            longest_word = std::max(longest_word, longest_plain_word(text, cap));
    }
    /// Counts in the texts of another column.
    void add(const ColumnExtent& other);
};

/// How the words of a column's texts spread over the widths: what it costs to make the column
/// narrower than its longest word, for tables where even the longest words do not fit.
class WordSpread {
  public:
    /// Counts in a terminal-safe text.
    void add(std::string_view text);

    /// How many of the column's texts have a word cut when it is `width` wide.
    [[nodiscard]] std::size_t cut_texts(std::size_t width) const;
    /// The lines that cutting words adds to the column's texts when it is `width` wide, counting
    /// each text's longest word (words wider than any table count as if they were as wide as
    /// the widest table).
    [[nodiscard]] std::size_t cut_lines(std::size_t width) const;
    /// The width of the widest grapheme cluster: a line is never cut inside one, so the column is
    /// never narrower (at least 1).
    [[nodiscard]] std::size_t narrowest() const { return widest_cluster_; }

  private:
    /// Past this a word's width changes nothing: no table is so wide.
    static constexpr std::size_t kWidest = 256;

    /// How many texts have their longest word at each width (up to `kWidest`).
    std::vector<std::size_t> texts_by_word_;
    std::size_t widest_cluster_ = 1;
};

/// The content widths of the columns of a table `width` display columns wide (borders and
/// padding included), at least 1 each, never more than a column's widest text:
/// - the widest texts, when they fit;
/// - else, when the longest words fit: a column whose widest text is within a fair share of the
///   width (what is left once the narrower columns have theirs) gets it and is never wrapped;
///   every other column starts at its longest word, and the width left goes to the columns
///   with the most text still to fit, the longest first, until they are level;
/// - else words have to be cut, into as few pieces as the width allows, in as few texts as
///   possible (`WordSpread`), and no column is narrower than its widest grapheme cluster.
///   `spread_words` gives each column's spread; it is asked only then.
std::vector<std::size_t> column_widths(
    std::span<const ColumnExtent> columns, std::size_t width,
    const std::function<std::vector<WordSpread>()>& spread_words);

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
