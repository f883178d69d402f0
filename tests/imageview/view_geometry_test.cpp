#include "imageview/view_geometry.h"

#include <gtest/gtest.h>

namespace {

constexpr int kBar = 16;

ViewGeometry View(int outer_w, int outer_h, int image_w, int image_h, double zoom = 100) {
  ViewGeometry g;
  g.SetScrollBarExtent(kBar);
  g.SetOuterSize(outer_w, outer_h);
  g.SetImageSize(image_w, image_h);
  g.SetZoom(zoom);
  return g;
}

TEST(ViewGeometry, SmallImageIsCentredWithoutScrollBars) {
  const ViewGeometry g = View(734, 314, 300, 200);
  EXPECT_FALSE(g.HScrollBarVisible());
  EXPECT_FALSE(g.VScrollBarVisible());
  EXPECT_EQ(g.ClientWidth(), 730);  // inside the two-pixel frame
  EXPECT_EQ(g.ClientHeight(), 310);
  EXPECT_EQ(g.OffsetX(), 215);
  EXPECT_EQ(g.OffsetY(), 55);
  EXPECT_EQ(g.ColumnAt(215), 0);
  EXPECT_EQ(g.ColumnAt(214), -1);  // continued beyond the image
  EXPECT_EQ(g.ImageToClientY(0), 55);
}

struct BarsCase {
  int image_w, image_h;
  bool hbar, vbar;
};

class ScrollBars : public testing::TestWithParam<BarsCase> {};

// Outer 104 x 104: 100 x 100 inside the frame, 84 beside a bar.
TEST_P(ScrollBars, AppearOnlyWhenNeededIncludingTheOneTheOtherBringsUp) {
  const BarsCase& c = GetParam();
  const ViewGeometry g = View(104, 104, c.image_w, c.image_h);
  EXPECT_EQ(g.HScrollBarVisible(), c.hbar);
  EXPECT_EQ(g.VScrollBarVisible(), c.vbar);
  EXPECT_EQ(g.ClientWidth(), 100 - (c.vbar ? kBar : 0));
  EXPECT_EQ(g.ClientHeight(), 100 - (c.hbar ? kBar : 0));
}

INSTANTIATE_TEST_SUITE_P(Cases, ScrollBars,
                         testing::Values(BarsCase{100, 100, false, false}, BarsCase{101, 50, true, false},
                                         BarsCase{101, 90, true, true},  // 90 > 84 once the bar is there
                                         BarsCase{50, 101, false, true}, BarsCase{90, 101, true, true},
                                         BarsCase{84, 101, false, true}));

TEST(ViewGeometry, ScrollPositionIsClampedToTheRange) {
  ViewGeometry g = View(104, 104, 400, 300);
  EXPECT_EQ(g.MaxViewX(), 400 - 84);
  EXPECT_EQ(g.MaxViewY(), 300 - 84);
  g.SetViewY(10000);
  EXPECT_EQ(g.ViewY(), 216);
  g.SetViewX(-5);
  EXPECT_EQ(g.ViewX(), 0);
  g.SetViewX(40);
  EXPECT_EQ(g.ColumnAt(0), 40);
  // A larger window lowers the range and pulls the position back.
  g.SetOuterSize(404, 304);
  EXPECT_EQ(g.ViewX(), 0);
  EXPECT_EQ(g.ViewY(), 0);
}

TEST(ViewGeometry, MappingsAreInverseAtOtherZooms) {
  ViewGeometry g = View(504, 404, 1000, 1000, 250);
  g.SetViewX(333);
  g.SetViewY(71);
  for (int x : {0, 1, 17, 250, 483}) {
    EXPECT_DOUBLE_EQ(g.ImageToClientX(g.ClientToImageX(x)), x);
    EXPECT_DOUBLE_EQ(g.ImageToClientY(g.ClientToImageY(x)), x);
  }
  EXPECT_EQ(g.ColumnAt(0), 133);  // 333 / 2.5 = 133.2
}

TEST(ViewGeometry, WheelAndArrowSteps) {
  EXPECT_EQ(ViewGeometry::WheelStep(300, 15), 45);
  EXPECT_EQ(ViewGeometry::WheelStep(310, 15), 46);  // 46.5 rounded to even
  EXPECT_EQ(ViewGeometry::WheelStep(3, 15), 1);
  EXPECT_EQ(ViewGeometry::ArrowStep(15, 150), 15);
  EXPECT_EQ(ViewGeometry::ArrowStep(15, 200), 30);
  EXPECT_EQ(ViewGeometry::ArrowStep(15, 300), 45);
  EXPECT_EQ(ViewGeometry::ArrowStep(-1, 100), 1);
}

}  // namespace
