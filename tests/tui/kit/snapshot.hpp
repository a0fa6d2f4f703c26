#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tui/kit/buffer.hpp"

// Text-and-style pictures of a cell buffer, so that a test can state a whole screen at once.

namespace korvane::tui::kit::testing {

/// Each row's symbols joined; the trailing half of a wide cluster adds nothing, so a row reads
/// as it looks.
inline std::vector<std::string> text_rows(const Buffer& buffer) {
    std::vector<std::string> rows;
    const Rect a = buffer.area();
    for (std::uint16_t y = a.y; y < a.bottom(); ++y) {
        std::string row;
        for (std::uint16_t x = a.x; x < a.right(); ++x) row += buffer.at(x, y).symbol;
        rows.push_back(std::move(row));
    }
    return rows;
}

/// One letter per cell: the letter of the first legend entry whose style the cell has, '?'
/// for none. A wide cluster's trailing half repeats its lead's letter.
using Legend = std::vector<std::pair<char, CellStyle>>;

inline std::vector<std::string> style_rows(const Buffer& buffer, const Legend& legend) {
    std::vector<std::string> rows;
    const Rect a = buffer.area();
    for (std::uint16_t y = a.y; y < a.bottom(); ++y) {
        std::string row;
        for (std::uint16_t x = a.x; x < a.right(); ++x) {
            const Cell& c = buffer.at(x, y);
            const CellStyle& s =
                c.is_trailing_half() && x > a.x ? buffer.at(x - 1, y).style : c.style;
            char letter = '?';
            for (const auto& [l, style] : legend) {
                if (style == s) {
                    letter = l;
                    break;
                }
            }
            row.push_back(letter);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace korvane::tui::kit::testing
