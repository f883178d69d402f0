/*
 * Checks KeyUpRow, which maps a released key and its modifier state onto a band move, a zoom
 * request or nothing, given the band as x, y, width and height and the image height. Band moves
 * come back as an optional rectangle with exclusive right and bottom. The parameterised test
 * applies that rectangle to a Band through Select and reads it back with SelectedRect, so each
 * case's expected band is what both steps yield together.
 */
#include "chart/key_rows.h"

#include <gtest/gtest.h>

#include "support/test_helpers.h"

using namespace petlehod;

namespace {

// Each modifier constant sets at most one of the three flags; the third flag stays clear in all of
// them.
constexpr TShiftState kNone{};
constexpr TShiftState kShift{true, false, false};
constexpr TShiftState kCtrl{false, true, false};

// One row of the table: `what` also names the generated test through NameFromWhat, and `after` is
// compared with SelectedRect, in the same x, y, width, height form as `before`.
struct KeyCase {
  const char* what;
  int key;
  TShiftState shift;
  TIERectangle before;  // x, y, width, height
  bool moves;
  TIERectangle after;  // the band once Select has applied the row
};

// An image 300 wide and 100 high; the band 200 columns wide from column 5.
constexpr int kWidth = 300;
constexpr int kHeight = 100;

class BandKeys : public testing::TestWithParam<KeyCase> {};

// A refused move leaves result.band empty, so the band is selected once and `after` must equal
// `before`.
TEST_P(BandKeys, RowsMoveOrResizeTheBandWithinTheirConditions) {
  const KeyCase& c = GetParam();
  const KeyUpResult result = KeyUpRow(c.key, c.shift, c.before, kHeight);
  EXPECT_TRUE(result.recognised);
  EXPECT_EQ(result.band.has_value(), c.moves);
  Band band;
  // Select takes corners with exclusive right and bottom, hence x + width and y + height.
  band.Select({c.before.x, c.before.y, c.before.x + c.before.width, c.before.y + c.before.height}, kWidth,
              kHeight);
  if (result.band) band.Select(*result.band, kWidth, kHeight);
  EXPECT_EQ(band.SelectedRect(kWidth, kHeight), c.after);
}

// Worked checks against the 100-row image: Down from row 30 with height 34 gives rows 64 … 97 and
// leaves rows 98 and 99 below, but from row 31 it would give rows 65 … 98 and is refused.
// Ctrl+Down from row 66 with height 33 would reach row 99 and is refused. Up from row 10 by 33
// would reach row −23 and lands on row 0 instead. End on the whole image yields rows 0 … 98.
INSTANTIATE_TEST_SUITE_P(
    Cases, BandKeys,
    testing::Values(
        KeyCase{"up refused at the top", VK_UP, kNone, {5, 0, 200, 33}, false, {5, 0, 200, 33}},
        KeyCase{"up by the band's height", VK_UP, kNone, {5, 40, 200, 20}, true, {5, 20, 200, 20}},
        KeyCase{"up a partial step lands on row 0", VK_UP, kNone, {5, 10, 200, 33}, true, {5, 0, 200, 33}},
        KeyCase{"down with two rows left below", VK_DOWN, kNone, {5, 30, 200, 34}, true, {5, 64, 200, 34}},
        KeyCase{"down refused with one row left", VK_DOWN, kNone, {5, 31, 200, 34}, false, {5, 31, 200, 34}},
        KeyCase{"shift down one row more", VK_DOWN, kShift, {5, 0, 200, 33}, true, {5, 0, 200, 34}},
        KeyCase{"shift down stops one row short", VK_DOWN, kShift, {5, 60, 200, 39}, false, {5, 60, 200, 39}},
        KeyCase{"shift down last allowed", VK_DOWN, kShift, {5, 60, 200, 38}, true, {5, 60, 200, 39}},
        KeyCase{"ctrl down one row", VK_DOWN, kCtrl, {5, 10, 200, 33}, true, {5, 11, 200, 33}},
        KeyCase{"ctrl down refused at the margin", VK_DOWN, kCtrl, {5, 66, 200, 33}, false, {5, 66, 200, 33}},
        KeyCase{"shift up one row less", VK_UP, kShift, {5, 10, 200, 33}, true, {5, 10, 200, 32}},
        KeyCase{"shift up refused on row 0", VK_UP, kShift, {5, 0, 200, 33}, false, {5, 0, 200, 33}},
        KeyCase{"shift up never below 2 rows", VK_UP, kShift, {5, 10, 200, 2}, false, {5, 10, 200, 2}},
        KeyCase{"shift up from 3 rows", VK_UP, kShift, {5, 10, 200, 3}, true, {5, 10, 200, 2}},
        KeyCase{"ctrl up one row", VK_UP, kCtrl, {5, 10, 200, 33}, true, {5, 9, 200, 33}},
        KeyCase{"ctrl up refused on row 0", VK_UP, kCtrl, {5, 0, 200, 33}, false, {5, 0, 200, 33}},
        KeyCase{"home", VK_HOME, kNone, {5, 50, 200, 30}, true, {5, 0, 200, 30}},
        KeyCase{"end leaves one row below", VK_END, kNone, {5, 0, 200, 30}, true, {5, 69, 200, 30}},
        KeyCase{"end with the whole image", VK_END, kNone, {0, 0, 300, 100}, true, {0, 0, 300, 99}}),
    NameFromWhat());

// Up and Down are recognised only with no modifier, Shift alone or Ctrl alone; Home and End only
// with none. Any other key, here 'A' and 37, is not recognised at all.
TEST(BandKeys, ModifiersMustMatchExactly) {
  const TIERectangle band{5, 40, 200, 20};
  const TShiftState others[] = {{true, true, false},
                                {false, false, true},
                                {true, false, true},
                                {false, true, true},
                                {true, true, true}};
  for (int key : {VK_UP, VK_DOWN}) {
    for (const TShiftState& s : others)
      EXPECT_FALSE(KeyUpRow(key, s, band, kHeight).recognised) << key;
  }
  for (int key : {VK_HOME, VK_END}) {
    EXPECT_FALSE(KeyUpRow(key, kShift, band, kHeight).recognised);
    EXPECT_FALSE(KeyUpRow(key, kCtrl, band, kHeight).recognised);
  }
  EXPECT_FALSE(KeyUpRow('A', kNone, band, kHeight).recognised);
  EXPECT_FALSE(KeyUpRow(37 /* left */, kNone, band, kHeight).recognised);
}

// The keypad add and subtract keys give kIn and kOut alone and the five-point steps with Shift.
// Any other modifier mix is not recognised, and no zoom key ever carries a band.
TEST(ZoomKeys, KeypadPlusAndMinusAloneOrWithShift) {
  const TIERectangle band{5, 40, 200, 20};
  const struct {
    int key;
    TShiftState shift;
    bool recognised;
    ZoomKey zoom;
  } cases[] = {
      {VK_ADD, kNone, true, ZoomKey::kIn},
      {VK_SUBTRACT, kNone, true, ZoomKey::kOut},
      {VK_ADD, kShift, true, ZoomKey::kPlus5},
      {VK_SUBTRACT, kShift, true, ZoomKey::kMinus5},
      {VK_ADD, kCtrl, false, ZoomKey::kNone},
      {VK_ADD, {false, false, true}, false, ZoomKey::kNone},
      {VK_SUBTRACT, {true, true, false}, false, ZoomKey::kNone},
  };
  for (const auto& c : cases) {
    const KeyUpResult r = KeyUpRow(c.key, c.shift, band, kHeight);
    EXPECT_EQ(r.recognised, c.recognised) << c.key;
    EXPECT_EQ(r.zoom, c.zoom) << c.key;
    EXPECT_FALSE(r.band) << c.key;
  }
}

TEST(BandKeys, WithoutABandTheWholeImageIsTheBand) {
  // SelectedRect is the whole image then; Down cannot move it and Home gives rows 0 … H − 1 again.
  const TIERectangle whole{0, 0, kWidth, kHeight};
  EXPECT_FALSE(KeyUpRow(VK_DOWN, kNone, whole, kHeight).band);
  const KeyUpResult home = KeyUpRow(VK_HOME, kNone, whole, kHeight);
  ASSERT_TRUE(home.band);
  // The bottom is one past the last row, as in the rectangles the parameterised test builds.
  EXPECT_EQ(home.band->bottom, kHeight);
}

}  // namespace
