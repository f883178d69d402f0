/*
 * Checks how Selection turns a request with an exclusive second corner into a band on an image of
 * a given size. The request is put in order, clipped to the image, ignored when it has no width or
 * height, and dropped when it lies wholly outside. A table of cases drives one parameterised test,
 * which also selects the reported inclusive corners again and expects the same rectangle back.
 * Further tests cover what Select returns, the rectangle reported with no band, and the option
 * masks.
 */
#include "imageview/selection.h"

#include <gtest/gtest.h>

#include "support/test_helpers.h"

namespace {

// One row of the table; whenever no band is left, the corners read back as kMax, kMax, 0, 0.
struct SelectCase {
  const char* what;
  int w, h;                // image size
  int x1, y1, x2, y2;      // request (second corner exclusive)
  bool selected;           // band afterwards
  int sx1, sy1, sx2, sy2;  // SelX1 … SelY2 afterwards
};

class SelectRules : public testing::TestWithParam<SelectCase> {};

TEST_P(SelectRules, OrdersLimitsAndReportsTheBand) {
  const SelectCase& c = GetParam();
  Selection band;
  band.Select(c.x1, c.y1, c.x2, c.y2, c.w, c.h);
  EXPECT_EQ(band.Selected(), c.selected);
  EXPECT_EQ(band.SelX1(), c.sx1);
  EXPECT_EQ(band.SelY1(), c.sy1);
  EXPECT_EQ(band.SelX2(), c.sx2);
  EXPECT_EQ(band.SelY2(), c.sy2);
  // Selecting the reported corners again, second corner one past, reproduces the band exactly.
  if (c.selected) {
    Selection again;
    // Adding one turns the inclusive SelX2 and SelY2 back into the exclusive second corner that
    // Select takes.
    again.Select(band.SelX1(), band.SelY1(), band.SelX2() + 1, band.SelY2() + 1, c.w, c.h);
    EXPECT_EQ(again.SelectedRect(c.w, c.h), band.SelectedRect(c.w, c.h));
  }
}

// The largest int, which the no-band corners report and which one case feeds back in as a request.
constexpr int kMax = 2147483647;

// In the kMax case the corners are ordered to 1, 1 … kMax - 1 and clipped to the 100 x 80 image,
// giving 1, 1, 99, 79.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectRules,
    testing::Values(
        SelectCase{"zero width is ignored", 100, 100, 5, 5, 5, 20, false, kMax, kMax, 0, 0},
        SelectCase{"zero height is ignored", 100, 100, 5, 7, 20, 7, false, kMax, kMax, 0, 0},
        SelectCase{"corners put in order", 100, 100, 30, 20, 10, 5, true, 10, 5, 29, 19},
        SelectCase{"negative corner limited", 100, 100, -10, -10, 20, 20, true, 0, 0, 19, 19},
        SelectCase{"band at the top, one column short", 200, 300, 0, 0, 199, 33, true, 0, 0, 198, 32},
        SelectCase{"beyond the right and bottom edges", 50, 40, 30, 30, 500, 500, true, 30, 30, 49, 39},
        SelectCase{"taller than the image", 500, 20, 0, 0, 499, 33, true, 0, 0, 498, 19},
        SelectCase{"wholly left of the image", 100, 100, -50, 0, -10, 10, false, kMax, kMax, 0, 0},
        SelectCase{"wholly above the image", 100, 100, 0, -50, 10, -1, false, kMax, kMax, 0, 0},
        SelectCase{"no-band corners come back as the inner image", 100, 80, kMax, kMax, 1, 1, true, 1, 1, 99,
                   79},
        SelectCase{"an image without extent holds no band", 0, 0, 0, 0, 10, 10, false, kMax, kMax, 0, 0},
        SelectCase{"one pixel image", 1, 1, 0, 0, 5, 5, true, 0, 0, 0, 0}),
    NameFromWhat());

TEST(Selection, IgnoredRequestKeepsThePreviousBand) {
  Selection band;
  band.Select(10, 10, 60, 43, 100, 100);
  // A zero-width request returns false and leaves the earlier band exactly as it was.
  EXPECT_FALSE(band.Select(0, 0, 0, 33, 100, 100));
  EXPECT_EQ(band.SelectedRect(100, 100), (TIERectangle{10, 10, 50, 33}));
}

TEST(Selection, RequestOutsideTheImageRemovesTheBand) {
  Selection band;
  band.Select(10, 10, 60, 43, 100, 100);
  // A request wholly outside the image returns true and removes the band.
  EXPECT_TRUE(band.Select(-20, 0, -5, 10, 100, 100));
  EXPECT_FALSE(band.Selected());
}

TEST(Selection, SelectedRectIsTheWholeImageWithoutABand) {
  Selection band;
  // With no band the rectangle covers the whole image, not an empty one.
  EXPECT_EQ(band.SelectedRect(640, 480), (TIERectangle{0, 0, 640, 480}));
  band.Select(0, 0, 199, 33, 200, 300);
  EXPECT_EQ(band.SelectedRect(200, 300), (TIERectangle{0, 0, 199, 33}));
}

TEST(SelectionOptions, MasksMatchTheStoredBits) {
  const TIESelectionOptions with_shading{
      iesoSizeable,           iesoMoveable, iesoMarkOuter, iesoCanScroll, iesoDisableOneClickDeselect,
      iesoDisableNewSelection};
  EXPECT_EQ(with_shading.Mask(), 0x0C66);
  // Dropping iesoMarkOuter clears only the 0x20 bit of the mask.
  EXPECT_EQ(with_shading.Without(iesoMarkOuter).Mask(), 0x0C46);
  EXPECT_TRUE(with_shading.Has(iesoMarkOuter));
  EXPECT_FALSE(with_shading.Without(iesoMarkOuter).Has(iesoMarkOuter));
}

}  // namespace
