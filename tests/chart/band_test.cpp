/*
 * Checks the rules of the chart band: how a request with an exclusive second corner is ordered,
 * limited to the image and reported as inclusive SelX1 … SelY2 values. It also checks that every
 * stored form of a band gives back the same band: the settings file's four values, the state
 * file's polygon and bounds, and a Place saved in a ViewState. A band with no extent, or one lying
 * wholly off the image, leaves no band, and then the whole image stands as the selected rectangle.
 * The largest int value is used as a corner to show that limiting and converting never overflow.
 */
#include "chart/band.h"

#include "chart/place.h"
#include "persistence/view_state.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "support/test_helpers.h"

using namespace petlehod;

namespace {

// One row per request; a report of kMax, kMax, 0, 0 is what a Band gives when it holds no band.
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
  Band band;
  band.Select({c.x1, c.y1, c.x2, c.y2}, c.w, c.h);
  EXPECT_EQ(band.Selected(), c.selected);
  EXPECT_EQ(band.SelX1(), c.sx1);
  EXPECT_EQ(band.SelY1(), c.sy1);
  EXPECT_EQ(band.SelX2(), c.sx2);
  EXPECT_EQ(band.SelY2(), c.sy2);
  // Selecting the reported corners again, second corner one past, reproduces the band exactly.
  if (c.selected) {
    Band again;
    // The +1 turns the inclusive SelX2 and SelY2 back into an exclusive corner.
    again.Select({band.SelX1(), band.SelY1(), band.SelX2() + 1, band.SelY2() + 1}, c.w, c.h);
    EXPECT_EQ(again.SelectedRect(c.w, c.h), band.SelectedRect(c.w, c.h));
  }
}

// 2147483647 is the largest int; with no band, SelX1 and SelY1 report it and SelX2 and SelY2
// report 0.
constexpr int kMax = 2147483647;

// For "corners put in order", 30,20 to 10,5 becomes 10,5 to 30,20, reported inclusive as 29,19.
// For "no-band corners", kMax,kMax to 1,1 is ordered to 1,1 to kMax,kMax and limited to 100 by 80,
// so it reports 99,79.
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

// Select returns false for the zero-width request and leaves the earlier band; TIERectangle is
// left, top, width, height, so 10..60 by 10..43 reads 10,10,50,33.
TEST(Band, IgnoredRequestKeepsThePreviousBand) {
  Band band;
  band.Select({10, 10, 60, 43}, 100, 100);
  EXPECT_FALSE(band.Select({0, 0, 0, 33}, 100, 100));
  EXPECT_EQ(band.SelectedRect(100, 100), (TIERectangle{10, 10, 50, 33}));
}

// A request wholly off the image changes the state, so Select returns true, and no band remains.
TEST(Band, RequestOutsideTheImageRemovesTheBand) {
  Band band;
  band.Select({10, 10, 60, 43}, 100, 100);
  EXPECT_TRUE(band.Select({-20, 0, -5, 10}, 100, 100));
  EXPECT_FALSE(band.Selected());
}

TEST(Band, SelectedRectIsTheWholeImageWithoutABand) {
  Band band;
  // Without a band, the selected rectangle is the whole 640 by 480 image.
  EXPECT_EQ(band.SelectedRect(640, 480), (TIERectangle{0, 0, 640, 480}));
  band.Select({0, 0, 199, 33}, 200, 300);
  EXPECT_EQ(band.SelectedRect(200, 300), (TIERectangle{0, 0, 199, 33}));
}

TEST(SelectionOptions, MasksMatchTheStoredBits) {
  const TIESelectionOptions with_shading{
      iesoSizeable,           iesoMoveable, iesoMarkOuter, iesoCanScroll, iesoDisableOneClickDeselect,
      iesoDisableNewSelection};
  // Removing iesoMarkOuter clears only the 0x20 difference between the two masks; with_shading
  // itself keeps the option.
  EXPECT_EQ(with_shading.Mask(), 0x0C66);
  EXPECT_EQ(with_shading.Without(iesoMarkOuter).Mask(), 0x0C46);
  EXPECT_TRUE(with_shading.Has(iesoMarkOuter));
  EXPECT_FALSE(with_shading.Without(iesoMarkOuter).Has(iesoMarkOuter));
}

}  // namespace

namespace {

// The band's conventions in one table: the request (second corner exclusive), the inclusive values the
// settings file holds, the state file's polygon and bounds, and that each form gives the band back.
struct FormsCase {
  const char* what;
  int w, h;
  BandEdges request;
  BandEdges edges;         // the band kept
  int sx1, sy1, sx2, sy2;  // SelX1 … SelY2: last column and row inclusive
  // True only in the cases whose band covers the whole image.
  bool mask_full;
};

class BandForms : public testing::TestWithParam<FormsCase> {};

TEST_P(BandForms, EveryStoredFormGivesTheSameBandBack) {
  const FormsCase& c = GetParam();
  Band band;
  band.Select(c.request, c.w, c.h);
  ASSERT_TRUE(band.Selected());
  EXPECT_EQ(band.Edges(), c.edges);
  EXPECT_EQ((std::array{band.SelX1(), band.SelY1(), band.SelX2(), band.SelY2()}),
            (std::array{c.sx1, c.sy1, c.sx2, c.sy2}));
  // The edges are exclusive, so the width is right minus left and the height is bottom minus top.
  EXPECT_EQ(
      band.SelectedRect(c.w, c.h),
      (TIERectangle{c.edges.left, c.edges.top, c.edges.right - c.edges.left, c.edges.bottom - c.edges.top}));

  // The settings file's four values, read back as a request.
  Band from_settings;
  // FromInclusive adds one to the second corner, so the four settings values select the band
  // again.
  from_settings.Select(Band::FromInclusive(band.SelX1(), band.SelY1(), band.SelX2(), band.SelY2()), c.w, c.h);
  EXPECT_EQ(from_settings, band);

  // The state file: the polygon of the four corners (exclusive), its bounds, the mask's inclusive bounds.
  StoredSelection stored;
  // The polygon holds the exclusive corners, going from top-left to top-right, bottom-right and
  // bottom-left; the mask bounds hold the inclusive values, and the mask width is the image width.
  band.Store(stored, c.w, c.h);
  const BandEdges& e = c.edges;
  EXPECT_EQ(stored.polygon, (std::vector<StoredPoint>{
                                {e.left, e.top}, {e.right, e.top}, {e.right, e.bottom}, {e.left, e.bottom}}));
  EXPECT_EQ(stored.polygon_bounds, (StoredBounds{e.left, e.top, e.right, e.bottom}));
  EXPECT_EQ(stored.mask_bounds, (StoredBounds{c.sx1, c.sy1, c.sx2, c.sy2}));
  EXPECT_EQ(stored.mask_full, c.mask_full);
  EXPECT_EQ(stored.mask_width, c.w);
  EXPECT_TRUE(stored.selected);
  EXPECT_EQ(Band::Restored(stored, c.w, c.h), band);
}

// The same largest int as kMax, under another name in this second anonymous namespace.
constexpr int kLargest = 2147483647;

// In "reaching the largest value", 10,10 to kLargest,kLargest is limited to 300,100 and reported
// as 299,99, but the mask is not full because the band starts at 10. The last case keeps an
// exclusive edge of kLargest, inclusive kLargest-1, on an image that wide.
INSTANTIATE_TEST_SUITE_P(
    Cases, BandForms,
    testing::Values(FormsCase{"inside", 300, 100, {5, 40, 205, 60}, {5, 40, 205, 60}, 5, 40, 204, 59, false},
                    FormsCase{"one pixel", 300, 100, {7, 8, 8, 9}, {7, 8, 8, 9}, 7, 8, 7, 8, false},
                    FormsCase{"to the right and bottom edges",
                              300,
                              100,
                              {0, 67, 300, 100},
                              {0, 67, 300, 100},
                              0,
                              67,
                              299,
                              99,
                              false},
                    FormsCase{
                        "the whole image", 300, 100, {0, 0, 300, 100}, {0, 0, 300, 100}, 0, 0, 299, 99, true},
                    FormsCase{"past the edges is limited to them",
                              300,
                              100,
                              {-5, -5, 400, 500},
                              {0, 0, 300, 100},
                              0,
                              0,
                              299,
                              99,
                              true},
                    FormsCase{"reaching the largest value",
                              300,
                              100,
                              {10, 10, kLargest, kLargest},
                              {10, 10, 300, 100},
                              10,
                              10,
                              299,
                              99,
                              false},
                    FormsCase{"an image as wide as the largest value",
                              kLargest,
                              4,
                              {kLargest - 2, 0, kLargest, 4},
                              {kLargest - 2, 0, kLargest, 4},
                              kLargest - 2,
                              0,
                              kLargest - 1,
                              3,
                              false}),
    NameFromWhat());

TEST(Band, SettingsValuesAtTheLargestValueStillMeanTheImagesEdge) {
  // x2 = 2147483647 inclusive cannot become one past it: it stays the largest value, reaching the edge.
  EXPECT_EQ(Band::FromInclusive(1, 2, kLargest, kLargest), (BandEdges{1, 2, kLargest, kLargest}));
  // Below the largest value, the second corner simply gains one: 3,4 becomes 4,5.
  EXPECT_EQ(Band::FromInclusive(1, 2, 3, 4), (BandEdges{1, 2, 4, 5}));
  // The no-band values read back select nothing new: the corners turn round to the whole image but one.
  Band none;
  Band band;
  // The no-band report kMax,kMax,0,0 becomes kMax,kMax to 1,1; ordering and limiting to 50 by 40
  // give 1,1 to 50,40, a 49 by 39 rectangle.
  band.Select(Band::FromInclusive(none.SelX1(), none.SelY1(), none.SelX2(), none.SelY2()), 50, 40);
  EXPECT_EQ(band.SelectedRect(50, 40), (TIERectangle{1, 1, 49, 39}));
}

TEST(Band, RulesOfOpenWidthAndRestore) {
  // On a 200 wide image the opening band is 33 rows tall and spans from 0 to 199, one column short
  // of the width.
  EXPECT_EQ(Band::OnOpen(200), (BandEdges{0, 0, 199, 33}));
  // The result keeps the top of 12 and a height of 20, reaching 32, and spans from 0 to 729, one
  // short of the 730 width.
  EXPECT_EQ(Band::AcrossView({40, 12, 30, 20}, 730), (BandEdges{0, 12, 729, 32}));
  // These two rectangles differ only in the last value: 1 is too low to read, 2 is not.
  EXPECT_TRUE(Band::TooLowToRead({0, 5, 100, 1}));
  EXPECT_FALSE(Band::TooLowToRead({0, 5, 100, 2}));
  // A stored state without a band restores none.
  StoredSelection stored;
  // A default Band holds no band, so Store writes an empty polygon and kEmptyMask.
  Band().Store(stored, 30, 20);
  EXPECT_FALSE(stored.selected);
  EXPECT_TRUE(stored.polygon.empty());
  EXPECT_EQ(stored.mask_bounds, StoredSelection::kEmptyMask);
  EXPECT_FALSE(Band::Restored(stored, 30, 20).Selected());
}

TEST(Band, PlaceRoundTripsThroughTheViewState) {
  Place place;
  place.zoom = 37.5;
  place.view_x = 12;
  place.view_y = 345;
  place.horiz_alignment = iehLeft;
  place.vert_alignment = ievBottom;
  place.selection_options = TIESelectionOptions{iesoSizeable, iesoMarkOuter};
  place.band.Select({3, 4, 50, 20}, 60, 40);
  place.kept_values.display_grid = true;
  Bitmap image;
  ASSERT_TRUE(image.Allocate(60, 40, PixelFormat::ie24RGB));
  // The outer rectangle's third value, 734, comes back as outer_width.
  const ViewState state = ViewStateOf(place, image, {700, 300, 734, 314});
  EXPECT_EQ(state.view.zoom_y, 37.5);
  EXPECT_EQ(state.view.outer_width, 734);
  ASSERT_EQ(state.layers.size(), 1u);
  // The one layer refers to the same Bitmap object, since the addresses are equal.
  EXPECT_EQ(&state.layers[0].Image(), &image);
  // PlaceOf is given the image size, so the band it restores is fitted to that image.
  const Place back = PlaceOf(state, 60, 40);
  EXPECT_EQ(back.zoom, place.zoom);
  EXPECT_EQ(back.view_x, place.view_x);
  EXPECT_EQ(back.view_y, place.view_y);
  EXPECT_EQ(back.horiz_alignment, place.horiz_alignment);
  EXPECT_EQ(back.vert_alignment, place.vert_alignment);
  EXPECT_EQ(back.selection_options, place.selection_options);
  EXPECT_EQ(back.band, place.band);
  EXPECT_TRUE(back.kept_values.display_grid);
  // The band is fitted to the image it is restored on.
  EXPECT_EQ(PlaceOf(state, 30, 10).band.Edges(), (BandEdges{3, 4, 30, 10}));
}

}  // namespace
