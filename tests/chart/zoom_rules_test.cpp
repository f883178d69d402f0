/*
 * Checks the zoom rules. ZoomStep moves the current zoom to the next level in or out and stops at
 * the whole-image zoom when it lies on the way. ZoomAfterKey applies a ZoomKey to the current
 * zoom. WholeImageZoom and FitZoom derive zooms from the view's outer size and the image size.
 */
#include "chart/zoom_rules.h"

#include <gtest/gtest.h>

using namespace petlehod;

namespace {

// A whole-image zoom of 0 turns snapping off. Zooming out never ends below 1, so 0.3 rises to 1,
// and 5.5 out goes to 1, not 5.
TEST(ZoomStep, LevelsWithoutSnapping) {
  const struct {
    double from;
    bool in;
    double to;
  } cases[] = {
      {100, true, 125}, {125, true, 150}, {275, true, 300}, {299, true, 400}, {300, true, 400},
      {400, true, 500}, {24.5, true, 30}, {25, true, 50},   {1, true, 5},     {20, true, 25},
      {100, false, 75}, {50, false, 25},  {25, false, 20},  {10, false, 5},   {5, false, 1},
      {1, false, 1},    {0.3, false, 1},  {6, false, 5},    {5.5, false, 1},  {333, false, 300},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(ZoomStep(c.from, 0, c.in), c.to) << c.from << (c.in ? " in" : " out");
  }
}

// The whole-image zoom is taken only when its whole percent differs from the current zoom's and it
// lies short of the next level.
TEST(ZoomStep, SnapsToTheWholeImageZoomOnTheWay) {
  EXPECT_DOUBLE_EQ(ZoomStep(100, 110.5, true), 110.5);
  EXPECT_DOUBLE_EQ(ZoomStep(110.5, 110.5, true), 125);  // already there
  EXPECT_DOUBLE_EQ(ZoomStep(125, 110.5, false), 110.5);
  EXPECT_DOUBLE_EQ(ZoomStep(110.2, 110.5, true), 125);  // the same whole percent as now
  EXPECT_DOUBLE_EQ(ZoomStep(100, 125.5, true), 125);    // beyond the step
  EXPECT_DOUBLE_EQ(ZoomStep(100, 100.7, true), 125);    // truncates to the current zoom
}

// The five-point keys add or subtract exactly 5 with no floor (3 gives −2) and ignore the
// whole-image zoom; kNone leaves the zoom unchanged.
TEST(ZoomKeys, StepsAndFivePointsFromTheCurrentZoom) {
  const struct {
    ZoomKey key;
    double from, whole, to;
  } cases[] = {
      {ZoomKey::kIn, 100, 0, 125},      {ZoomKey::kOut, 100, 0, 75},  {ZoomKey::kIn, 100, 110.5, 110.5},
      {ZoomKey::kPlus5, 37.5, 0, 42.5}, {ZoomKey::kMinus5, 3, 0, -2}, {ZoomKey::kPlus5, 100, 102, 105},
      {ZoomKey::kNone, 80, 0, 80},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(ZoomAfterKey(c.key, c.from, c.whole), c.to) << static_cast<int>(c.key) << " " << c.from;
  }
}

TEST(FitZooms, FromTheOuterSize) {
  // A 1000 x 500 image in a view 504 x 304 outside, with a two-pixel frame.
  EXPECT_DOUBLE_EQ(WholeImageZoom(504, 304, 1000, 500), 50.4);
  // FitZoom first removes the frame from each side, leaving 500 x 300, which gives 50 % against 60
  // %.
  EXPECT_DOUBLE_EQ(FitZoom(504, 304, 2, 1000, 500), 50);
  // A small image is enlarged beyond 100 %.
  EXPECT_DOUBLE_EQ(FitZoom(504, 304, 2, 100, 50), 500);
  // A zero image dimension yields 0 rather than a division by zero.
  EXPECT_EQ(FitZoom(504, 304, 2, 0, 50), 0);
  EXPECT_EQ(WholeImageZoom(504, 304, 100, 0), 0);
}

}  // namespace
