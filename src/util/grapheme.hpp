#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Grapheme clusters: what a reader takes for one character (a base and its combining marks, an
// emoji sequence, a flag), by Unicode's extended cluster rules. Wrapping and cutting text at
// cluster boundaries keeps a mark on its base.

namespace korvane::util {

/// A regional indicator (U+1F1E6 to U+1F1FF). Each takes one column, as `char_width` says, so a
/// flag (a pair of them, one cluster) takes two, as terminals draw it, and one alone takes one:
/// the one rule wherever text is measured, the tables' sum of widths and the workspace's cells
/// alike.
constexpr bool is_regional_indicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

/// Finds the cluster boundaries in a sequence of scalar values handed over one at a time. The
/// rules look back further than the last value (a flag is a pair of regional indicators, an emoji
/// sequence runs over joiners) but never past a boundary, so a new one may take over at the first
/// value of any cluster.
class GraphemeBreaks {
  public:
    /// Whether `c` starts a new cluster: always for the first value, else as the values before it
    /// say.
    bool starts_cluster(char32_t c);

  private:
    char32_t previous_ = 0;
    bool started_ = false;
    std::int32_t state_ = 0;
};

/// The grapheme clusters of a well-formed UTF-8 text, one after another.
class GraphemeClusters {
  public:
    GraphemeClusters() = default;
    /// The clusters from byte `start` on (where a character starts), at positions counted from
    /// the start of the text.
    explicit GraphemeClusters(std::string_view text, std::size_t start = 0)
        : text_(text), start_(start), pos_(start) {}

    /// The next cluster as the bytes [from, to) of the text and its width: the columns its
    /// characters take side by side (the sum of their `char_width`, as `display_width` counts).
    /// False at the end of the text.
    bool next(std::size_t& from, std::size_t& to, std::size_t& width);

  private:
    std::string_view text_;
    std::size_t start_ = 0;
    std::size_t pos_ = 0;
    GraphemeBreaks breaks_;
};

}  // namespace korvane::util
