/*
 * Checks how a length is divided among constraints, how the resulting segments are placed as
 * rectangles, and how rectangles are centred, shrunk and intersected. The expected values pin down
 * rounding, lack of room and 16-bit limits, where a small change of the arithmetic would shift
 * what is drawn by a cell.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tui/kit/layout.hpp"

namespace korvane::tui::kit {
namespace {

using C = Constraint;
using Lengths = std::vector<std::uint16_t>;

TEST(KitLayout, SplitLengthsFollowTheConstraints) {
    struct Row {
        const char* name;
        std::uint16_t total;
        std::vector<Constraint> constraints;
        std::uint16_t spacing;
        Lengths want;
    };
    const C ninth2 = C::ratio(2, 9), ninth4 = C::ratio(4, 9), ninth3 = C::ratio(3, 9);
    // Shares are rounded and still have to fill the total. With 26 cells, 2:4:3 gives 5.78, 11.56
    // and 8.67, rounded to 6, 12 and 9, which is one too many; the 12 was rounded up the most and
    // drops to 11. Spacing is taken off first: 92 less two gaps leaves 90.
    const Row rows[] = {
        {"frame on a tall screen", 40, {C::length(3), C::min(8), C::length(3)}, 0, {3, 34, 3}},
        {"frame at its smallest", 14, {C::length(3), C::min(8), C::length(3)}, 0, {3, 8, 3}},
        {"short frame", 12, {C::length(3), C::min(7), C::length(2)}, 0, {3, 7, 2}},
        {"62/38", 104, {C::percentage(62), C::percentage(38)}, 0, {64, 40}},
        {"62/38 one narrower", 103, {C::percentage(62), C::percentage(38)}, 0, {64, 39}},
        {"weights 2:4:3", 90, {ninth2, ninth4, ninth3}, 0, {20, 40, 30}},
        {"weights with spacing", 92, {ninth2, ninth4, ninth3}, 1, {20, 40, 30}},
        {"weights: rounding given back by largest loss",
         26,
         {ninth2, ninth4, ninth3},
         0,
         {6, 11, 9}},
        {"ratios short of the whole: the rest to the last",
         10,
         {C::ratio(1, 4), C::ratio(1, 4)},
         0,
         {3, 7}},
        {"lengths only: the last takes the rest", 10, {C::length(3), C::length(3)}, 0, {3, 7}},
        {"mins share what is left", 5, {C::min(1), C::min(1)}, 0, {3, 2}},
        {"too little room: the last give way", 4, {C::length(5), C::min(3)}, 0, {4, 0}},
        {"nothing at all", 0, {C::length(2), C::ratio(1, 2)}, 0, {0, 0}},
        {"spacing wider than the room", 1, {C::min(1), C::min(1)}, 3, {0, 0}},
        {"zero denominator", 10, {C::ratio(1, 0), C::min(0)}, 0, {0, 10}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(split_lengths(r.total, r.constraints, r.spacing), r.want) << r.name;
    }
    // Without constraints there is no last segment to take the rest, so the list is empty.
    EXPECT_TRUE(split_lengths(10, {}).empty());
}

TEST(KitLayout, SplitPlacesSegmentsOneAfterAnother) {
    const C frame[] = {C::length(3), C::min(7), C::length(2)};
    EXPECT_EQ(split({0, 0, 50, 12}, Direction::Vertical, frame),
              (std::vector<Rect>{{0, 0, 50, 3}, {0, 3, 50, 7}, {0, 10, 50, 2}}));
    // The gap of 2 leaves 30 of the 32 columns, shared as 10 and 20. The second starts at 4 + 10 +
    // 2 = 16.
    const C columns[] = {C::ratio(1, 3), C::ratio(2, 3)};
    EXPECT_EQ(split({4, 2, 32, 5}, Direction::Horizontal, columns, 2),
              (std::vector<Rect>{{4, 2, 10, 5}, {16, 2, 20, 5}}));
}

TEST(KitLayout, CenteredRectIsClippedToTheAreaAndCentred) {
    struct Row {
        std::uint16_t w, h;
        Rect area;
        Rect want;
    };
    // A box too large is cut to the area first: 76 columns become 60, starting at 0.
    const Row rows[] = {
        {96, 26, {0, 0, 100, 30}, {2, 2, 96, 26}},
        {112, 38, {0, 0, 200, 60}, {44, 11, 112, 38}},
        {76, 7, {0, 0, 60, 20}, {0, 6, 60, 7}},
        {3, 1, {10, 5, 6, 4}, {11, 6, 3, 1}},  // odd leftovers: the extra cell after
        {5, 5, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Row& r : rows) EXPECT_EQ(centered_rect(r.w, r.h, r.area), r.want);
}

TEST(KitLayout, RectArithmeticSaturates) {
    // In 16 bits 65530 + 100 would wrap round to 94, so the edge stops at 65535.
    const Rect r{65530, 65530, 100, 100};
    EXPECT_EQ(r.right(), 65535);
    // Margins of 2 on both sides need 4 of 3 columns. The result is the all-zero rectangle,
    // without the old position or height.
    EXPECT_EQ((Rect{0, 0, 3, 3}.inner({2, 0})), (Rect{0, 0, 0, 0}));
    EXPECT_EQ((Rect{1, 1, 10, 6}.inner({1, 2})), (Rect{2, 3, 8, 2}));
    EXPECT_TRUE((Rect{0, 0, 5, 5}.intersection({7, 7, 2, 2})).empty());
    EXPECT_EQ(saturating_sub(3, 5), 0);
}

}  // namespace
}  // namespace korvane::tui::kit
