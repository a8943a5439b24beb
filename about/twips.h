#pragma once
// The About screens are laid out in twips, 1/1440 inch: 15 twips make one pixel at 96 dots
// per inch. Positions are computed in twips and only then turned into whole pixels, so a
// half twip is rounded once, to the even neighbour, exactly where the layout rule says.
// Pure arithmetic, no GTK: the module and its tests share it.

#include <cstdint>

namespace quv::about {

inline constexpr int kTwipsPerPixel = 15;

// numerator / denominator (denominator > 0) rounded to the nearest integer, a half going to
// the even neighbour.
constexpr int64_t DivideRoundingHalfToEven(int64_t numerator, int64_t denominator) {
  int64_t quotient = numerator / denominator;
  int64_t remainder = numerator % denominator;
  if (remainder < 0) {  // floor division, so that the remainder lies in [0, denominator)
    quotient -= 1;
    remainder += denominator;
  }
  const int64_t twice = 2 * remainder;
  if (twice > denominator || (twice == denominator && quotient % 2 != 0)) quotient += 1;
  return quotient;
}

constexpr int PixelsToTwips(int pixels) {
  return pixels * kTwipsPerPixel;
}

constexpr int TwipsToPixels(int twips) {
  return static_cast<int>(DivideRoundingHalfToEven(twips, kTwipsPerPixel));
}

// Where a picture starts along one direction of the window that centres it: half of what
// is left over, rounded half to even, and 0 when the picture is larger than the window (it
// is then cut off at the far edge). Both sizes are outer sizes in twips.
constexpr int CentredOffsetTwips(int windowTwips, int pictureTwips) {
  const int64_t offset = DivideRoundingHalfToEven(int64_t{windowTwips} - pictureTwips, 2);
  return offset < 0 ? 0 : static_cast<int>(offset);
}

struct PixelPoint {
  int x = 0;
  int y = 0;
  friend bool operator==(const PixelPoint&, const PixelPoint&) = default;
};

// The picture's position, in pixels of the window's client area, for a window whose outer
// size (border included) is given in pixels.
constexpr PixelPoint CentredPicturePosition(int windowWidthPx, int windowHeightPx,
                                            int pictureWidthPx, int pictureHeightPx) {
  return {TwipsToPixels(
              CentredOffsetTwips(PixelsToTwips(windowWidthPx), PixelsToTwips(pictureWidthPx))),
          TwipsToPixels(
              CentredOffsetTwips(PixelsToTwips(windowHeightPx), PixelsToTwips(pictureHeightPx)))};
}

}  // namespace quv::about
