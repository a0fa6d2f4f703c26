#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "tui/kit/style.hpp"
#include "tui/kit/text.hpp"

// The workspace's palette and the styles built from it. With colour off every style keeps only
// its attributes (bold, underline), so titles and key names still stand out. Below drawing: the
// lines that the state measures are styled by it too.

namespace korvane::tui {

namespace palette {
inline constexpr kit::Color kBackground = kit::Color::hex(0x080E12);
inline constexpr kit::Color kText = kit::Color::hex(0xD3DCDA);
inline constexpr kit::Color kBright = kit::Color::hex(0xEEF6F2);
inline constexpr kit::Color kMuted = kit::Color::hex(0x7B9191);
inline constexpr kit::Color kAccent = kit::Color::hex(0x65F0CA);
inline constexpr kit::Color kInk = kit::Color::hex(0x04181B);
inline constexpr kit::Color kKey = kit::Color::hex(0xF6B752);
inline constexpr kit::Color kDanger = kit::Color::hex(0xFF7E77);
inline constexpr kit::Color kRule = kit::Color::hex(0x354A4D);
inline constexpr kit::Color kHeading = kit::Color::hex(0x9AB1AE);
inline constexpr kit::Color kHeadingBg = kit::Color::hex(0x0F1B20);
}  // namespace palette

/// Styles of the palette's roles under one colour decision.
class Theme {
  public:
    explicit Theme(bool color) : color_(color) {}

    [[nodiscard]] bool color() const { return color_; }
    /// A run in `c` on the terminal's default background.
    [[nodiscard]] kit::Style fg(kit::Color c) const {
        if (!color_) return {};
        return kit::Style{}.with_fg(c).with_bg(kit::Color::reset());
    }
    /// `c` on `bg`.
    [[nodiscard]] kit::Style on(kit::Color c, kit::Color bg) const {
        if (!color_) return {};
        return kit::Style{}.with_fg(c).with_bg(bg);
    }
    [[nodiscard]] kit::Style text() const { return fg(palette::kText); }
    [[nodiscard]] kit::Style muted() const { return fg(palette::kMuted); }
    [[nodiscard]] kit::Style accent() const { return fg(palette::kAccent); }
    [[nodiscard]] kit::Style accent_bold() const { return accent().with(kit::kBold); }
    [[nodiscard]] kit::Style bright_bold() const { return fg(palette::kBright).with(kit::kBold); }
    [[nodiscard]] kit::Style key() const { return fg(palette::kKey).with(kit::kBold); }
    [[nodiscard]] kit::Style danger() const { return fg(palette::kDanger); }
    [[nodiscard]] kit::Style danger_bold() const { return danger().with(kit::kBold); }
    [[nodiscard]] kit::Style rule() const { return fg(palette::kRule); }
    /// The screen and popup fill: `text` on `background`.
    [[nodiscard]] kit::Style fill() const { return on(palette::kText, palette::kBackground); }
    /// The selected row: `ink` on `accent`, bold.
    [[nodiscard]] kit::Style highlight() const {
        return on(palette::kInk, palette::kAccent).with(kit::kBold);
    }

    /// A key name and its description as two runs.
    [[nodiscard]] kit::Span key_span(std::string text) const { return {std::move(text), key()}; }
    [[nodiscard]] kit::Span muted_span(std::string text) const {
        return {std::move(text), muted()};
    }

  private:
    bool color_;
};

/// A line of key names and their descriptions: `pairs` alternate key, description.
inline kit::Line key_line(const Theme& theme, std::initializer_list<const char*> pairs) {
    kit::Line line;
    bool is_key = true;
    for (const char* text : pairs) {
        line.spans.push_back(is_key ? theme.key_span(text) : theme.muted_span(text));
        is_key = !is_key;
    }
    return line;
}

}  // namespace korvane::tui
