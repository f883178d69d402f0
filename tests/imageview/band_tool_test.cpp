#include "imageview/band_tool.h"

#include <gtest/gtest.h>

#include "support/test_helpers.h"

#include <vector>

using namespace petlehod;

namespace {

const TIESelectionOptions kOptions{
    iesoSizeable,           iesoMoveable, iesoMarkOuter, iesoCanScroll, iesoDisableOneClickDeselect,
    iesoDisableNewSelection};

// A 200 x 100 image centred in a 400 x 300 client area: image pixel (x, y) is at client (100 + x, 100 + y).
// The band covers columns 10 … 109 and rows 20 … 52, on screen 110 … 209 by 120 … 152.
struct Scene {
  ViewGeometry geometry;
  Band band;
  explicit Scene(double zoom = 100) {
    geometry.SetScrollBarExtent(16);
    geometry.SetOuterSize(404, 304);
    geometry.SetImageSize(200, 100);
    geometry.SetZoom(zoom);
    band.Select({10, 20, 110, 53}, 200, 100);
  }
};

TEST(BandTool, HitTestReachesOfCornersAndEdges) {
  const Scene s;
  const struct {
    int x, y;
    BandGrip grip;
  } cases[] = {
      {110, 120, BandGrip::kTopLeft},  {105, 115, BandGrip::kTopLeft},  // 5 pixels off both ways
      {104, 115, BandGrip::kNone},     {214, 157, BandGrip::kBottomRight},
      {209, 120, BandGrip::kTopRight}, {110, 152, BandGrip::kBottomLeft},
      {112, 135, BandGrip::kLeft},     {113, 135, BandGrip::kMove},  // closer than 3 pixels
      {108, 135, BandGrip::kLeft},     {107, 135, BandGrip::kNone},
      {207, 135, BandGrip::kRight},    {160, 118, BandGrip::kTop},
      {160, 154, BandGrip::kBottom},   {160, 155, BandGrip::kNone},
      {160, 135, BandGrip::kMove},     {160, 160, BandGrip::kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BandTool::HitTest(s.geometry, s.band, kOptions, c.x, c.y), c.grip) << c.x << "," << c.y;
  }
  // Without the options, neither the grips nor the inside take a press.
  EXPECT_EQ(BandTool::HitTest(s.geometry, s.band, kOptions.Without(iesoSizeable), 110, 120), BandGrip::kMove);
  EXPECT_EQ(BandTool::HitTest(s.geometry, s.band, kOptions.Without(iesoMoveable), 160, 135), BandGrip::kNone);
}

struct DragCase {
  const char* what;
  int press_x, press_y;
  int to_x, to_y;
  bool alt;
  BandEdges expected;
};

class BandToolSequences : public testing::TestWithParam<DragCase> {};

TEST_P(BandToolSequences, GiveTheBandForThePointer) {
  const DragCase& c = GetParam();
  Scene s;
  BandTool drag;
  ASSERT_TRUE(drag.Press(s.geometry, s.band, kOptions, c.press_x, c.press_y, false));
  // Intermediate positions do not matter: the band follows the pointer from the press.
  drag.Drag(s.geometry, (c.press_x + c.to_x) / 2, (c.press_y + c.to_y) / 2, c.alt);
  const std::optional<BandEdges> band = drag.Drag(s.geometry, c.to_x, c.to_y, c.alt);
  ASSERT_TRUE(band.has_value());
  EXPECT_EQ(*band, c.expected) << band->left << "," << band->top << "," << band->right << "," << band->bottom;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BandToolSequences,
    testing::Values(
        DragCase{"move", 150, 130, 170, 140, false, {30, 30, 130, 63}},
        DragCase{"move stops at the left edge", 150, 130, 90, 130, false, {0, 20, 100, 53}},
        DragCase{"move stops at the right edge", 150, 130, 650, 130, false, {100, 20, 200, 53}},
        DragCase{"move stops at the top", 150, 130, 150, 20, false, {10, 0, 110, 33}},
        DragCase{"move stops at the bottom", 150, 130, 150, 330, false, {10, 67, 110, 100}},
        DragCase{"right edge", 209, 135, 239, 135, false, {10, 20, 140, 53}},
        DragCase{"bottom edge", 160, 152, 160, 162, false, {10, 20, 110, 63}},
        DragCase{"left edge turned over the right", 110, 135, 260, 135, false, {110, 20, 160, 53}},
        DragCase{"top edge turned over the bottom", 160, 120, 160, 180, false, {10, 53, 110, 80}},
        DragCase{"right edge onto the left keeps one column", 209, 135, 109, 135, false, {10, 20, 11, 53}},
        DragCase{"left edge onto the right keeps one column", 110, 135, 210, 135, false, {109, 20, 110, 53}},
        DragCase{"edge stops at the image", 209, 135, 900, 135, false, {10, 20, 200, 53}},
        DragCase{"bottom right corner", 209, 152, 229, 162, false, {10, 20, 130, 63}},
        DragCase{"top left corner out of the image", 110, 120, 10, 10, false, {0, 0, 110, 53}},
        DragCase{"alt: corner keeps the ratio", 209, 152, 259, 152, true, {10, 20, 160, 70}},
        DragCase{"alt: edge keeps the ratio within the image", 209, 135, 309, 135, true, {10, 20, 200, 83}},
        DragCase{"alt: shrinking keeps the ratio", 209, 152, 159, 152, true, {10, 20, 60, 37}}),
    NameFromWhat());

TEST(BandTool, PressesThatDoNothing) {
  Scene s;
  BandTool drag;
  EXPECT_FALSE(drag.Press(s.geometry, s.band, kOptions, 150, 130, /*shift=*/true));
  EXPECT_FALSE(drag.Press(s.geometry, s.band, kOptions, 250, 180, false));  // outside, a band exists
  EXPECT_FALSE(drag.Active());
  // With new bands allowed, a press outside starts one.
  EXPECT_TRUE(drag.Press(s.geometry, s.band, kOptions.Without(iesoDisableNewSelection), 250, 180, false));
  EXPECT_TRUE(drag.Drawing());
}

TEST(BandTool, NewBandOnlyWhenDragged) {
  Scene s;
  s.band.Clear();
  BandTool drag;
  ASSERT_TRUE(drag.Press(s.geometry, s.band, kOptions, 150, 150, false));
  EXPECT_FALSE(drag.Drag(s.geometry, 150, 150, false).has_value());  // a click draws nothing
  EXPECT_EQ(drag.Drag(s.geometry, 170, 160, false), (BandEdges{50, 50, 71, 61}));
  EXPECT_EQ(drag.Drag(s.geometry, 40, 20, false), (BandEdges{0, 0, 51, 51}));  // back past the press
}

TEST(BandTool, FollowsTheZoomAndAViewScrolledDuringTheDrag) {
  // At 250 % one image pixel is 2.5 screen pixels: 10 screen pixels move the band by 4 columns.
  Scene s(250);
  s.geometry.SetViewX(0);
  s.geometry.SetViewY(0);
  const ViewGeometry::ClientRect on_screen = BandTool::BandOnScreen(s.geometry, s.band);
  EXPECT_EQ(on_screen.left, 25);
  EXPECT_EQ(on_screen.right, 275);
  BandTool drag;
  ASSERT_TRUE(drag.Press(s.geometry, s.band, kOptions, 100, 70, false));
  EXPECT_EQ(drag.Drag(s.geometry, 110, 70, false), (BandEdges{14, 20, 114, 53}));
  // The view scrolls by 25 screen pixels under a still pointer: the band goes on by 10 columns.
  s.geometry.SetViewX(25);
  EXPECT_EQ(drag.Drag(s.geometry, 110, 70, false), (BandEdges{24, 20, 124, 53}));
}

}  // namespace
