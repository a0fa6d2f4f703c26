/*
 * Feeds the bytes a renderer writes into libvterm and reads back what a user would see. Emulator
 * owns the virtual terminal and offers its cells, cursor and rows of text. expect_screen walks a
 * frame buffer cell by cell, stops at the first one whose characters, width, attributes or colours
 * differ, and compares the cursor last. One Emulator can take several frames in turn, since its
 * screen keeps the result of earlier writes.
 */
#pragma once

#include <gtest/gtest.h>
#include <vterm.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/kit/buffer.hpp"
#include "tui/kit/rect.hpp"
#include "tui/kit/style.hpp"
#include "util/grapheme.hpp"
#include "util/text.hpp"

// A real terminal emulator (libvterm) fed with the renderer's bytes, and the check that its
// screen shows a frame exactly.

namespace korvane::tui::kit::testing {

class Emulator {
  public:
    Emulator(int rows, int cols) : vt_(vterm_new(rows, cols), vterm_free) {
        // Without UTF-8 mode the bytes of a multi-byte character would be read one by one.
        vterm_set_utf8(vt_.get(), 1);
        // The screen belongs to the VTerm and is freed with it, so it is held as a plain pointer.
        screen_ = vterm_obtain_screen(vt_.get());
        callbacks_.settermprop = [](VTermProp prop, VTermValue* val, void* self) {
            if (prop == VTERM_PROP_CURSORVISIBLE)
                static_cast<Emulator*>(self)->visible_ = val->boolean;
            return 1;
        };
        // libvterm keeps the addresses of callbacks_ and of this object, so an Emulator must stay
        // where it was built. They are registered before the reset so that the cursor property it
        // sets reaches visible_.
        vterm_screen_set_callbacks(screen_, &callbacks_, this);
        vterm_screen_reset(screen_, 1);
    }
    void resize(int rows, int cols) { vterm_set_size(vt_.get(), rows, cols); }
    void write(const std::string& bytes) {
        vterm_input_write(vt_.get(), bytes.data(), bytes.size());
    }
    VTermScreenCell cell(int x, int y) const {
        VTermScreenCell c{};
        // VTermPos takes the row first, so x and y change places.
        vterm_screen_get_cell(screen_, VTermPos{y, x}, &c);
        return c;
    }
    Position cursor() const {
        VTermPos p{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &p);
        return {static_cast<std::uint16_t>(p.col), static_cast<std::uint16_t>(p.row)};
    }
    bool cursor_visible() const { return visible_; }

    /// The characters of row `y` of `columns` cells as they read: an empty cell is a space, the
    /// right half of a wide character adds nothing.
    std::string row_text(int y, int columns) const {
        std::string out;
        for (int x = 0; x < columns; ++x) {
            const VTermScreenCell c = cell(x, y);
            if (c.chars[0] == 0xFFFFFFFF) continue;
            if (c.chars[0] == 0) out.push_back(' ');
            // A cell with all its slots in use has no closing zero, so the loop needs the count as
            // well.
            for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i) {
                util::append_utf8(out, static_cast<char32_t>(c.chars[i]));
            }
        }
        return out;
    }

  private:
    std::unique_ptr<VTerm, void (*)(VTerm*)> vt_;
    VTermScreen* screen_ = nullptr;
    VTermScreenCallbacks callbacks_{};
    bool visible_ = true;
};

inline std::vector<char32_t> scalars(std::string_view s) {
    std::vector<char32_t> out;
    std::size_t pos = 0;
    while (pos < s.size()) out.push_back(util::next_char(s, pos));
    return out;
}

/// The emulator's screen must show the frame exactly: every cluster, its width and its look. The
/// emulator keeps each regional indicator in a cell of its own, so a flag (one cell of the frame,
/// two columns wide) is its two letters in the two cells under it.
inline void expect_screen(const Emulator& emu, const Buffer& frame, bool color,
                          const std::optional<Position>& cursor, const std::string& where) {
    const Rect a = frame.area();
    // x and y index both the frame and the emulator, so the frame's area has to begin at 0, 0.
    for (std::uint16_t y = 0; y < a.height; ++y) {
        for (std::uint16_t x = 0; x < a.width; ++x) {
            const Cell& want = frame.at(x, y);
            if (want.is_trailing_half()) continue;
            std::vector<std::vector<char32_t>> wanted_cells = {scalars(want.symbol)};
            std::uint8_t wanted_width = want.width;
            if (wanted_cells[0].size() == 2 && util::is_regional_indicator(wanted_cells[0][0]) &&
                util::is_regional_indicator(wanted_cells[0][1])) {
                // A flag at x = 4 is checked as one letter in column 4 and one in column 5, each
                // one column wide.
                wanted_cells = {{wanted_cells[0][0]}, {wanted_cells[0][1]}};
                wanted_width = 1;
            }
            for (std::size_t part = 0; part < wanted_cells.size(); ++part) {
                const int column = x + static_cast<int>(part);
                const VTermScreenCell got = emu.cell(column, y);
                const std::string at =
                    where + " cell (" + std::to_string(column) + "," + std::to_string(y) + ")";
                std::vector<char32_t> chars;
                for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && got.chars[i] != 0; ++i) {
                    chars.push_back(got.chars[i]);
                }
                // An untouched emulator cell holds no character, while the frame has a space
                // there.
                if (chars.empty()) chars.push_back(U' ');
                // ASSERT leaves this function at the first difference, so one wrong cell gives one
                // message; the caller goes on.
                ASSERT_EQ(chars, wanted_cells[part])
                    << at << " wants '" << want.symbol.view() << "'";
                ASSERT_EQ(got.width, wanted_width) << at;
                const CellStyle& s = want.style;
                ASSERT_EQ(bool(got.attrs.bold), bool(s.modifiers & kBold)) << at;
                ASSERT_EQ(got.attrs.underline != 0, bool(s.modifiers & kUnderline)) << at;
                ASSERT_EQ(bool(got.attrs.reverse), bool(s.modifiers & kReverse)) << at;
                const auto same = [&](const VTermColor& c, const Color& w, bool fg) {
                    const bool is_default =
                        fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c);
                    // With colour off the cell must have the terminal's default colours, whatever
                    // the frame asks for. With colour on, an indexed palette colour fails even if
                    // it looks alike, as the comparison below accepts RGB alone.
                    if (!color || w.is_default) return is_default;
                    return !is_default && VTERM_COLOR_IS_RGB(&c) && c.rgb.red == w.r &&
                           c.rgb.green == w.g && c.rgb.blue == w.b;
                };
                ASSERT_TRUE(same(got.fg, s.fg, true)) << at << " foreground";
                ASSERT_TRUE(same(got.bg, s.bg, false)) << at << " background";
            }
        }
    }
    ASSERT_EQ(emu.cursor_visible(), cursor.has_value()) << where;
    if (cursor) {
        ASSERT_EQ(emu.cursor(), *cursor) << where;
    }
}

}  // namespace korvane::tui::kit::testing
