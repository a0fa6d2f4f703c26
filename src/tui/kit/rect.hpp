#pragma once

#include <algorithm>
#include <cstdint>

// Screen geometry in cells. Positions and sizes are 16-bit, and every step that could leave that
// range saturates at 0 and 65535 instead of wrapping.

namespace korvane::tui::kit {

/// A cell position: column `x`, row `y`, from the top-left corner at (0, 0).
struct Position {
    std::uint16_t x = 0;
    std::uint16_t y = 0;

    friend constexpr bool operator==(const Position&, const Position&) = default;
};

/// A size in columns and rows.
struct Size {
    std::uint16_t width = 0;
    std::uint16_t height = 0;

    friend constexpr bool operator==(const Size&, const Size&) = default;
};

/// Cells taken off each side: `horizontal` from the left and the right, `vertical` from the top
/// and the bottom.
struct Margin {
    std::uint16_t horizontal = 0;
    std::uint16_t vertical = 0;
};

/// `a + b`, at most 65535.
constexpr std::uint16_t saturating_add(std::uint16_t a, std::uint32_t b) {
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(a + b, 0xFFFF));
}
/// `a - b`, at least 0.
constexpr std::uint16_t saturating_sub(std::uint16_t a, std::uint32_t b) {
    return static_cast<std::uint16_t>(a > b ? a - b : 0);
}

/// A rectangle of cells. An empty one (no width or no height) draws nothing.
struct Rect {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;

    static constexpr Rect of(Size size) { return {0, 0, size.width, size.height}; }

    /// One past the last column and one past the last row.
    [[nodiscard]] constexpr std::uint16_t right() const { return saturating_add(x, width); }
    [[nodiscard]] constexpr std::uint16_t bottom() const { return saturating_add(y, height); }
    [[nodiscard]] constexpr bool empty() const { return width == 0 || height == 0; }
    [[nodiscard]] constexpr std::uint32_t area() const {
        return static_cast<std::uint32_t>(width) * height;
    }
    [[nodiscard]] constexpr Size size() const { return {width, height}; }
    [[nodiscard]] constexpr bool contains(Position p) const {
        return p.x >= x && p.x < right() && p.y >= y && p.y < bottom();
    }

    /// The rectangle shrunk by the margin on every side (empty when nothing is left).
    [[nodiscard]] constexpr Rect inner(Margin m) const {
        const std::uint32_t dx = 2u * m.horizontal, dy = 2u * m.vertical;
        if (width < dx || height < dy) return {x, y, 0, 0};
        return {saturating_add(x, m.horizontal), saturating_add(y, m.vertical),
                static_cast<std::uint16_t>(width - dx), static_cast<std::uint16_t>(height - dy)};
    }
    /// The part of this rectangle inside `other` (empty when they do not meet).
    [[nodiscard]] constexpr Rect intersection(const Rect& other) const {
        const std::uint16_t x1 = std::max(x, other.x), y1 = std::max(y, other.y);
        const std::uint16_t x2 = std::min(right(), other.right());
        const std::uint16_t y2 = std::min(bottom(), other.bottom());
        if (x2 <= x1 || y2 <= y1) return {x1, y1, 0, 0};
        return {x1, y1, static_cast<std::uint16_t>(x2 - x1), static_cast<std::uint16_t>(y2 - y1)};
    }
    /// Row `i` of the rectangle as a one-row rectangle (empty past the bottom).
    [[nodiscard]] constexpr Rect row(std::uint16_t i) const {
        if (i >= height) return {x, bottom(), width, 0};
        return {x, static_cast<std::uint16_t>(y + i), width, 1};
    }

    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace korvane::tui::kit
