#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// How a human table's cells are styled when colour is on: by their column and, for priorities,
// by the first character of their text.

namespace korvane::output {

/// The foreground colours a cell can have.
enum class CellColor : std::uint8_t { Cyan, Red, Yellow, DarkGrey };

/// One cell: its text and, only when colour is on, its style.
struct Cell {
    std::string text;
    std::optional<CellColor> color;
    bool bold = false;

    friend bool operator==(const Cell&, const Cell&) = default;
};

/// The styled cell of `column` (number cyan bold, priority 1 red bold and 2 yellow, sys_id and
/// the timestamps dark grey); unstyled when `colour` is off.
Cell table_cell(std::string_view column, std::string text, bool colour);

/// The escape sequence that starts a style ("\x1b[1;36m" for bold cyan); empty for no style.
std::string style_prefix(std::optional<CellColor> color, bool bold);

/// The escape sequences that style a column's cells, made once for the whole table: only a
/// cell's first character can change a column's style (see `table_cell`).
class ColumnStyle {
  public:
    /// No sequence at all when `colour` is off.
    ColumnStyle(std::string_view column, bool colour);

    /// The sequence for a cell that shows `text`.
    [[nodiscard]] std::string_view prefix(std::string_view text) const {
        const std::size_t i = text.starts_with('1') ? 0 : text.starts_with('2') ? 1 : 2;
        return prefixes_[i];
    }

  private:
    std::array<std::string, 3> prefixes_;
};

}  // namespace korvane::output
