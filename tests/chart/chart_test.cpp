#include "chart/chart.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/test_helpers.h"

using namespace petlehod;

namespace {

constexpr TShiftState kNone{};
constexpr TShiftState kShift{true, false, false};
constexpr TShiftState kCtrl{false, true, false};

// A 400 x 300 chart whose grid has 20 rows 12.5 pixels apart from y = 25, between x = 10 and 390.
const GridRows kRows{25, 12.5, 20, 10, 390};

class ChartTest : public testing::Test {
 protected:
  void SetUp() override {
    chart_.SetImage(SolidBitmap(400, 300, 255, 255, 255));
    chart_.Select(Band::OnOpen(400));
    chart_.ForgetBandSteps();
    chart_.AddListener([this](unsigned changes) { heard_.push_back(changes); });
  }
  BandEdges Edges() const { return chart_.CurrentBand().Edges(); }
  Chart chart_;
  std::vector<unsigned> heard_;
};

TEST_F(ChartTest, FittedBandCountsInRowsUntilChangedByOtherMeans) {
  EXPECT_FALSE(chart_.FitBandToRows());  // no grid yet
  EXPECT_FALSE(chart_.StepBandRows(VK_DOWN, kNone));
  chart_.SetGrid(kRows);
  ASSERT_TRUE(chart_.FitBandToRows());
  EXPECT_EQ(chart_.FittedRows(), (RowSpan{0, 1}));
  EXPECT_EQ(Edges(), (BandEdges{10, 25, 390, 38}));  // 37.5 rounds to 38
  EXPECT_EQ(chart_.ShownRowNumber(), 1);
  EXPECT_TRUE(chart_.StepBandRows(VK_DOWN, kShift));
  EXPECT_TRUE(chart_.StepBandRows(VK_DOWN, kNone));
  EXPECT_EQ(chart_.FittedRows(), (RowSpan{2, 2}));
  EXPECT_EQ(Edges(), (BandEdges{10, 50, 390, 75}));
  chart_.SetCounting(RowCounting::kBottomUp);
  EXPECT_EQ(chart_.ShownRowNumber(), 17);
  EXPECT_TRUE(heard_.back() & Chart::kGridChanged);
  // Any other change of the band ends the fit: the usual keys apply again.
  chart_.Select({10, 50, 390, 80});
  EXPECT_FALSE(chart_.FittedRows());
  EXPECT_FALSE(chart_.ShownRowNumber());
  EXPECT_FALSE(chart_.StepBandRows(VK_DOWN, kNone));
  // A new image takes the grid with it.
  chart_.FitBandToRows();
  chart_.SetImage(SolidBitmap(400, 300, 0, 0, 0));
  EXPECT_FALSE(chart_.Grid());
  EXPECT_FALSE(chart_.FittedRows());
}

TEST_F(ChartTest, ABottomUpChartsFirstFitTakesTheBottomRowLaterFitsTheRowsTheBandCovers) {
  chart_.SetGrid(kRows);
  chart_.SetCounting(RowCounting::kBottomUp);
  ASSERT_TRUE(chart_.FitBandToRows());
  EXPECT_EQ(chart_.FittedRows(), (RowSpan{19, 1}));
  EXPECT_EQ(chart_.ShownRowNumber(), 1);
  chart_.Select({10, 100, 390, 126});  // moved by hand over rows 6 and 7 (lines at 100 and 125)
  ASSERT_TRUE(chart_.FitBandToRows());
  EXPECT_EQ(chart_.FittedRows(), (RowSpan{6, 2}));
  // Rows given outright (a place resumed), only within the grid.
  EXPECT_TRUE(chart_.FitBandTo({3, 4}));
  EXPECT_EQ(Edges(), EdgesOf(kRows, {3, 4}));
  EXPECT_FALSE(chart_.FitBandTo({18, 4}));
  EXPECT_EQ(chart_.FittedRows(), (RowSpan{3, 4}));
}

TEST_F(ChartTest, UndoTakesTheBandBackAndRedoForwardAgain) {
  chart_.SetGrid(kRows);
  chart_.FitBandToRows();
  chart_.StepBandRows(VK_DOWN, kNone);
  chart_.Select({0, 100, 50, 120});
  EXPECT_TRUE(chart_.UndoBand());
  EXPECT_EQ(chart_.FittedRows(), (RowSpan{1, 1}));  // the fit comes back with the band
  EXPECT_TRUE(chart_.UndoBand());
  EXPECT_EQ(chart_.FittedRows(), (RowSpan{0, 1}));
  EXPECT_TRUE(chart_.UndoBand());
  EXPECT_EQ(Edges(), Band::OnOpen(400));  // before the fit
  EXPECT_FALSE(chart_.UndoBand());
  EXPECT_TRUE(chart_.RedoBand());
  EXPECT_TRUE(chart_.RedoBand());
  EXPECT_EQ(chart_.FittedRows(), (RowSpan{1, 1}));
  // A new change ends what could be done again.
  chart_.StepBandRows(VK_DOWN, kNone);
  EXPECT_FALSE(chart_.RedoBand());
}

TEST_F(ChartTest, UndoKeepsAHundredStepsADragAsOneAndNoRefusedStep) {
  for (int i = 0; i < 150; ++i)
    chart_.Select({0, i + 1, 100, i + 20});
  chart_.Select({0, 150, 100, 169});  // the same band again: nothing to undo
  int undone = 0;
  while (chart_.UndoBand())
    ++undone;
  EXPECT_EQ(undone, static_cast<int>(Chart::kUndoSteps));
  EXPECT_EQ(Edges(), (BandEdges{0, 50, 100, 69}));  // after the 50th of the 150 changes
  // Every step of a drag between the press and the release is one undo step.
  const BandEdges before = Edges();
  chart_.BeginBandGesture();
  for (int i = 0; i < 10; ++i)
    chart_.Select({i, 60, 100 + i, 80});
  chart_.EndBandGesture();
  EXPECT_TRUE(chart_.UndoBand());
  EXPECT_EQ(Edges(), before);
  // No band is never brought back.
  Chart empty;
  empty.SetImage(SolidBitmap(40, 30, 0, 0, 0));
  empty.Select({0, 0, 39, 10});
  EXPECT_FALSE(empty.UndoBand());
}

TEST_F(ChartTest, LevelsGoWithTheirImage) {
  unsigned heard = 0;
  chart_.AddListener([&](unsigned changes) { heard |= changes; });
  const std::uint64_t first = chart_.ImageGeneration();
  auto levels = std::make_shared<ReducedLevels>();
  chart_.SetImage(SolidBitmap(40, 30, 0, 0, 0));
  // Levels of the image before come too late.
  EXPECT_FALSE(chart_.SetLevels(first, levels));
  EXPECT_EQ(chart_.Levels(), nullptr);
  EXPECT_EQ(heard & Chart::kLevelsChanged, 0u);
  EXPECT_TRUE(chart_.SetLevels(chart_.ImageGeneration(), levels));
  EXPECT_EQ(chart_.Levels(), levels.get());
  EXPECT_NE(heard & Chart::kLevelsChanged, 0u);
  // A new image drops them.
  chart_.SetImage(SolidBitmap(40, 30, 0, 0, 0));
  EXPECT_EQ(chart_.Levels(), nullptr);
}

TEST_F(ChartTest, APendingImageHasItsSizeAtOnceAndItsPixelsOnlyOnceDecoded) {
  auto image = std::make_shared<Bitmap>();
  ASSERT_TRUE(image->Allocate(800, 600, PixelFormat::ie24RGB));
  ReducedLevels::Level first{3, SolidBitmap(100, 75, 10, 20, 30)};
  int rows = 0, finishes = 0;
  bool finish_ends_it = false;
  chart_.SetPendingImage(
      image, std::move(first),
      [&] {
        ++finishes;
        if (finish_ends_it) chart_.EndImageDecoding(image.get());
      },
      [&] { return rows; });
  EXPECT_TRUE(chart_.ImagePending());
  EXPECT_TRUE(chart_.HoldsChart());
  EXPECT_EQ(&chart_.Image(), image.get());
  ASSERT_NE(chart_.FirstFrame(), nullptr);
  EXPECT_EQ(chart_.FirstFrame()->shift, 3);
  // The band takes the full image's size.
  chart_.Select({700, 500, 900, 700});
  EXPECT_EQ(Edges(), (BandEdges{700, 500, 800, 600}));
  rows = 48;
  EXPECT_EQ(chart_.DecodedRows(), 48);

  // A finish that could not end the decoding is tried again by the next call.
  chart_.FinishImage();
  EXPECT_TRUE(chart_.ImagePending());
  finish_ends_it = true;
  const std::uint64_t generation = chart_.ImageGeneration();
  heard_.clear();
  chart_.FinishImage();
  EXPECT_EQ(finishes, 2);
  EXPECT_FALSE(chart_.ImagePending());
  EXPECT_EQ(heard_, std::vector<unsigned>{Chart::kImageDecoded});
  // New pixels: nothing drawn from the undecoded ones is taken for them. The band stays.
  EXPECT_NE(chart_.ImageGeneration(), generation);
  EXPECT_EQ(Edges(), (BandEdges{700, 500, 800, 600}));
  EXPECT_EQ(chart_.DecodedRows(), 600);
  chart_.FinishImage();
  EXPECT_EQ(finishes, 2);
  // The first frame stands in until the levels come.
  EXPECT_NE(chart_.FirstFrame(), nullptr);
  EXPECT_TRUE(chart_.SetLevels(chart_.ImageGeneration(), std::make_shared<ReducedLevels>()));
  EXPECT_EQ(chart_.FirstFrame(), nullptr);
}

TEST_F(ChartTest, APendingImageReplacedIsDecodedForNobody) {
  auto image = std::make_shared<Bitmap>();
  ASSERT_TRUE(image->Allocate(800, 600, PixelFormat::ie24RGB));
  bool finished = false;
  chart_.SetPendingImage(image, std::nullopt, [&] { finished = true; }, [] { return 0; });
  EXPECT_EQ(chart_.FirstFrame(), nullptr);
  chart_.SetImage(SolidBitmap(40, 30, 0, 0, 0));
  EXPECT_FALSE(chart_.ImagePending());
  heard_.clear();
  EXPECT_FALSE(chart_.EndImageDecoding(image.get()));  // its decoding ends after all
  EXPECT_TRUE(heard_.empty());
  chart_.FinishImage();
  EXPECT_FALSE(finished);
  EXPECT_EQ(chart_.DecodedRows(), 30);
}

}  // namespace

namespace {

std::vector<RowRange> DoneRanges(const Chart& chart) {
  return chart.Done().Ranges();
}

TEST_F(ChartTest, RowsUnderTheBandMarkedDoneTakenBackAndUndone) {
  // Without a grid the band's pixel rows are marked.
  ASSERT_TRUE(chart_.MarkBandRowsDone());
  EXPECT_EQ(chart_.Done().Unit(), DoneUnit::kPixelRows);
  EXPECT_EQ(DoneRanges(chart_), (std::vector<RowRange>{{0, 33}}));
  EXPECT_FALSE(chart_.DoneShare());  // a share only of a grid's rows
  ASSERT_TRUE(chart_.UndoBand());
  EXPECT_TRUE(chart_.Done().Empty());
  ASSERT_TRUE(chart_.RedoBand());
  EXPECT_EQ(DoneRanges(chart_), (std::vector<RowRange>{{0, 33}}));

  // With a grid, its rows; the pixel marks give way to them. Marked twice, they are done no more.
  chart_.SetGrid(kRows);
  ASSERT_TRUE(chart_.FitBandTo({4, 2}));
  ASSERT_TRUE(chart_.MarkBandRowsDone());
  EXPECT_EQ(chart_.Done().Unit(), DoneUnit::kGridRows);
  EXPECT_EQ(DoneRanges(chart_), (std::vector<RowRange>{{4, 2}}));
  EXPECT_DOUBLE_EQ(*chart_.DoneShare(), 0.1);
  ASSERT_TRUE(chart_.FitBandTo({6, 1}));
  ASSERT_TRUE(chart_.MarkBandRowsDone());
  EXPECT_EQ(DoneRanges(chart_), (std::vector<RowRange>{{4, 3}}));  // joined
  ASSERT_TRUE(chart_.FitBandTo({4, 3}));
  ASSERT_TRUE(chart_.MarkBandRowsDone());
  EXPECT_TRUE(chart_.Done().Empty());
  // Drawn on the grid's lines, rounded from its model.
  DoneRows rows(DoneUnit::kGridRows, {{1, 2}});
  EXPECT_EQ(rows.PixelRanges(&kRows), (std::vector<RowRange>{{38, 25}}));  // 37.5 → 38, 62.5 → 63
  EXPECT_TRUE(rows.PixelRanges(nullptr).empty());

  // A new image starts with nothing done.
  chart_.MarkBandRowsDone();
  chart_.SetImage(SolidBitmap(400, 300, 255, 255, 255));
  EXPECT_TRUE(chart_.Done().Empty());
}

TEST_F(ChartTest, StepsOnwardMarkTheRowsTheyLeaveWhenAskedTo) {
  chart_.SetGrid(kRows);
  const struct {
    RowCounting counting;
    RowSpan from;
    int key;
    TShiftState shift;
    std::vector<RowRange> done;
  } cases[] = {
      {RowCounting::kTopDown, {2, 2}, VK_DOWN, kNone, {{2, 2}}},             // onward by the band's rows
      {RowCounting::kTopDown, {2, 2}, VK_DOWN, kCtrl, {{2, 1}}},             // onward by one row
      {RowCounting::kTopDown, {2, 2}, VK_UP, kNone, {}},                     // back: nothing
      {RowCounting::kTopDown, {2, 2}, VK_DOWN, kShift, {}},                  // taller: no step
      {RowCounting::kBottomUp, {10, 2}, VK_UP, kNone, {{10, 2}}},            // onward is up
      {RowCounting::kBottomUp, {10, 2}, VK_UP, kCtrl, {{11, 1}}},
      {RowCounting::kBottomUp, {10, 2}, VK_DOWN, kNone, {}},
  };
  for (const auto& c : cases) {
    chart_.SetPlace({});
    chart_.SetCounting(c.counting);
    chart_.SetMarkOnStep(true);
    ASSERT_TRUE(chart_.FitBandTo(c.from));
    ASSERT_TRUE(chart_.StepBandRows(c.key, c.shift));
    EXPECT_EQ(DoneRanges(chart_), c.done) << c.from.first << " key " << c.key;
    // One undo takes the step and its marks back together.
    ASSERT_TRUE(chart_.UndoBand());
    EXPECT_TRUE(chart_.Done().Empty());
  }
  // Off (the default), steps mark nothing.
  chart_.SetPlace({});
  ASSERT_TRUE(chart_.FitBandTo({2, 2}));
  ASSERT_TRUE(chart_.StepBandRows(VK_DOWN, kNone));
  EXPECT_TRUE(chart_.Done().Empty());
}

}  // namespace
