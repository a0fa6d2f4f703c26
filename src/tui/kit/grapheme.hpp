#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Splitting text into what one terminal cell (or two) shows. This is the only way text enters the
// cell buffer, so it is also where anything that could steer the terminal is taken out: control
// characters, line and paragraph separators and bidirectional controls become spaces before a
// cluster is formed, and clusters that take no column (a combining mark with nothing to sit on, a
// lone zero-width character) are dropped.

namespace korvane::tui::kit {

/// True for the scalar values that are drawn as a space: C0, DEL and C1 controls, U+2028 and
/// U+2029, and the bidirectional marks, embeddings, overrides and isolates.
constexpr bool is_unsafe_scalar(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x061C ||
           c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

/// One printable grapheme cluster and the columns it takes (1 or 2): the widest of its scalar
/// values, and two for a flag (`util::is_regional_indicator`).
struct Grapheme {
    std::string_view symbol;
    std::uint8_t width = 1;
    /// More than one scalar value: terminals disagree on how wide such clusters are.
    bool composed = false;
};

/// Reads the printable grapheme clusters of a UTF-8 text in order, as `util::GraphemeBreaks`
/// finds them in the scalar values drawn (after the replacements above). Invalid UTF-8 is decoded
/// with U+FFFD for each bad sequence. A cluster's symbol stays valid until the next call. The
/// text is decoded only as far as it is read, so drawing the start of a huge text costs what is
/// drawn.
class GraphemeReader {
  public:
    explicit GraphemeReader(std::string_view text);
    GraphemeReader(const GraphemeReader&) = delete;
    GraphemeReader& operator=(const GraphemeReader&) = delete;

    /// The next cluster, or false at the end of the text.
    bool next(Grapheme& out);

  private:
    bool next_scalar(char32_t& c);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string symbol_;
    char32_t pending_ = 0;
    bool has_pending_ = false;
};

/// The columns the text takes once drawn: the sum of its clusters' widths.
std::size_t text_width(std::string_view text);

}  // namespace korvane::tui::kit
