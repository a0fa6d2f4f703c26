#pragma once

#include <cstdint>
#include <optional>

// Colours and text attributes of one cell, and the partial styles that widgets lay over cells.

namespace korvane::tui::kit {

/// A cell colour: the terminal's own default ("reset") or a 24-bit RGB value.
struct Color {
    bool is_default = true;
    std::uint8_t r = 0, g = 0, b = 0;

    /// The terminal's default colour.
    static constexpr Color reset() { return {}; }
    static constexpr Color rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
        return {false, red, green, blue};
    }
    /// A colour written as 0xRRGGBB.
    static constexpr Color hex(std::uint32_t value) {
        return rgb(static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                   static_cast<std::uint8_t>(value));
    }

    friend constexpr bool operator==(const Color& a, const Color& b) {
        return a.is_default == b.is_default &&
               (a.is_default || (a.r == b.r && a.g == b.g && a.b == b.b));
    }
};

/// Text attributes, combined as a bit set.
enum Modifier : std::uint8_t {
    kNoModifier = 0,
    kBold = 1,
    kUnderline = 2,
    kReverse = 4,
};

/// The complete look of one cell.
struct CellStyle {
    Color fg;
    Color bg;
    std::uint8_t modifiers = kNoModifier;

    friend constexpr bool operator==(const CellStyle&, const CellStyle&) = default;
};

/// A partial style: what it names replaces the cell's, what it leaves out stays. `add` turns
/// attributes on and `remove` turns them off, so a run can keep the fill's background while it
/// sets its own foreground.
struct Style {
    std::optional<Color> fg;
    std::optional<Color> bg;
    std::uint8_t add = kNoModifier;
    std::uint8_t remove = kNoModifier;

    /// A copy that sets the foreground.
    [[nodiscard]] constexpr Style with_fg(Color c) const {
        Style s = *this;
        s.fg = c;
        return s;
    }
    /// A copy that sets the background.
    [[nodiscard]] constexpr Style with_bg(Color c) const {
        Style s = *this;
        s.bg = c;
        return s;
    }
    /// A copy that turns the attributes on.
    [[nodiscard]] constexpr Style with(std::uint8_t modifiers) const {
        Style s = *this;
        s.add = static_cast<std::uint8_t>(s.add | modifiers);
        s.remove = static_cast<std::uint8_t>(s.remove & ~modifiers);
        return s;
    }
    /// A copy that turns the attributes off.
    [[nodiscard]] constexpr Style without(std::uint8_t modifiers) const {
        Style s = *this;
        s.remove = static_cast<std::uint8_t>(s.remove | modifiers);
        s.add = static_cast<std::uint8_t>(s.add & ~modifiers);
        return s;
    }
    /// True when laying this style over a cell changes nothing.
    [[nodiscard]] constexpr bool is_empty() const {
        return !fg && !bg && add == kNoModifier && remove == kNoModifier;
    }
    /// This style with `over` laid on top of it.
    [[nodiscard]] constexpr Style patch(const Style& over) const {
        Style s = *this;
        if (over.fg) s.fg = over.fg;
        if (over.bg) s.bg = over.bg;
        s = s.without(over.remove);
        return s.with(over.add);
    }
    /// The cell's look once this style is laid over it.
    [[nodiscard]] constexpr CellStyle apply(CellStyle cell) const {
        if (fg) cell.fg = *fg;
        if (bg) cell.bg = *bg;
        cell.modifiers = static_cast<std::uint8_t>((cell.modifiers & ~remove) | add);
        return cell;
    }

    friend constexpr bool operator==(const Style&, const Style&) = default;
};

}  // namespace korvane::tui::kit
