// The twip arithmetic of the About screens: rounding a half to the even neighbour, centring
// the splash picture (never at a negative position), and turning twips into pixels.

#include <gtest/gtest.h>

#include "twips.h"

namespace quvtest {
namespace {

using quv::about::CentredOffsetTwips;
using quv::about::CentredPicturePosition;
using quv::about::DivideRoundingHalfToEven;
using quv::about::PixelPoint;

TEST(AboutLayout, DivisionRoundsAHalfToTheEvenNeighbour) {
  struct Case {
    int64_t numerator, denominator, expected;
  };
  // clang-format off
  for (const Case& c : {
           Case{15, 2, 8},    // 7.5: up to the even 8
           Case{45, 2, 22},   // 22.5: down to the even 22
           Case{13, 2, 6},    // 6.5: down
           Case{14, 2, 7},    // exact
           Case{-15, 2, -8},  // -7.5: the even neighbour below
           Case{-45, 2, -22},
           Case{-1, 2, 0},    // -0.5
           Case{7, 15, 0},    // 0.47: nearest, not a half
           Case{8, 15, 1},    // 0.53
           Case{22, 15, 1},   // 1.47
           Case{3650, 15, 243},
       }) {
    // clang-format on
    EXPECT_EQ(DivideRoundingHalfToEven(c.numerator, c.denominator), c.expected)
        << c.numerator << " / " << c.denominator;
  }
}

TEST(AboutLayout, PictureOffsetInTwips) {
  struct Case {
    int window, picture, expected;
  };
  // clang-format off
  for (const Case& c : {
           Case{12015, 12000, 8},    // a difference of 15 twips: 7.5 goes to 8
           Case{12045, 12000, 22},   // 45 twips: 22.5 goes to 22
           Case{12075, 12000, 38},   // 75 twips: 37.5 goes to 38
           Case{12030, 12000, 15},
           Case{12000, 12000, 0},
           Case{11985, 12000, 0},    // a window smaller by one pixel: -7.5 becomes 0
           Case{9600, 12000, 0},     // much smaller: the picture is cut off, never moved left
           Case{0, 9000, 0},
           Case{19200, 12000, 3600}, // 1280 pixels wide
       }) {
    // clang-format on
    EXPECT_EQ(CentredOffsetTwips(c.window, c.picture), c.expected)
        << "window " << c.window << ", picture " << c.picture;
  }
}

TEST(AboutLayout, PicturePositionInPixelsGoesThroughTwips) {
  struct Case {
    int width, height;
    PixelPoint expected;
  };
  // clang-format off
  for (const Case& c : {
           Case{801, 601, {1, 1}},       // 8 twips: 0.53 pixel
           Case{803, 603, {1, 1}},       // 22 twips: 1.47 pixels, where halving pixels gives 2
           Case{805, 605, {3, 3}},       // 38 twips: 2.53 pixels, where halving pixels gives 2
           Case{1280, 1024, {240, 212}},
           Case{1000, 500, {100, 0}},    // lower than the picture
           Case{700, 650, {0, 25}},      // narrower than the picture
           Case{640, 480, {0, 0}},
       }) {
    // clang-format on
    const PixelPoint position = CentredPicturePosition(c.width, c.height, 800, 600);
    EXPECT_EQ(position.x, c.expected.x) << c.width << " x " << c.height;
    EXPECT_EQ(position.y, c.expected.y) << c.width << " x " << c.height;
  }
}

}  // namespace
}  // namespace quvtest
