#include "imageview/view_geometry.h"

#include <gtest/gtest.h>

#include <limits>

using namespace petlehod;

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

TEST(ViewGeometry, ZoomKeepsTheImagePointAtTheCentre) {
  // Client 400 x 300 (outer 404 x 304, no bars at first), a 1000 x 800 image scrolled to 150, 70.
  ViewGeometry g = View(404, 304, 1000, 800);
  g.SetViewX(150);
  g.SetViewY(70);
  ASSERT_EQ(g.ClientWidth(), 384);  // both bars: 400 - 16
  ASSERT_EQ(g.ClientHeight(), 284);
  // Centre 192, 142 shows image point 342, 212; at 250 % it lands at 855, 530, so the view moves to
  // 855 - 192 = 663 and 530 - 142 = 388.
  EXPECT_TRUE(g.ZoomAboutCentre(250));
  EXPECT_EQ(g.ViewX(), 663);
  EXPECT_EQ(g.ViewY(), 388);
  // The centre column is rounded half to even, the new position truncated: at 200 % and ViewX 1 the centre
  // shows column 96.5, kept as 96; at 333 % that is 319.68 on screen, so ViewX becomes 127.
  ASSERT_TRUE(g.ZoomAboutCentre(200));
  g.SetViewX(1);
  EXPECT_TRUE(g.ZoomAboutCentre(333));
  EXPECT_EQ(g.ViewX(), 127);
  // Zooming out until the image fits: the position is clamped to 0.
  EXPECT_TRUE(g.ZoomAboutCentre(33));
  EXPECT_EQ(g.ViewX(), 0);
  EXPECT_FALSE(g.ZoomAboutCentre(33));  // the zoom already set
  EXPECT_FALSE(g.ZoomAboutCentre(0));
  EXPECT_FALSE(g.ZoomAboutCentre(-5));
  EXPECT_EQ(g.Zoom(), 33);
  // Beyond the zooms a view takes: the nearer end, which the next step beyond leaves as it is.
  EXPECT_TRUE(g.ZoomAboutCentre(1e300));
  EXPECT_EQ(g.Zoom(), kHighestZoom);
  EXPECT_FALSE(g.ZoomAboutCentre(kHighestZoom + 100));
  EXPECT_LE(g.ViewX(), g.MaxViewX());
  EXPECT_TRUE(g.ZoomAboutCentre(1e-300));
  EXPECT_EQ(g.Zoom(), kLowestZoom);
  g.SetZoom(std::numeric_limits<double>::infinity());
  EXPECT_EQ(g.Zoom(), kHighestZoom);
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

TEST(ViewGeometry, ScrollingThatShowsTheBandsRows) {
  // At 200 % a 1000 x 3000 image in a client area 300 high, scrolled to 1000: image rows 500 … 649 show.
  ViewGeometry g = View(504, 304, 1000, 3000, 200);
  const int client_h = g.ClientHeight();
  ASSERT_EQ(client_h, 300 - kBar);
  g.SetViewY(1000);
  const struct {
    const char* what;
    double top, bottom;
    int direction;
    int view_y;
  } cases[] = {
      {"in view: nothing moves", 520, 540, 1, 1000},
      {"partly below, moving down: one band height of margin below", 630, 660, 1, 1380 - client_h},
      {"partly above, moving up: one band height of margin above", 490, 520, -1, 920},
      {"below without moving that way: just in view", 700, 710, 0, 1420 - client_h},
      {"above without moving that way: just in view", 100, 110, 0, 200},
      {"the margin is cut where it would push the band out", 600, 700, 1, 1200},
      {"taller than the view moving down: its bottom edge", 400, 800, 1, 1600 - client_h},
      {"taller than the view moving up: its top edge", 400, 800, -1, 800},
      {"fractional rows are not cut", 640.3, 660.3, 1, 1361 - client_h},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(g.ViewYShowingRows(c.top, c.bottom, c.direction), c.view_y) << c.what;
  }
}

}  // namespace
