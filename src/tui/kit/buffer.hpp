#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tui/kit/rect.hpp"
#include "tui/kit/style.hpp"

// The cell buffer that every widget draws into and the renderer sends to the terminal.

namespace korvane::tui::kit {

/// The UTF-8 bytes of the cluster a cell shows, kept inside the cell so that cells copy and
/// compare as plain bytes. A cluster longer than `kCapacity` bytes (a long run of combining
/// marks, the longest emoji sequences) keeps its first whole scalar values that fit, without a
/// dangling zero-width joiner.
class Symbol {
  public:
    static constexpr std::size_t kCapacity = 29;

    constexpr Symbol() : bytes_{' '}, size_(1) {}
    Symbol(std::string_view text) { assign(text); }  // NOLINT: a symbol stands for its text

    void assign(std::string_view text) {
        // Every cell drawn takes this path: a cluster that fits is a plain copy.
        if (text.size() <= kCapacity) {
            std::memcpy(bytes_.data(), text.data(), text.size());
            size_ = static_cast<std::uint8_t>(text.size());
            return;
        }
        assign_cut(text);
    }
    void clear() { size_ = 0; }
    [[nodiscard]] std::string_view view() const { return {bytes_.data(), size_}; }
    operator std::string_view() const { return view(); }  // NOLINT
    [[nodiscard]] bool empty() const { return size_ == 0; }
    [[nodiscard]] std::size_t size() const { return size_; }
    /// More than one scalar value.
    [[nodiscard]] bool composed() const;

    friend bool operator==(const Symbol& a, const Symbol& b) {
        // Nearly every cell holds one byte; the renderer compares every cell of every frame.
        if (a.size_ != b.size_) return false;
        if (a.size_ == 1) return a.bytes_[0] == b.bytes_[0];
        return a.view() == b.view();
    }
    friend bool operator==(const Symbol& a, std::string_view b) { return a.view() == b; }

  private:
    void assign_cut(std::string_view text);

    std::array<char, kCapacity> bytes_{};
    std::uint8_t size_ = 0;
};

/// One cell of the screen. A wide cluster lives in its left cell (width 2); the cell to its right
/// is its trailing half (width 0, empty symbol), which the terminal fills by itself.
struct Cell {
    Symbol symbol;
    CellStyle style;
    std::uint8_t width = 1;

    [[nodiscard]] bool is_trailing_half() const { return width == 0; }
    friend bool operator==(const Cell&, const Cell&) = default;
};
static_assert(std::is_trivially_copyable_v<Cell>, "frames are copied and compared cell by cell");

/// A rectangle of cells. It holds only printable grapheme clusters: text is stored through
/// `GraphemeReader`, so a control character or an escape sequence can never reach a cell, and a
/// wide cluster always has its trailing half beside it (overwriting either half blanks the
/// other).
class Buffer {
  public:
    /// A buffer of blank cells (a space in the default style) covering `area`.
    explicit Buffer(Rect area = {});

    [[nodiscard]] const Rect& area() const { return area_; }
    /// The cell at a position inside the area.
    [[nodiscard]] const Cell& at(std::uint16_t x, std::uint16_t y) const {
        return cells_[static_cast<std::size_t>(y - area_.y) * area_.width + (x - area_.x)];
    }
    [[nodiscard]] const std::vector<Cell>& cells() const { return cells_; }

    /// Draws `text` from (x, y) rightwards, one cluster after another, with `style` laid over
    /// each cell's style, stopping before the first cluster that would pass column `x + max_width`
    /// or the right edge of the area. Returns the number of columns drawn; `complete`, when
    /// given, tells whether the whole text was drawn. Nothing happens outside the area.
    std::uint16_t set_string(std::uint16_t x, std::uint16_t y, std::string_view text,
                             const Style& style, std::uint16_t max_width = 0xFFFF,
                             bool* complete = nullptr);
    /// Lays `style` over every cell of `area` (clipped to the buffer) without touching symbols.
    void set_style(const Rect& area, const Style& style);
    /// Makes every cell of `area` (clipped to the buffer) blank in the default style.
    void reset(const Rect& area);
    /// Makes every cell blank in the default style.
    void reset() { reset(area_); }
    /// Copies the cells of `from` where the two areas overlap over this buffer's cells, as if
    /// they had been drawn there: a wide cluster of this buffer cut at the edges of the overlap
    /// is blanked. The overlap must not cut a wide cluster of `from`.
    void paste(const Buffer& from);
    /// Puts one cluster of the given width (1 or 2) at a position; a wide one that does not fit
    /// before the right edge is not drawn. `symbol` must be one printable cluster, as
    /// `GraphemeReader` gives it.
    void put(std::uint16_t x, std::uint16_t y, std::string_view symbol, std::uint8_t width,
             const Style& style) {
        if (!area_.contains({x, y})) return;
        Cell& c = cell(x, y);
        // Every cell drawn comes here: a narrow cluster over a narrow cell has no half to blank.
        if (width != 2 && c.width == 1) {
            c.symbol.assign(symbol);
            c.style = style.apply(c.style);
            return;
        }
        put_slow(x, y, symbol, width, style);
    }

  private:
    Cell& cell(std::uint16_t x, std::uint16_t y) {
        return cells_[static_cast<std::size_t>(y - area_.y) * area_.width + (x - area_.x)];
    }
    void blank_if_half(std::uint16_t x, std::uint16_t y);
    void put_slow(std::uint16_t x, std::uint16_t y, std::string_view symbol, std::uint8_t width,
                  const Style& style);

    Rect area_;
    std::vector<Cell> cells_;
};

}  // namespace korvane::tui::kit
