#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tui/kit/rect.hpp"

// Splitting a rectangle into rows or columns, and centring a popup.

namespace korvane::tui::kit {

/// How long one segment of a split wants to be.
struct Constraint {
    enum class Kind : std::uint8_t { Length, Min, Ratio };

    Kind kind = Kind::Length;
    std::uint16_t value = 0;
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 1;

    /// Exactly `n` cells.
    static constexpr Constraint length(std::uint16_t n) { return {Kind::Length, n, 0, 1}; }
    /// At least `n` cells; the space the other segments leave goes to the `min` segments.
    static constexpr Constraint min(std::uint16_t n) { return {Kind::Min, n, 0, 1}; }
    /// `numerator / denominator` of the whole length, rounded down.
    static constexpr Constraint ratio(std::uint32_t numerator, std::uint32_t denominator) {
        return {Kind::Ratio, 0, numerator, denominator};
    }
    static constexpr Constraint percentage(std::uint16_t percent) { return ratio(percent, 100); }
};

enum class Direction : std::uint8_t { Vertical, Horizontal };

/// The lengths of the segments of `total` cells (less `spacing` between neighbours). Each
/// segment first gets what its constraint names, ratios rounded down; the cells that rounding
/// took go back one each to the ratio segments that lost the largest fractions. Space still
/// left is shared out evenly among the `min` segments (earlier ones take the remainder), or
/// goes to the last segment when there is none. When the wishes do not fit, the last segments give
/// way first, down to 0.
std::vector<std::uint16_t> split_lengths(std::uint16_t total,
                                         std::span<const Constraint> constraints,
                                         std::uint16_t spacing = 0);

/// `area` cut into consecutive rows (vertical) or columns (horizontal) by `split_lengths`.
std::vector<Rect> split(const Rect& area, Direction direction,
                        std::span<const Constraint> constraints, std::uint16_t spacing = 0);

/// A rectangle of min(width, area width) × min(height, area height) centred in `area`; an odd
/// leftover puts the extra cell after the rectangle (to the right, below).
Rect centered_rect(std::uint16_t width, std::uint16_t height, const Rect& area);

}  // namespace korvane::tui::kit
