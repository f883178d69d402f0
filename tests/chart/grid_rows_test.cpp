#include "chart/grid_rows.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/test_helpers.h"

using namespace petlehod;

namespace {

constexpr TShiftState kNone{};
constexpr TShiftState kShift{true, false, false};
constexpr TShiftState kCtrl{false, true, false};

// A scanned chart's rows: 160 rows 15.6 pixels apart from y = 40.3, the gridded area from x = 20.2 to 1892.2.
const GridRows kScan{40.3, 15.6, 160, 20.2, 1892.2};

TEST(GridRows, AHundredStepsStillSitOnTheGridLines) {
  // Whatever the sequence, every edge lies within half a pixel of its true line: nothing accumulates.
  const struct {
    int key;
    TShiftState shift;
    int steps;
  } walks[] = {{VK_DOWN, kNone, 100}, {VK_DOWN, kCtrl, 100}, {VK_UP, kCtrl, 37}, {VK_DOWN, kShift, 3}};
  RowSpan span = FitRows(kScan, {0, 40, 100, 56});
  ASSERT_EQ(span, (RowSpan{0, 1}));
  for (const auto& walk : walks) {
    for (int i = 0; i < walk.steps; ++i) {
      if (const auto next = StepRows(kScan, span, walk.key, walk.shift)) span = *next;
      const BandEdges edges = EdgesOf(kScan, span);
      EXPECT_LE(std::abs(edges.top - (kScan.top + span.first * kScan.pitch)), 0.5);
      EXPECT_LE(std::abs(edges.bottom - (kScan.top + (span.first + span.count) * kScan.pitch)), 0.5);
    }
  }
  // 100 plain steps took the one-row band to row 100; 100 Ctrl steps went on to the last row and stopped.
  EXPECT_EQ(span.first, 159 - 37);
  EXPECT_EQ(span.count, 4);
}

struct StepCase {
  const char* what;
  RowSpan before;
  int key;
  TShiftState shift;
  bool moves;
  RowSpan after;
};

class RowSteps : public testing::TestWithParam<StepCase> {};

TEST_P(RowSteps, CountInRowsWithinTheGriddedArea) {
  const StepCase& c = GetParam();
  const std::optional<RowSpan> next = StepRows(kScan, c.before, c.key, c.shift);
  ASSERT_EQ(next.has_value(), c.moves);
  if (next) EXPECT_EQ(*next, c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RowSteps,
    testing::Values(StepCase{"down by the band's rows", {10, 3}, VK_DOWN, kNone, true, {13, 3}},
                    StepCase{"down lands on the last row", {155, 3}, VK_DOWN, kNone, true, {157, 3}},
                    StepCase{"down refused on the last row", {157, 3}, VK_DOWN, kNone, false, {}},
                    StepCase{"up lands on the first row", {2, 3}, VK_UP, kNone, true, {0, 3}},
                    StepCase{"up refused on the first row", {0, 3}, VK_UP, kNone, false, {}},
                    StepCase{"shift up at the top", {0, 3}, VK_UP, kShift, true, {0, 2}},
                    StepCase{"shift up keeps one row", {4, 1}, VK_UP, kShift, false, {}},
                    StepCase{"shift down one row taller", {4, 1}, VK_DOWN, kShift, true, {4, 2}},
                    StepCase{"shift down refused at the last row", {150, 10}, VK_DOWN, kShift, false, {}},
                    StepCase{"ctrl down one row", {4, 2}, VK_DOWN, kCtrl, true, {5, 2}},
                    StepCase{"ctrl up one row", {4, 2}, VK_UP, kCtrl, true, {3, 2}},
                    StepCase{"home", {80, 2}, VK_HOME, kNone, true, {0, 2}},
                    StepCase{"end", {8, 2}, VK_END, kNone, true, {158, 2}},
                    StepCase{
                        "other modifiers are no row step", {8, 2}, VK_DOWN, {true, true, false}, false, {}},
                    StepCase{"zoom keys are no row step", {8, 2}, VK_ADD, kNone, false, {}}),
    NameFromWhat());

TEST(GridRows, FittingTakesTheNearestLinesAndTheGriddedAreasSides) {
  const struct {
    BandEdges band;
    RowSpan rows;
  } cases[] = {
      {{0, 0, 1900, 33}, {0, 1}},        // the first band of an opened chart, on the top margin: the first row
      {{0, 52, 300, 85}, {1, 2}},        // about two rows from row 1 (lines at 55.9, 71.5, 87.1)
      {{0, 60, 300, 64}, {1, 1}},        // less than a row is one row
      {{0, 2600, 300, 2700}, {159, 1}},  // below the chart: its last row
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FitRows(kScan, c.band), c.rows) << c.band.top << " … " << c.band.bottom;
  }
  EXPECT_EQ(EdgesOf(kScan, {1, 2}), (BandEdges{20, 56, 1892, 87}));
}

TEST(GridRows, CountingFromTheBottomUp) {
  // A knitting chart: the first fit goes to the bottom row, and the rows are numbered from there.
  const RowSpan first = FirstFit(kScan, {0, 0, 100, 33}, RowCounting::kBottomUp);
  EXPECT_EQ(first, (RowSpan{159, 1}));
  EXPECT_EQ(RowNumber(kScan, first, RowCounting::kBottomUp), 1);
  EXPECT_EQ(RowNumber(kScan, {100, 3}, RowCounting::kBottomUp), 58);
  EXPECT_EQ(RowNumber(kScan, {100, 3}, RowCounting::kTopDown), 101);
  EXPECT_EQ(FirstFit(kScan, {0, 0, 100, 33}, RowCounting::kTopDown), (RowSpan{0, 1}));
}

}  // namespace
