// The cell matcher on small charts made in memory with every cell's class known
// (support/symbol_corpus.h): precision and recall per kind of chart, picks on the chart's edge, the empty
// cell, pixel formats, cancelling; and the colour mask without a grid on a small fixture. The benchmark
// (bench/match_bench.cpp) measures the same over many larger charts.
#include "imaging/cell_matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "imaging/grid_finder.h"
#include "imaging/image_formats.h"
#include "support/symbol_corpus.h"

namespace petlehod {
namespace {

SymbolChartStyle Style(SymbolChartKind kind, double pitch, int columns, int rows, int classes, int quality,
                       double blur = 0.4) {
  SymbolChartStyle style;
  style.kind = kind;
  style.pitch_x = style.pitch_y = pitch;
  style.columns = columns;
  style.rows = rows;
  style.classes = classes;
  style.jpeg_quality = quality;
  style.blur = blur;
  return style;
}

SymbolChartStyle SmallCellsDrifting() {
  SymbolChartStyle style = Style(SymbolChartKind::kSymbols, 12.7, 40, 30, 30, 60);
  style.wander = 1.0;
  return style;
}

struct Score {
  long right = 0, wrong = 0, missed = 0;
  double Precision() const { return right + wrong ? static_cast<double>(right) / (right + wrong) : 0; }
  double Recall() const { return right + missed ? static_cast<double>(right) / (right + missed) : 0; }
};

// Matches from one cell of every class (the first in reading order) and scores the lit cells.
Score ScoreChart(const SymbolChart& chart, const CellDescriptors& cells) {
  Score score;
  const int classes = *std::max_element(chart.cell_class.begin(), chart.cell_class.end()) + 1;
  for (int k = 0; k < classes; ++k) {
    const auto first = std::find(chart.cell_class.begin(), chart.cell_class.end(), k);
    if (first == chart.cell_class.end()) continue;
    const int picked = static_cast<int>(first - chart.cell_class.begin());
    const CellMatch match = MatchCells(cells, picked % chart.columns, picked / chart.columns);
    for (int i = 0; i < cells.Count(); ++i) {
      const bool same = chart.cell_class[i] == k;
      if (match.matches[i] && same) ++score.right;
      if (match.matches[i] && !same) ++score.wrong;
      if (!match.matches[i] && same) ++score.missed;
    }
  }
  return score;
}

struct AccuracyCase {
  const char* name;
  SymbolChartStyle style;
  std::uint64_t variant;
  double min_precision;
  double min_recall;
};

void PrintTo(const AccuracyCase& c, std::ostream* os) {
  *os << c.name;
}

class CellMatcherAccuracy : public testing::TestWithParam<AccuracyCase> {};

TEST_P(CellMatcherAccuracy, LightsUpTheCellsOfThePickedClass) {
  const AccuracyCase& c = GetParam();
  const SymbolChart chart = MakeSymbolChart(c.style, c.variant);
  const CellDescriptors cells = DescribeCells(chart.image, chart.grid);
  ASSERT_EQ(cells.columns, chart.columns);
  ASSERT_EQ(cells.rows, chart.rows);
  const Score score = ScoreChart(chart, cells);
  EXPECT_GE(score.Precision(), c.min_precision) << chart.description;
  EXPECT_GE(score.Recall(), c.min_recall) << chart.description;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CellMatcherAccuracy,
    testing::Values(
        AccuracyCase{"Colours", Style(SymbolChartKind::kColours, 14.4, 30, 24, 30, 80), 3, 0.97, 0.97},
        AccuracyCase{"Lossless", Style(SymbolChartKind::kColoursAndSymbols, 16.0, 26, 20, 40, 0, 0), 6, 0.99,
                     0.99},
        AccuracyCase{"ColoursAndSymbols", Style(SymbolChartKind::kColoursAndSymbols, 18.2, 26, 20, 32, 75), 5,
                     0.97, 0.97},
        AccuracyCase{"SymbolsLowQuality", Style(SymbolChartKind::kSymbols, 24.6, 20, 16, 30, 55), 2, 0.95, 0.95},
        AccuracyCase{"Symbols", Style(SymbolChartKind::kSymbols, 20.3, 24, 18, 24, 85), 1, 0.99, 0.97},
        AccuracyCase{"ColoursSmallCells", Style(SymbolChartKind::kColours, 9.7, 40, 30, 24, 75), 4, 0.95, 0.95},
        // Chart 3025 of the benchmark's corpus: two light symbols whose maps lie 8 levels apart, while the
        // centring on the ink leaves a cell's map up to 6 from its own kind's mean; told apart once a
        // shift of up to a sample is forgiven (it lit 13 % of other cells before).
        AccuracyCase{"SymbolsNearlyAlike", RandomSymbolChartStyle(3025), 3025, 0.99, 0.99},
        // Cells of 12.7 pixels drifting a pixel: the thick lines every tenth reach a third of the way round
        // a cell's outer ring, whose median lightness then was the line's and not the paper's (precision
        // 0.61, recall 0.79 before). Alike small symbols still lie within the noise here: the precision bound
        // is low.
        AccuracyCase{"SymbolsSmallCellsBesideThickLines", SmallCellsDrifting(), 23, 0.85, 0.93},
        // Chart 3072: symbols of three to five cells whose maps fall into two tight kinds a few levels
        // apart (where the pixel grid and JPEG's blocks left them); one cell against two looked like two
        // symbols, as the halves' scatter was counted without what their means take up (recall 0.95).
        AccuracyCase{"SymbolsOfFewCells", RandomSymbolChartStyle(3072), 3072, 0.99, 0.99},
        // Chart 3088: pairs of colours 5 ΔE apart in 11-pixel cells with lines and JPEG quality 54. Their
        // cells scatter 2 ΔE, mostly in lightness, but less than 1 along the line between the pair: judged
        // by the whole scatter, each pair was lit as one colour (precision 0.95).
        AccuracyCase{"NearColoursInSmallCells", RandomSymbolChartStyle(3088), 3088, 0.99, 0.98},
        // Charts 3048 (9.8-pixel cells, JPEG quality 55) and 3073 (16-pixel cells, two greens 3.4 ΔE apart):
        // JPEG scatters the cells' colours along one line of hue by 2 ΔE and their lightness by a few
        // tenths, and the near pairs differ mostly in lightness. Measured on axes of even noise they lie
        // far apart (precision 0.98 and 0.94, recall 0.97 before).
        AccuracyCase{"NearColoursOfJpegNoise", RandomSymbolChartStyle(3048), 3048, 0.99, 0.99},
        AccuracyCase{"NearGreens", RandomSymbolChartStyle(3073), 3073, 0.99, 0.99}),
    [](const testing::TestParamInfo<AccuracyCase>& info) { return std::string(info.param.name); });

// Charts drawn and saved as JPEG by Pillow, each with a text of its cells' colours or symbols: every one
// picked once from a cell inside the chart lights up its own cells and no others.
struct WrittenChart {
  const char* name;
  int columns, rows, kinds;  // kinds: colours or symbols (with the empty cell)
  double pitch, first_line;  // the grid lines' middles lie at first_line + k × pitch
};

void PrintTo(const WrittenChart& chart, std::ostream* out) {
  *out << chart.name;
}

// The chart's cells described on the grid it was drawn on, and what each cell holds.
void DescribeWrittenChart(const WrittenChart& chart, CellDescriptors& cells, std::vector<int>& classes) {
  Bitmap image;
  ASSERT_TRUE(DecodeImageFile(std::string(PETLEHOD_TEST_DATA_DIR "/") + chart.name + ".jpg", image));
  std::ifstream text(std::string(PETLEHOD_TEST_DATA_DIR "/") + chart.name + ".txt");
  classes.assign(chart.columns * chart.rows, 0);
  for (int& k : classes)
    ASSERT_TRUE(text >> k);
  ChartGrid grid;
  grid.found = true;
  grid.pitch_x = grid.pitch_y = chart.pitch;
  grid.left = grid.top = grid.phase_x = grid.phase_y = chart.first_line;
  grid.columns = chart.columns;
  grid.rows = chart.rows;
  grid.right = grid.left + chart.columns * chart.pitch;
  grid.bottom = grid.top + chart.rows * chart.pitch;
  cells = DescribeCells(image, grid);
}

class WrittenChartTest : public testing::TestWithParam<WrittenChart> {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(DescribeWrittenChart(GetParam(), cells_, classes_)); }

  CellDescriptors cells_;
  std::vector<int> classes_;
};

class CellMatcherOfAnotherWriter : public WrittenChartTest {};

TEST_P(CellMatcherOfAnotherWriter, LightsUpEachColourOrSymbol) {
  const WrittenChart& chart = GetParam();
  Score score;
  for (int k = 0; k < chart.kinds; ++k) {
    int picked = -1;
    for (int i = 0; i < chart.columns * chart.rows && picked < 0; ++i)
      if (classes_[i] == k && i % chart.columns > 0 && i / chart.columns > 0) picked = i;
    ASSERT_GE(picked, 0);
    const CellMatch match = MatchCells(cells_, picked % chart.columns, picked / chart.columns);
    for (int i = 0; i < chart.columns * chart.rows; ++i) {
      const bool lit = match.matches[i] != 0, same = classes_[i] == k;
      score.right += lit && same;
      score.wrong += lit && !same;
      score.missed += !lit && same;
    }
  }
  EXPECT_GE(score.Precision(), 0.99);
  EXPECT_GE(score.Recall(), 0.98);
}

INSTANTIATE_TEST_SUITE_P(
    Charts, CellMatcherOfAnotherWriter,
    testing::Values(
        // Five pairs of colours about 5 ΔE apart, mostly in lightness, in 12-pixel cells with lines a pixel
        // wide from pixel 30 on, JPEG quality 55 (make_near_colours.py; the pairs were lit together before).
        WrittenChart{"near_colours", 36, 24, 11, 12, 30.5},
        // Six large fields of one colour, two of them strewn with a near colour, in 9-pixel cells, JPEG
        // quality 75 (make_fields.py; a field of 1 093 cells lit 780, with holes).
        WrittenChart{"fields", 80, 60, 8, 9, 4.25},
        // Eight black symbols and empty cells in 14-pixel cells, JPEG quality 60: a dot and a bigger one in
        // six cells, a ring and a square, x and +, triangles up and down (make_symbols.py).
        WrittenChart{"symbols", 40, 30, 9, 14, 20.25},
        // The same in 12.5-pixel cells, its cells' middles on a pixel and between two by turns: the thin
        // strokes of + and of the square sharp in some, spread over two pixels in others (make_symbols.py
        // . 12.5 symbols_12_5; + lit 19 to 49 of its 101 cells).
        WrittenChart{"symbols_12_5", 40, 30, 9, 12.5, 20.25}),
    [](const testing::TestParamInfo<WrittenChart>& info) { return std::string(info.param.name); });

// Wherever a symbol is picked, few cells of other symbols light up: alike ones (a ring and a square, x and
// +) are told apart from every cell of theirs, not only from one in the middle of its kind.
class CellMatcherWhereverPicked : public WrittenChartTest {};

TEST_P(CellMatcherWhereverPicked, LightsFewOtherCells) {
  const WrittenChart& chart = GetParam();
  std::vector<int> kind_size(chart.kinds, 0);
  for (const int k : classes_)
    ++kind_size[k];
  for (int picked = 0; picked < chart.columns * chart.rows; ++picked) {
    const int k = classes_[picked];
    const CellMatch match = MatchCells(cells_, picked % chart.columns, picked / chart.columns);
    int wrong = 0;
    for (int i = 0; i < chart.columns * chart.rows; ++i)
      wrong += match.matches[i] != 0 && classes_[i] != k;
    EXPECT_LE(wrong, kind_size[k] / 10)
        << "(" << picked % chart.columns << ", " << picked / chart.columns << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Charts, CellMatcherWhereverPicked,
    testing::Values(WrittenChart{"symbols", 40, 30, 9, 14, 20.25},
                    WrittenChart{"symbols_12_5", 40, 30, 9, 12.5, 20.25},
                    // In 12.25-pixel cells (make_symbols.py . 12.25 symbols_12_25): picked on some rings, the
                    // squares lit with them.
                    WrittenChart{"symbols_12_25", 40, 30, 9, 12.25, 20.25}),
    [](const testing::TestParamInfo<WrittenChart>& info) { return std::string(info.param.name); });

// The same chart as blue, green, red with and without alpha describes the same; as gray, the symbols are
// told apart as well as in colour.
TEST(CellMatcher, EveryHeldFormat) {
  SymbolChartStyle style = Style(SymbolChartKind::kSymbols, 19.1, 20, 16, 20, 80);
  const SymbolChart rgb = MakeSymbolChart(style, 7);
  const CellDescriptors rgb_cells = DescribeCells(rgb.image, rgb.grid);
  style.format = PixelFormat::ie32RGB;
  const SymbolChart with_alpha = MakeSymbolChart(style, 7);
  const CellDescriptors alpha_cells = DescribeCells(with_alpha.image, with_alpha.grid);
  EXPECT_EQ(alpha_cells.lab, rgb_cells.lab);
  EXPECT_EQ(alpha_cells.maps, rgb_cells.maps);
  style.format = PixelFormat::ie8g;
  const SymbolChart gray = MakeSymbolChart(style, 7);
  const Score in_colour = ScoreChart(rgb, rgb_cells);
  const Score in_gray = ScoreChart(gray, DescribeCells(gray.image, gray.grid));
  EXPECT_GE(in_gray.Precision(), in_colour.Precision() - 0.01);
  EXPECT_GE(in_gray.Recall(), in_colour.Recall() - 0.01);
}

SymbolChart SmallChart(SymbolChartKind kind, std::uint64_t variant) {
  SymbolChartStyle style = Style(kind, 18.4, 16, 12, 12, 85);
  style.empty_share = 0.2;
  style.margin = 0;  // the outer cells on the image's edges
  return MakeSymbolChart(style, variant);
}

// Cells in the corners and on the edges of the chart, whose windows reach the image's edges.
TEST(CellMatcher, PickedOnTheChartsEdge) {
  const SymbolChart chart = SmallChart(SymbolChartKind::kColoursAndSymbols, 8);
  const CellDescriptors cells = DescribeCells(chart.image, chart.grid);
  for (const auto& [column, row] : {std::pair{0, 0}, {chart.columns - 1, 0}, {0, chart.rows - 1},
                                    {chart.columns - 1, chart.rows - 1}, {chart.columns / 2, 0}}) {
    const CellMatch match = MatchCells(cells, column, row);
    const int k = chart.ClassAt(column, row);
    int wrong = 0, missed = 0;
    for (int r = 0; r < chart.rows; ++r)
      for (int c = 0; c < chart.columns; ++c) {
        wrong += match.Matches(c, r) && chart.ClassAt(c, r) != k;
        missed += !match.Matches(c, r) && chart.ClassAt(c, r) == k;
      }
    EXPECT_TRUE(match.Matches(column, row));
    EXPECT_EQ(wrong, 0) << "(" << column << ", " << row << ")";
    EXPECT_EQ(missed, 0) << "(" << column << ", " << row << ")";
  }
}

// Single picks of the benchmark's charts that lit the wrong cells, each against the cells of its class, on
// the grid the chart was drawn on or the one FindChartGrid finds.
struct PickCase {
  const char* why;
  std::uint64_t variant;
  bool found_grid;
  int column, row;
  double min_precision, min_recall;
};

TEST(CellMatcher, PicksOfCorpusCharts) {
  const PickCase cases[] = {
      // Chart 3048 (9.8-pixel cells with lines, JPEG quality 55): a plain cell on the chart's last rows that
      // JPEG made busy enough to be taken for a symbol, and so compared in L*a*b* rather than on the axes
      // of even noise (recall 0.81). Its map lies no farther from a blank one than alike maps lie.
      {"plain cell busy with JPEG's noise", 3048, false, 50, 78, 0.99, 0.99},
      // Chart 3082 (10-pixel cells with blurred lines, drifting 0.85 pixels): the grid found lies half a
      // pixel off the lines at the chart's right edge, where the cells' colours took in the lines' blurred
      // edges and moved 2 to 4 ΔE from their kind's (recall 0.84).
      {"plain colour beside lines off the grid found", 3082, true, 46, 6, 0.99, 0.97},
      // Chart 7005 (12-pixel cells with lines, JPEG quality 54): a dot and a small triangle, whose cells
      // scatter in every sample about as far as the two differ, but lie far apart along the line between
      // them (a dot lit the triangles as well: precision 0.20).
      {"a dot and a small triangle in small cells", 7005, false, 38, 57, 0.95, 0.99},
      // Chart 7061 (12-pixel cells with lines, blurred, JPEG quality 65): a cell of two bars beside a thick
      // line, whose background is mostly the line's edge and no other cell of its symbol's (recall 0.004).
      {"a symbol beside a thick line in a small cell", 7061, false, 28, 59, 0.99, 0.98},
      // Chart 5081 (9-pixel cells without lines): a colour of 15 cells beside a common near colour, with no
      // empty stretch of the colours' distances until past a dozen colours (precision 0.02).
      {"a rare colour beside a common near one", 5081, false, 1, 16, 0.99, 0.9},
      // Chart 11105 (8-pixel cells with lines, JPEG quality 53): JPEG scatters the cells' chroma five times
      // as far as their lightness, farther than the radius within which pairs of cells were taken for one
      // colour to measure it; the even axes so measured weighed lightness too little, and a colour 8 apart
      // from a common one took it in (precision 0.02).
      {"near colours whose chroma JPEG scatters widely", 11105, false, 85, 4, 0.9, 0.5},
      // Chart 11438 (10-pixel cells, JPEG quality 52): a colour of 40 cells taken in with a common near one,
      // which cutting the found colours into halves of equal scatter halved rather than telling apart
      // (precision 0.06).
      {"a small colour taken in with a large near one", 11438, false, 83, 22, 0.95, 0.7},
      // Chart 11171 (12-pixel cells with lines, JPEG quality 50): a filled triangle, whose own cells lie
      // within a third of the noise the chart's median symbol scaled to its ink gave, took in another heavy
      // symbol within that noise, whose mean then led the later rounds away (precision 0.002).
      {"a heavy symbol beside another heavy one", 11171, false, 4, 52, 0.95, 0.9},
      // Chart 11122 (8.6-pixel cells with lines, JPEG quality 57): a plain cell whose map JPEG's ringing made
      // busier than those of the cells found from it, so that the rounds did not find it again, and the
      // found colours, its own and a near one's, were left uncut (precision 0.30).
      {"a picked cell the rounds did not find again", 11122, false, 74, 22, 0.95, 0.8},
      // Chart 11218 (12.8-pixel cells of colours with symbols, JPEG): the same for a symbol, whose alike
      // neighbour was left lit (precision 0.17).
      {"a picked symbol the rounds did not find again", 11218, false, 15, 35, 0.95, 0.8},
      // Chart 11153 (18-pixel cells with lines, JPEG quality 86): a symbol whose strokes are sharp in some
      // cells and spread over two pixels in others; the two halves hold the same ink and lie 9 levels apart,
      // and were taken for two alike symbols (recall 0.44).
      {"one symbol at two phases of the pixel grid", 11153, false, 32, 28, 0.99, 0.95},
      // Chart 11395 (12.4-pixel cells without lines, drifting 0.75 pixels, JPEG quality 70): a dot and a
      // small triangle again, which lie apart along the line between them only when each cell's place on it
      // forgives the cell's shift, as the cells were split by; unshifted, the drift spread each kind along
      // that line (a dot lit the triangles: precision 0.46).
      {"a dot and a small triangle drifting with the print", 11395, false, 37, 48, 0.95, 0.99},
      // Chart 11333 (15-pixel cells with lines, blurred, JPEG quality 69): a thin-stroked symbol whose
      // halves at two phases of the pixel grid hold the same ink and lie 16 levels apart, three times their
      // scatter, yet spread along the line between them (recall 0.22).
      {"a thin-stroked symbol at two phases of the pixel grid", 11333, false, 50, 35, 0.99, 0.95},
      // Chart 11320 (12.5-pixel cells of symbols with lines, JPEG quality 65): an empty cell, whose colour
      // every symbol's background shares, so that the colours of all cells ran on without a gap and the cut
      // fell within the empty cells' own noise (recall 0.88).
      {"an empty cell on paper every symbol shares", 11320, false, 36, 29, 0.99, 0.97},
      // Chart 12227 (12.9-pixel cells with lines, blurred, JPEG quality 74): a thin-stroked symbol whose
      // cells drift through the phases of the pixel grid lie 3 to 23 levels from their mean; a floor lowered
      // for the mean cut them at 8 (recall 0.09).
      {"a thin-stroked symbol drifting through the pixel grid", 12227, false, 29, 7, 0.99, 0.9},
      // Chart 11171 again: a heavy symbol whose found cells held three other heavy symbols; one split in
      // two left two symbols in the half kept (precision 0.42).
      {"a heavy symbol taken in with several others", 11171, false, 64, 50, 0.95, 0.55},
      // Chart 12465 (19-pixel cells with lines, JPEG quality 54): a symbol of two cells beside a common alike
      // one 16 levels away, both found from the picked cell; their mean, the common one's, then found only
      // the common one (precision 0.006).
      {"a rare symbol beside a common alike one", 12465, false, 53, 12, 0.99, 0.99},
      // Chart 12104 (8.2 x 8.9-pixel cells of colours with lines, JPEG quality 81): one colour whose noise is
      // wide in one direction, cut in two along it; the halves lay more than 2.5 times their whole scatter
      // apart, but less than 3.2 times their scatter along the line between them (recall 0.40).
      {"one colour with noise wide in one direction", 12104, false, 37, 70, 0.99, 0.95},
      // Chart 13134 (10.7-pixel cells without lines, drifting 0.65 pixels, JPEG quality 83): a colour of 80
      // cells whose cells beside other colours trail off past its own with short empty stretches between
      // them, its nearest other colour 10 ΔE away; the cut fell at the first of those stretches (recall 0.81).
      {"a colour whose cells beside others trail off", 13134, false, 19, 11, 0.99, 0.95},
      // Chart 11173 (12.2-pixel cells without lines, drifting 0.96 pixels, JPEG quality 63): a colour of 237
      // cells whose cells beside other colours lay more than 2.5 times their whole scatter apart from the
      // rest, 3.8 units away, and were split off as a near colour (recall 0.42).
      {"one colour's cells beside others split off as a near colour", 11173, false, 19, 70, 0.99, 0.95},
      // Chart 11146 (10.9-pixel cells with lines, drifting 0.82 pixels, JPEG quality 73): a colour of 44 cells
      // cut into halves 3.1 apart, 3.7 times their scatter along the line between them (recall 0.77).
      {"one colour cut into halves just over 3 apart", 11146, false, 8, 45, 0.99, 0.95},
      // Chart 11404 (9.3-pixel cells with lines, JPEG quality 57): a colour of 7 cells that the first round
      // found alone, whose mean then took in 217 cells of a common colour 7.5 apart (precision 0.03).
      {"a rare colour found alone whose mean took in a near one", 11404, false, 4, 49, 0.99, 0.99},
      // Chart 7025 (9-pixel cells with lines, JPEG quality 82): two colours of a palette 5.7 apart, found
      // together, whose halves lie 3 times their whole scatter apart; a split that near was taken for one
      // colour's cells beside others (precision 0.68).
      {"two near colours just over 5 apart", 7025, false, 28, 32, 0.99, 0.85},
      // Chart 7061 (12-pixel cells with lines, JPEG quality 65): a symbol of 10 cells found with an alike one
      // of 202, whose halves split from the picked cell and the farthest found one fell within the common
      // symbol's noise (precision 0.05).
      {"a rare symbol whose found cells are mostly an alike one's", 7061, false, 20, 68, 0.9, 0.99},
      // Chart 13103 (15-pixel cells with lines, JPEG quality 56): a symbol of 5 cells found with an alike one
      // of 95 whose mean lies 5.7 from theirs, nearer than two symbols' were known to lie (precision 0.05).
      {"a rare symbol nearer an alike one than symbols were known to lie", 13103, false, 21, 27, 0.99, 0.99},
  };
  for (const PickCase& c : cases) {
    const SymbolChart chart = MakeSymbolChart(RandomSymbolChartStyle(c.variant), c.variant);
    const ChartGrid grid = c.found_grid ? FindChartGrid(chart.image) : chart.grid;
    ASSERT_TRUE(grid.found) << c.why;
    const CellMatch match = MatchCells(DescribeCells(chart.image, grid), c.column, c.row);
    // The chart's cell under the middle of each of the grid's cells.
    const auto class_under = [&](int column, int row) {
      int tc = 0, tr = 0;
      return CellAt(chart.grid, grid.left + (column + 0.5) * grid.pitch_x, grid.top + (row + 0.5) * grid.pitch_y,
                    tc, tr)
                 ? chart.ClassAt(tc, tr)
                 : -1;
    };
    const int k = class_under(c.column, c.row);
    Score score;
    for (int r = 0; r < grid.rows; ++r)
      for (int col = 0; col < grid.columns; ++col) {
        const bool same = class_under(col, r) == k;
        score.right += match.Matches(col, r) && same;
        score.wrong += match.Matches(col, r) && !same;
        score.missed += !match.Matches(col, r) && same;
      }
    EXPECT_GE(score.Precision(), c.min_precision) << c.why;
    EXPECT_GE(score.Recall(), c.min_recall) << c.why;
  }
}

// An empty cell lights up the empty cells: all of them, and nothing that holds a symbol or a colour.
TEST(CellMatcher, EmptyCellLightsUpTheEmptyCells) {
  for (const SymbolChartKind kind : {SymbolChartKind::kSymbols, SymbolChartKind::kColoursAndSymbols}) {
    const SymbolChart chart = SmallChart(kind, 9);
    const auto empty = std::find(chart.cell_class.begin(), chart.cell_class.end(), 0);
    ASSERT_NE(empty, chart.cell_class.end());
    const int picked = static_cast<int>(empty - chart.cell_class.begin());
    const CellMatch match =
        MatchCells(DescribeCells(chart.image, chart.grid), picked % chart.columns, picked / chart.columns);
    const int empties = static_cast<int>(std::count(chart.cell_class.begin(), chart.cell_class.end(), 0));
    EXPECT_EQ(match.count, empties) << chart.description;
    for (int i = 0; i < static_cast<int>(chart.cell_class.size()); ++i)
      EXPECT_EQ(match.matches[i] != 0, chart.cell_class[i] == 0) << "cell " << i << ", " << chart.description;
  }
}

TEST(CellMatcher, NothingWithoutAGridOrOutsideIt) {
  const SymbolChart chart = SmallChart(SymbolChartKind::kSymbols, 10);
  const CellDescriptors cells = DescribeCells(chart.image, chart.grid);
  EXPECT_TRUE(MatchCells(cells, -1, 0).Empty());
  EXPECT_TRUE(MatchCells(cells, 0, chart.rows).Empty());
  EXPECT_TRUE(MatchCells(cells, chart.columns, 0).Empty());
  EXPECT_TRUE(MatchCells(CellDescriptors{}, 0, 0).Empty());
  EXPECT_TRUE(DescribeCells(chart.image, ChartGrid{}).Empty());
  Bitmap empty;
  EXPECT_TRUE(DescribeCells(empty, chart.grid).Empty());
}

// A grid that runs past the image (a wrong grid, or a chart cut off): the cells outside are described as
// blank and matching stays within the descriptors.
TEST(CellMatcher, GridBeyondTheImage) {
  const SymbolChart chart = SmallChart(SymbolChartKind::kColours, 11);
  ChartGrid grid = chart.grid;
  grid.left -= 3.5 * grid.pitch_x;
  grid.columns += 8;
  grid.rows += 5;
  grid.right = grid.left + grid.columns * grid.pitch_x;
  grid.bottom = grid.top + grid.rows * grid.pitch_y;
  const CellDescriptors cells = DescribeCells(chart.image, grid);
  ASSERT_EQ(cells.Count(), grid.columns * grid.rows);
  const CellMatch outside = MatchCells(cells, 0, 0);
  EXPECT_TRUE(outside.Matches(0, 0));
  EXPECT_TRUE(outside.Matches(1, grid.rows - 1));  // another cell wholly outside
  const CellMatch inside = MatchCells(cells, 5, 3);
  EXPECT_FALSE(inside.Matches(0, 0));
}

TEST(CellMatcher, CancelGivesNothing) {
  const SymbolChart chart = SmallChart(SymbolChartKind::kSymbols, 12);
  std::atomic<bool> cancel{true};
  EXPECT_TRUE(DescribeCells(chart.image, chart.grid, &cancel).Empty());
  EXPECT_TRUE(MatchCells(chart.image, chart.grid, 1, 1, &cancel).Empty());
  EXPECT_TRUE(MatchColour(chart.image, 5, 5, 10, &cancel).Empty());
  cancel = false;
  EXPECT_FALSE(MatchCells(chart.image, chart.grid, 1, 1, &cancel).Empty());
}

TEST(CellMatcher, CellAtFollowsTheGrid) {
  ChartGrid grid;
  grid.found = true;
  grid.pitch_x = 10.5;
  grid.pitch_y = 12.25;
  grid.left = 3.25;
  grid.top = 7;
  grid.columns = 4;
  grid.rows = 3;
  struct Point {
    double x, y;
    bool inside;
    int column, row;
  };
  for (const Point& p : {Point{3.25, 7, true, 0, 0}, Point{13.74, 19.24, true, 0, 0}, Point{13.76, 19.26, true, 1, 1},
                         Point{45.24, 43.74, true, 3, 2}, Point{45.26, 20, false, 0, 0}, Point{3.2, 20, false, 0, 0},
                         Point{20, 43.76, false, 0, 0}}) {
    int column = -1, row = -1;
    EXPECT_EQ(CellAt(grid, p.x, p.y, column, row), p.inside) << p.x << ", " << p.y;
    if (p.inside) {
      EXPECT_EQ(column, p.column) << p.x << ", " << p.y;
      EXPECT_EQ(row, p.row) << p.x << ", " << p.y;
    }
  }
}

// The colour mask without a grid: a red block and a near red one (24 levels of green apart) on white, each
// pixel's channels nudged by up to ±3 levels.
TEST(MatchColour, PixelsOfThePickedColour) {
  Bitmap image;
  ASSERT_TRUE(image.Allocate(40, 30, PixelFormat::ie24RGB));
  for (int y = 0; y < 30; ++y) {
    std::uint8_t* row = image.Row(y);
    for (int x = 0; x < 40; ++x) {
      int r = 250, g = 250, b = 250;
      if (x >= 5 && x < 15 && y >= 4 && y < 20) r = 200, g = 30, b = 40;   // red
      if (x >= 20 && x < 33 && y >= 10 && y < 26) r = 200, g = 54, b = 40;  // near red
      const int nudge = (x * 7 + y * 13) % 7 - 3;
      row[3 * x] = static_cast<std::uint8_t>(b + nudge);
      row[3 * x + 1] = static_cast<std::uint8_t>(g - nudge);
      row[3 * x + 2] = static_cast<std::uint8_t>(r + nudge);
    }
  }
  image.ZeroRowPadding();
  struct Case {
    int x, y;
    double tolerance;
    std::int64_t pixels;
    int runs;
  };
  for (const Case& c : {Case{10, 10, 12, 160, 16},   // the red block only
                        Case{25, 20, 12, 208, 16},   // the near red one only
                        Case{10, 10, 40, 368, 32},   // both
                        Case{0, 0, 12, 1200 - 368, 62}}) {  // the white around them
    const ColourMask mask = MatchColour(image, c.x, c.y, c.tolerance);
    EXPECT_EQ(mask.pixels, c.pixels) << c.x << ", " << c.y << " within " << c.tolerance;
    EXPECT_EQ(static_cast<int>(mask.runs.size()), c.runs) << c.x << ", " << c.y << " within " << c.tolerance;
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < mask.runs.size(); ++i) {
      const ColourRun& run = mask.runs[i];
      EXPECT_LT(run.x_begin, run.x_end);
      sum += run.x_end - run.x_begin;
      if (i > 0) {
        const ColourRun& before = mask.runs[i - 1];
        EXPECT_TRUE(before.y < run.y || (before.y == run.y && before.x_end < run.x_begin));
      }
    }
    EXPECT_EQ(sum, mask.pixels);
  }
  EXPECT_TRUE(MatchColour(image, -1, 0, 10).Empty());
  EXPECT_TRUE(MatchColour(image, 40, 0, 10).Empty());
}

}  // namespace
}  // namespace petlehod
