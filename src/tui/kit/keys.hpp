#pragma once

#include <cstdint>

// Key events as the decoder reports them.

namespace korvane::tui::kit {

enum class KeyCode : std::uint8_t {
    /// A character key; the character is in `KeyEvent::ch`.
    Char,
    Enter,
    Esc,
    Tab,
    BackTab,
    Backspace,
    Left,
    Right,
    Up,
    Down,
    Home,
    End,
    PageUp,
    PageDown,
    Insert,
    Delete,
    /// A function key; its number is in `KeyEvent::function`.
    F,
};

/// The modifier keys held, as a bit set.
enum KeyModifier : std::uint8_t {
    kNoKeyModifier = 0,
    kShift = 1,
    kControl = 2,
    kAlt = 4,
};

/// Press, repeat or release; terminals that do not say report presses only.
enum class KeyKind : std::uint8_t { Press, Repeat, Release };

/// One key as the terminal reported it.
struct KeyEvent {
    KeyCode code = KeyCode::Char;
    /// The character of a `Char` key (0 otherwise). With Control held it is the key's own
    /// character: Ctrl+C is 'c' with `kControl`.
    char32_t ch = 0;
    /// The number of an `F` key (0 otherwise).
    std::uint8_t function = 0;
    std::uint8_t modifiers = kNoKeyModifier;
    KeyKind kind = KeyKind::Press;

    /// A character key.
    static constexpr KeyEvent character(char32_t c, std::uint8_t mods = kNoKeyModifier,
                                        KeyKind kind = KeyKind::Press) {
        return {KeyCode::Char, c, 0, mods, kind};
    }
    /// A key without a character (Enter, the arrows, ...).
    static constexpr KeyEvent key(KeyCode code, std::uint8_t mods = kNoKeyModifier,
                                  KeyKind kind = KeyKind::Press) {
        return {code, 0, 0, mods, kind};
    }
    /// Function key `n`.
    static constexpr KeyEvent function_key(std::uint8_t n, std::uint8_t mods = kNoKeyModifier,
                                           KeyKind kind = KeyKind::Press) {
        return {KeyCode::F, 0, n, mods, kind};
    }

    /// True when every modifier in `mods` is held (others may be held too).
    [[nodiscard]] constexpr bool has(std::uint8_t mods) const { return (modifiers & mods) == mods; }

    friend constexpr bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

}  // namespace korvane::tui::kit
