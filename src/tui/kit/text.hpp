#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tui/kit/buffer.hpp"
#include "tui/kit/style.hpp"

// Styled text: a span is a run of one style, a line a row of spans.

namespace korvane::tui::kit {

enum class Alignment : std::uint8_t { Left, Center, Right };

/// A run of text in one style. The text may hold anything: the buffer shows it safely.
struct Span {
    std::string content;
    Style style;

    Span() = default;
    Span(std::string text, Style s = {}) : content(std::move(text)), style(s) {}  // NOLINT
    Span(const char* text, Style s = {}) : content(text), style(s) {}             // NOLINT

    /// The columns the span takes once drawn.
    [[nodiscard]] std::size_t width() const;
};

/// One line of spans, with a style laid under every span and an alignment for where it sits
/// (when it has none, the widget that draws it decides; on its own it sits on the left).
struct Line {
    std::vector<Span> spans;
    Style style;
    std::optional<Alignment> alignment;

    Line() = default;
    Line(std::vector<Span> s) : spans(std::move(s)) {}  // NOLINT
    Line(std::initializer_list<Span> s) : spans(s) {}   // NOLINT
    // Not from a braced list, which would copy the text once more.
    Line(std::string text, Style st = {}) { spans.emplace_back(std::move(text), st); }  // NOLINT
    Line(const char* text, Style st = {}) { spans.emplace_back(text, st); }             // NOLINT

    [[nodiscard]] Line aligned(Alignment a) const {
        Line l = *this;
        l.alignment = a;
        return l;
    }
    /// The columns the line takes once drawn.
    [[nodiscard]] std::size_t width() const;
    /// The spans' texts joined.
    [[nodiscard]] std::string plain() const;

    /// Draws the line into the first row of `area` (clipped at its right edge), placed by its
    /// alignment, else by `fallback`. Returns the columns drawn.
    std::uint16_t render(const Rect& area, Buffer& buffer,
                         Alignment fallback = Alignment::Left) const;
};

}  // namespace korvane::tui::kit
