/*
 * Computes segment lengths along one axis and turns them into rectangles. `split_lengths` grants
 * each segment its wish, then either trims from the end when the wishes exceed the room, or hands
 * out the spare cells: to rounded-down ratios first, then to the `min` segments or the last one.
 * `split` lays these lengths end to end with the spacing between them, while `centered_rect` works
 * on its own.
 */
#include "tui/kit/layout.hpp"

#include <algorithm>
#include <utility>

namespace korvane::tui::kit {

std::vector<std::uint16_t> split_lengths(std::uint16_t total,
                                         std::span<const Constraint> constraints,
                                         std::uint16_t spacing) {
    std::vector<std::uint16_t> lengths(constraints.size(), 0);
    if (constraints.empty()) return lengths;
    const std::uint32_t gaps = static_cast<std::uint32_t>(spacing) * (constraints.size() - 1);
    // Gaps wider than the total leave a room of 0; the unsigned subtraction would otherwise wrap.
    const std::uint32_t room = total > gaps ? total - gaps : 0;

    std::uint64_t wanted = 0;
    std::size_t mins = 0;
    for (std::size_t i = 0; i < constraints.size(); ++i) {
        const Constraint& c = constraints[i];
        std::uint64_t n = c.value;
        if (c.kind == Constraint::Kind::Ratio) {
            n = c.denominator == 0 ? 0
                                   : static_cast<std::uint64_t>(room) * c.numerator / c.denominator;
        }
        if (c.kind == Constraint::Kind::Min) ++mins;
        // Capped to fit a 16-bit length. `wanted` adds up the capped values, so it agrees with
        // what `lengths` holds.
        n = std::min<std::uint64_t>(n, 0xFFFF);
        lengths[i] = static_cast<std::uint16_t>(n);
        wanted += n;
    }

    if (wanted > room) {
        std::uint64_t excess = wanted - room;
        // Wishes of 6, 4 and 3 in a room of 10 exceed it by 3: the last segment drops to 0 and the
        // others keep 6 and 4.
        for (std::size_t i = lengths.size(); i-- > 0 && excess > 0;) {
            const std::uint64_t cut = std::min<std::uint64_t>(lengths[i], excess);
            lengths[i] = static_cast<std::uint16_t>(lengths[i] - cut);
            excess -= cut;
        }
        return lengths;
    }

    std::uint64_t left = room - wanted;
    // What rounding down took from the ratio segments goes back to those that lost the most.
    std::vector<std::pair<double, std::size_t>> lost;
    double lost_total = 0;
    for (std::size_t i = 0; i < constraints.size(); ++i) {
        const Constraint& c = constraints[i];
        if (c.kind != Constraint::Kind::Ratio || c.denominator == 0) continue;
        const double exact = static_cast<double>(room) * c.numerator / c.denominator;
        const double part = exact - lengths[i];
        if (part > 0 && lengths[i] < 0xFFFF) lost.emplace_back(part, i);
        lost_total += part;
    }
    std::stable_sort(lost.begin(), lost.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    // Two halves of a room of 5 get 2 each and lose 0.5 each, so one cell goes back. The stable
    // sort keeps equal losses in order, which makes the result 3 and 2.
    auto give_back = static_cast<std::uint64_t>(lost_total + 0.5);
    for (const auto& [part, i] : lost) {
        if (give_back == 0 || left == 0) break;
        ++lengths[i];
        --give_back;
        --left;
    }
    if (left == 0) return lengths;
    if (mins == 0) {
        lengths.back() = static_cast<std::uint16_t>(lengths.back() + left);
        return lengths;
    }
    // With 7 cells left for 3 `min` segments, `share` is 2 and `extra` is 1, so they grow by 3, 2
    // and 2.
    const std::uint64_t share = left / mins;
    std::uint64_t extra = left % mins;
    for (std::size_t i = 0; i < constraints.size(); ++i) {
        if (constraints[i].kind != Constraint::Kind::Min) continue;
        std::uint64_t add = share;
        if (extra > 0) {
            ++add;
            --extra;
        }
        lengths[i] = static_cast<std::uint16_t>(lengths[i] + add);
    }
    return lengths;
}

std::vector<Rect> split(const Rect& area, Direction direction,
                        std::span<const Constraint> constraints, std::uint16_t spacing) {
    const bool vertical = direction == Direction::Vertical;
    const auto lengths = split_lengths(vertical ? area.height : area.width, constraints, spacing);
    std::vector<Rect> out;
    out.reserve(lengths.size());
    std::uint16_t at = vertical ? area.y : area.x;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        if (i > 0) at = saturating_add(at, spacing);
        if (vertical) {
            out.push_back({area.x, at, area.width, lengths[i]});
        } else {
            out.push_back({at, area.y, lengths[i], area.height});
        }
        at = saturating_add(at, lengths[i]);
    }
    return out;
}

Rect centered_rect(std::uint16_t width, std::uint16_t height, const Rect& area) {
    const std::uint16_t w = std::min(width, area.width);
    const std::uint16_t h = std::min(height, area.height);
    // Both sizes were limited to the area, so the differences cannot go below zero. With 5 spare
    // columns, 2 go to the left and 3 to the right.
    return {static_cast<std::uint16_t>(area.x + (area.width - w) / 2),
            static_cast<std::uint16_t>(area.y + (area.height - h) / 2), w, h};
}

}  // namespace korvane::tui::kit
