/*
 * Checks the bytes a Renderer writes to turn the frame it last drew into the next one. The first
 * tests compare exact bytes for small buffers, covering cursor moves, attribute changes, resizing
 * and colour switched off. The last one plays random frames from FrameMaker into an Emulator and
 * compares its screen with the buffer. A Renderer remembers screen, pen and cursor between calls,
 * so the order of the render() calls matters in all of them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tui/kit/buffer.hpp"
#include "tui/kit/emulator.hpp"
#include "tui/kit/grapheme.hpp"
#include "tui/kit/renderer.hpp"
#include "util/text.hpp"

namespace korvane::tui::kit {
namespace {

using testing::Emulator;
using testing::expect_screen;

// In decimal its parts are 101, 240 and 202, the numbers in the expected colour sequences.
const Color kAccent = Color::hex(0x65F0CA);

TEST(KitRenderer, WritesOnlyWhatChangedWithShortMovesAndAttributeSteps) {
    Renderer r;
    Buffer first(Rect{0, 0, 4, 2});
    first.set_string(0, 0, "ab", {});
    first.set_string(0, 1, "xyz", {});
    // The first frame resets the pen and clears the screen, so the blank cells after "ab" need not
    // be written.
    EXPECT_EQ(r.render(first, std::nullopt), "\x1b[0m\x1b[H\x1b[2Jab\r\nxyz\x1b[?25l");
    EXPECT_EQ(r.render(first, std::nullopt), "");

    struct Step {
        const char* name;
        void (*change)(Buffer&);
        const char* want;
    };
    // The order of the steps matters: each expects the cursor and pen that the one before left
    // behind. Moves count from one, row first, so cell (3, 0) is "1;4".
    const Step steps[] = {
        // The cursor stands after "xyz": one step left is shorter than any absolute move.
        {"one cell back", [](Buffer& b) { b.set_string(2, 1, "Z", {}); }, "\x1b[DZ"},
        // An unchanged cell in the same pen is cheaper to write again than to skip.
        {"gap of one", [](Buffer& b) { b.set_string(0, 0, "A", {}), b.set_string(2, 0, "C", {}); },
         "\x1b[HAbC"},
        {"bold on and off",
         [](Buffer& b) {
             b.set_string(0, 1, "x", Style{}.with(kBold)), b.set_string(1, 1, "Y", {});
         },
         "\r\n\x1b[1mx\x1b[0mY"},
        {"24-bit colour", [](Buffer& b) { b.set_string(3, 0, "c", Style{}.with_fg(kAccent)); },
         "\x1b[1;4H\x1b[38;2;101;240;202mc"},
        // After the last column the terminal waits to wrap: the cursor is placed anew.
        {"back to the default colour",
         [](Buffer& b) { b.set_string(3, 0, "d", Style{}.with_fg(Color::reset())); },
         "\x1b[1;4H\x1b[0md"},
        {"colour and bold off, one step",
         [](Buffer& b) {
             // The pen is plain after the step before, so the underline is switched on for "y". It
             // stays on for "z", and only the colour has to be sent.
             b.set_string(1, 1, "y", Style{}.with(kUnderline));
             b.set_string(2, 1, "z", Style{}.with(kUnderline).with_fg(kAccent));
         },
         "\x1b[2;2H\x1b[4my\x1b[38;2;101;240;202mz"},
    };
    Buffer current = first;
    for (const Step& s : steps) {
        // Changes a copy, so that `current` stays equal to what the renderer last drew.
        Buffer next = current;
        s.change(next);
        EXPECT_EQ(r.render(next, std::nullopt), s.want) << s.name;
        EXPECT_EQ(r.render(next, std::nullopt), "") << s.name;
        current = next;
    }
}

TEST(KitRenderer, CursorIsShownWhereAskedAndHiddenOtherwise) {
    Renderer r;
    Buffer b(Rect{0, 0, 5, 2});
    r.render(b, std::nullopt);
    // Position counts from zero with the column first, the sequence from one with the row first:
    // {2, 1} becomes "2;3".
    EXPECT_EQ(r.render(b, Position{2, 1}), "\x1b[2;3H\x1b[?25h");
    EXPECT_EQ(r.render(b, Position{2, 1}), "");
    // Drawing starts from where the cursor was left.
    Buffer typed = b;
    typed.set_string(2, 1, "q", {});
    // Writing "q" in column 2 leaves the cursor in column 3, just where it is wanted, so no move
    // follows.
    EXPECT_EQ(r.render(typed, Position{3, 1}), "q");
    EXPECT_EQ(r.render(typed, std::nullopt), "\x1b[?25l");
    EXPECT_EQ(r.render(typed, Position{9, 9}), "");  // outside the screen: stays hidden
}

TEST(KitRenderer, ANewSizeRedrawsEverything) {
    Renderer r;
    Buffer small(Rect{0, 0, 3, 1});
    small.set_string(0, 0, "abc", {});
    r.render(small, std::nullopt);
    Buffer wider(Rect{0, 0, 4, 1});
    wider.set_string(0, 0, "abc", {});
    EXPECT_EQ(r.render(wider, std::nullopt), "\x1b[0m\x1b[H\x1b[2Jabc");
    // After this the renderer relies on nothing it knew of the terminal. It therefore hides the
    // cursor again, which the redraw for the new size did not need to do.
    r.invalidate();
    EXPECT_EQ(r.render(wider, std::nullopt), "\x1b[0m\x1b[H\x1b[2Jabc\x1b[?25l");
}

TEST(KitRenderer, ColourOffKeepsBoldUnderlineAndReverse) {
    Renderer r({.color = false});
    Buffer b(Rect{0, 0, 3, 1});
    // The background covers the whole frame, yet with colour off it must leave no trace in the
    // bytes.
    b.set_style(b.area(), Style{}.with_bg(Color::hex(0x080E12)));
    b.set_string(0, 0, "k", Style{}.with_fg(kAccent).with(kBold));
    b.set_string(1, 0, "u", Style{}.with_fg(kAccent).with(kUnderline | kReverse));
    const std::string bytes = r.render(b, std::nullopt);
    // Bold ends through the reset, so "0;4;7" clears it and sets underline and reverse in one
    // sequence.
    EXPECT_EQ(bytes, "\x1b[0m\x1b[H\x1b[2J\x1b[1mk\x1b[0;4;7mu\x1b[?25l");
    // A change of colour alone is no change at all.
    Buffer recoloured = b;
    recoloured.set_style(recoloured.area(), Style{}.with_fg(Color::hex(0xFF7E77)));
    EXPECT_EQ(r.render(recoloured, std::nullopt), "");
}

TEST(KitRenderer, ComposedClustersAreFollowedByAnAbsoluteMove) {
    Renderer r;
    Buffer b(Rect{0, 0, 6, 1});
    // The letter and its combining accent share one cell. The absolute move puts "x" in the second
    // column however far the terminal moved for the cluster.
    b.set_string(0, 0, "e\u0301xy", {});
    EXPECT_EQ(r.render(b, std::nullopt), "\x1b[0m\x1b[H\x1b[2Je\u0301\x1b[1;2Hxy\x1b[?25l");
}

// Random edits of the last frame: text of every width, blanked areas, restyled areas, resizes.
class FrameMaker {
  public:
    explicit FrameMaker(unsigned seed) : rng_(seed) {}

    // Gives 0 to n - 1, so n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    Style style() {
        static const Color colours[] = {Color::reset(), Color::hex(0x080E12), kAccent,
                                        Color::hex(0xFF7E77), Color::hex(0xF6B752)};
        Style s;
        // In one case of three the colour stays unset, which differs from choosing Color::reset().
        if (pick(3) > 0) s.fg = colours[pick(5)];
        if (pick(3) > 0) s.bg = colours[pick(5)];
        s.add = static_cast<std::uint8_t>(pick(8));
        // Masking out `add` keeps an attribute from being both added and removed: with add 5, a
        // picked 3 becomes 2.
        s.remove = static_cast<std::uint8_t>(pick(8) & ~s.add);
        return s;
    }

    std::string text() {
        // The escape sequence and the direction override are there to show that text in a buffer
        // cannot disturb the screen.
        static const char* pieces[] = {
            "a", "Q", " ", "  ", "ledger", "日", "本語", "e\u0301", "a\u0308\u0323", "─", "▌", "…",
            "한", "x\x1b[2J", "\u202E",
            // A flag, and a regional indicator that makes one with an indicator after it.
            "\U0001F1EF\U0001F1F5", "\U0001F1FA"};
        std::string t;
        // The 17 is the number of pieces and has to change with the array.
        for (int n = 1 + pick(6); n > 0; --n) t += pieces[pick(17)];
        return t;
    }

    Buffer next(const Buffer& last, Size size) {
        Buffer b(Rect::of(size));
        // Edits build on the last frame only while the size is the same; after a resize they start
        // from a blank buffer.
        if (last.area() == b.area()) b = last;
        for (int n = pick(6); n > 0; --n) {
            const auto x = static_cast<std::uint16_t>(pick(size.width));
            const auto y = static_cast<std::uint16_t>(pick(size.height));
            // The rectangle may reach past the right and bottom edges, so the buffer's clipping is
            // exercised too.
            const Rect r{x, y, static_cast<std::uint16_t>(1 + pick(size.width)),
                         static_cast<std::uint16_t>(1 + pick(3))};
            // Picks 2 and 3 both write text, which makes that half of the edits.
            switch (pick(4)) {
                case 0:
                    b.reset(r);
                    break;
                case 1:
                    b.set_style(r, style());
                    break;
                default:
                    b.set_string(x, y, text(), style());
            }
        }
        return b;
    }

  private:
    std::mt19937 rng_;
};

TEST(KitRenderer, RandomFrameSequencesLeaveTheEmulatorShowingTheLastFrame) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        for (bool color : {true, false}) {
            // Seeded anew for both colour settings, so each seed plays the same frames with colour
            // and without.
            FrameMaker make(seed);
            Size size{static_cast<std::uint16_t>(1 + make.pick(30)),
                      static_cast<std::uint16_t>(1 + make.pick(8))};
            // The emulator takes the height first, while Size holds the width first.
            Emulator emu(size.height, size.width);
            Renderer r({.color = color});
            // An empty area never equals a real size, which is at least 1×1, so the first frame
            // starts blank.
            Buffer last(Rect{});
            for (int frame = 0; frame < 40; ++frame) {
                if (make.pick(10) == 0) {
                    size = {static_cast<std::uint16_t>(1 + make.pick(30)),
                            static_cast<std::uint16_t>(1 + make.pick(8))};
                    // The emulator must be resized before the frame is written. The renderer is
                    // not told and learns the size from the buffer.
                    emu.resize(size.height, size.width);
                }
                Buffer b = make.next(last, size);
                std::optional<Position> cursor;
                if (make.pick(3) == 0) {
                    cursor = Position{static_cast<std::uint16_t>(make.pick(size.width)),
                                      static_cast<std::uint16_t>(make.pick(size.height))};
                }
                emu.write(r.render(b, cursor));
                const std::string where = "seed " + std::to_string(seed) +
                                          (color ? "" : " no colour") + " frame " +
                                          std::to_string(frame);
                expect_screen(emu, b, color, cursor, where);
                // A fatal failure inside a helper leaves only that helper, so the test has to stop
                // itself here.
                if (::testing::Test::HasFatalFailure()) return;
                // The second call would also show a renderer whose memory differs from what it has
                // just drawn.
                ASSERT_EQ(r.render(b, cursor), "") << where << ": an unchanged frame";
                last = std::move(b);
            }
        }
    }
}

}  // namespace
}  // namespace korvane::tui::kit
