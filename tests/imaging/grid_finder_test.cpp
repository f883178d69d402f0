// The grid finder on charts made in memory with a known grid (support/chart_corpus.h): one case per kind
// of chart, scanned or not, in every pixel format; images without a grid; and images too small or too
// plain to hold one. The benchmark (bench/grid_bench.cpp) measures the share found right over hundreds.
#include "imaging/grid_finder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

#include "imaging/image_formats.h"
#include "support/chart_corpus.h"
#include "support/symbol_corpus.h"

namespace petlehod {
namespace {

struct ChartCase {
  const char* name;
  ChartStyle style;
  std::uint64_t variant;
};

// A chart style: pitch, cells, lines and the thick-line step, fills, symbols, surroundings.
ChartStyle Chart(double pitch_x, double pitch_y, int columns, int rows, bool lines, int thick_every,
                 bool fills, bool symbols, bool surroundings = true) {
  ChartStyle style;
  style.pitch_x = pitch_x;
  style.pitch_y = pitch_y;
  style.columns = columns;
  style.rows = rows;
  style.lines = lines;
  style.thick_every = thick_every;
  style.fills = fills;
  style.symbols = symbols;
  style.surroundings = surroundings;
  return style;
}

// The same style as a scan: blur, uneven light, sensor noise and a JPEG round trip.
ChartStyle Scanned(ChartStyle style, int quality, double blur = 0.7) {
  style.blur = blur;
  style.gradient = 0.25;
  style.noise = 2.5;
  style.jpeg_quality = quality;
  return style;
}

ChartStyle InFormat(ChartStyle style, PixelFormat format) {
  style.format = format;
  return style;
}

void PrintTo(const ChartCase& c, std::ostream* os) {
  *os << c.name;
}

class GridFinderChart : public testing::TestWithParam<ChartCase> {};

TEST_P(GridFinderChart, FindsTheGridItWasDrawnWith) {
  const ChartCase& c = GetParam();
  const CorpusImage chart = MakeChart(c.style, c.variant);
  const ChartGrid grid = FindChartGrid(chart.image);
  EXPECT_EQ(GridMismatch(grid, chart.truth), "") << chart.description;
  if (grid.found) {
    EXPECT_GT(grid.confidence, 0.0);
    EXPECT_LE(grid.confidence, 1.0);
    EXPECT_GE(grid.phase_x, 0.0);
    EXPECT_LT(grid.phase_x, grid.pitch_x);
    EXPECT_NEAR(grid.right, grid.left + grid.columns * grid.pitch_x, 1e-9);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, GridFinderChart,
    testing::Values(
        // Drawn with grid lines.
        ChartCase{"ThinLines", Chart(12, 12, 40, 30, true, 0, false, false), 1},
        ChartCase{"ThickEvery5Fractional", Chart(9.37, 9.37, 50, 40, true, 5, true, false), 2},
        ChartCase{"ThickEvery10SmallCells", Chart(6.3, 6.3, 90, 70, true, 10, true, false), 3},
        ChartCase{"OblongCells", Chart(14.6, 11.2, 40, 50, true, 10, false, false), 5},
        // Cells half as tall again as wide: the other axis' pitch, tried where the two are 3 : 2, must
        // not win.
        ChartCase{"CellsThreeToTwo", Chart(10.4, 15.6, 50, 30, true, 10, true, true), 22},
        ChartCase{"CellsTwoToThreeWithoutLines", Chart(18.3, 12.2, 30, 45, false, 0, true, true), 23},
        ChartCase{"SymbolsOnFills", Chart(18.4, 18.4, 30, 25, true, 10, true, true), 6},
        ChartCase{"SymbolsOnly", Chart(20.4, 20.4, 30, 25, true, 10, false, true), 20},
        // Symbols on paper between lines: a symbol's stroke through the cell's middle changes the colour
        // across it more than the line does.
        ChartCase{"SymbolsOnLinesWithoutFills", Chart(11, 11, 69, 71, true, 10, false, true), 1017},
        ChartCase{"SymbolsOnLinesFillingTheImage", Chart(21, 21, 37, 34, true, 0, false, true, false), 1240},
        // Few large cells: the lines' places must hold to a fraction of a pixel over a short run.
        ChartCase{"LargeCells", Chart(47.2, 47.2, 14, 12, true, 10, true, false), 4},
        // Without lines: only the cells' colours change.
        ChartCase{"Fills", Chart(11.3, 11.3, 50, 40, false, 0, true, false), 7},
        ChartCase{"FillsOblong", Chart(8.2, 9.6, 70, 60, false, 0, true, false), 8},
        ChartCase{"SymbolsWithoutLines", Chart(24, 24, 30, 25, false, 0, true, true), 19},
        // Few colours in large patches: many boundaries show nothing all along; the cells' middles carry
        // the symbols.
        ChartCase{"FillsOfFewColours", Chart(31.46, 31.46, 20, 16, false, 0, true, false), 1160},
        ChartCase{"LargeFillsWithSymbols", Chart(40.7, 40.7, 13, 18, false, 0, true, true), 1041},
        // Symbols on paper, no lines, no fills: the boundaries are the blank between the symbols, not the
        // symbols' middles where both profiles peak.
        ChartCase{"SymbolsOnPaperWithoutLines", Chart(18.3, 18.3, 29, 30, false, 0, false, true), 24},
        ChartCase{"ScannedSymbolsOnPaperWithoutLines",
                  Scanned(Chart(20.8, 20.8, 40, 27, false, 0, false, true), 70, 0.45), 25},
        // Scans.
        ChartCase{"ScannedLines", Scanned(Chart(15.6, 15.6, 40, 35, true, 10, true, false), 60), 9},
        ChartCase{"ScannedLowQuality", Scanned(Chart(21.1, 21.1, 30, 25, true, 5, true, false), 40, 1.0), 12},
        ChartCase{"ScannedFills", Scanned(Chart(13.7, 13.7, 40, 30, false, 0, true, false), 45), 11},
        // The margins: a thick outer line's JPEG ringing, sensor noise over blank paper.
        ChartCase{"ScannedMarginsRinging", Scanned(Chart(11, 11, 52, 52, true, 0, true, true), 50, 1.13),
                  1121},
        ChartCase{"ScannedNoisyMargins", Scanned(Chart(6.96, 6.33, 120, 48, true, 5, true, true), 0, 1.15),
                  1109},
        // Cells of 8 pixels whose lines lie on the JPEG blocks' boundaries.
        ChartCase{"ThickEvery5OnJpegBlocks", Scanned(Chart(8, 8, 55, 50, true, 5, true, true), 60, 0.0),
                  1151},
        // A thick line every 5 small cells: their multiple matches best, the thin lines are faint.
        ChartCase{"ScannedSmallCells", Scanned(Chart(7.4, 7.4, 80, 60, true, 5, true, false), 80, 0.5), 10},
        // Filling the image, its outer lines on the edges.
        ChartCase{"NoMargins", Chart(10.5, 10.5, 50, 40, true, 0, true, false, false), 13},
        ChartCase{"NoMarginsFills", Chart(14, 14, 30, 25, false, 0, true, false, false), 14},
        // … with few large cells, the outer periods on the edges matching nothing.
        ChartCase{"FewLargeCellsNoMargins", Chart(39.3, 39.3, 10, 18, true, 0, true, true, false), 1054},
        ChartCase{"FewLargeCellsNoMarginsNoSymbols", Chart(42.7, 42.7, 13, 10, true, 0, true, false, false),
                  1152},
        // Charts of the benchmark's corpus (bench/grid_bench.cpp), each once found wrong:
        // ten columns of fills beside a legend whose text a fifth of the pitch ran across;
        ChartCase{"FewColumnsBesideALegend", RandomChartStyle(1117), 1117},
        // fills without lines in large patches, whose boundaries inside a patch show nothing;
        ChartCase{"LargePatchesWithoutLines", RandomChartStyle(1216), 1216},
        // symbols whose strokes come within five pixels of the boundaries, no lines;
        ChartCase{"StrokesNearTheBoundaries", RandomChartStyle(1097), 1097},
        // a poor scan with thick outer lines, paper on one side of them, fills on the other;
        ChartCase{"ThickOuterLinesOnAPoorScan", RandomChartStyle(1007), 1007},
        // a quarter and a fifth of the pitch matching as well as the cells without lines, also where
        // large symbols fill much of each fifth.
        ChartCase{"QuarterOfThePitchWithoutLines", RandomChartStyle(1257), 1257},
        ChartCase{"FifthOfThePitchWithoutLines", RandomChartStyle(1134), 1134},
        ChartCase{"FifthOfThePitchBesideLargeSymbols", RandomChartStyle(1056), 1056},
        // a fifth of the pitch in rows without lines while the columns' lines still lay in the cells'
        // middles, among the symbols;
        ChartCase{"FifthOfThePitchBesideColumnsInTheirMiddles", RandomChartStyle(1113), 1113},
        // a fifth of the pitch on both axes, without lines or margins: each axis' lines mostly among the
        // other's symbols;
        ChartCase{"FifthOfThePitchOnBothAxesWithoutMargins", RandomChartStyle(1263), 1263},
        // half the pitch without lines matching a little better than the cells, whose halves differ;
        ChartCase{"HalfThePitchWithoutLines", RandomChartStyle(1253), 1253},
        // small blurred cells with a thick line every 5: the rows' thin lines scatter about their fit,
        // which the five-cell multiple's fewer lines do not;
        ChartCase{"ThickEvery5InSmallBlurredCells", RandomChartStyle(1109), 1109},
        // a thick line every 5 cells of 6 pixels, the rows found at five cells, the columns at one: the
        // rows' thin lines fall where a fifth of their pitch puts them (a chart the constants were not
        // chosen on, 1600-1899);
        ChartCase{"ThickEvery5RowsAtFiveCells", RandomChartStyle(1761), 1761},
        // … and at five cells on both axes, 8.4 pixels each on a blurred noisy scan: the thin lines, a
        // twentieth of the thick ones' height in the folded profile, split no period, and neither axis was
        // finer to lend its fifth; they are drawn, darker than the levels beside them (2400-2999).
        ChartCase{"ThickEvery5BothAxesAtFiveCells", RandomChartStyle(2999), 2999},
        // thin lines, the symbols' colours coming in patches three cells long: the rows matched a little
        // better at three cells (1300-1599);
        ChartCase{"RowsAtThreeCellsOfPatches", RandomChartStyle(1366), 1366},
        // 8-pixel cells on the JPEG blocks, filling the image: no margins tell it from a photo's blocks,
        // the colour changing by tens of levels across its lines does (1600-1899);
        ChartCase{"OnTheJpegBlocksWithoutMargins", RandomChartStyle(1595), 1595},
        // … and blurred 16-pixel cells of fills without lines, on the blocks of the JPEG's halved colour:
        // many of its boundaries join cells of like colours, and the colour changed across them by 6 levels
        // on average, short of the 8 asked then (2400-2999);
        ChartCase{"OnTheHalvedColoursBlocksBlurredFills", RandomChartStyle(2686), 2686},
        // … and blurred thin lines on whole pixels, wider than the window their places are taken in,
        // which leaned half a pixel towards its end holding one more value (1600-1899);
        ChartCase{"BlurredLinesOnWholePixels", RandomChartStyle(1750), 1750},
        // thin lines around symbols on paper filling the image, 9-pixel cells whose middles lie on pixels'
        // centres: the colour compared either side of the middles put that pixel, and the symbol's stroke
        // through it, on one side only, and the lines were moved there (1300-1599);
        ChartCase{"SymbolsOnPixelCentresBetweenLines", RandomChartStyle(1358), 1358},
        // symbols on paper between lines, those of the middle rows reaching their cells' corners so that
        // the chart looked coloured: the first four rows, of other symbols, were cut off as blank paper
        // (1600-1899);
        ChartCase{"SymbolsReachingTheCornersBetweenLines", RandomChartStyle(1805), 1805},
        // no lines, the boundaries placed from the colour changing across them: in small cells of symbols
        // the quiet rows cross the symbols' edges and the lines lay half a pixel off, on a clean chart, on
        // oblong cells of a fractional pitch and on a noisy scan (there also a row short);
        ChartCase{"SmallCellsOfSymbolsWithoutLines", RandomChartStyle(1254), 1254},
        ChartCase{"OblongCellsWithoutLines", RandomChartStyle(1274), 1274},
        ChartCase{"NoisySmallCellsWithoutLines", RandomChartStyle(1140), 1140},
        // One axis finding no clear grid of its own on a noisy scan, the other's pitch fitting it.
        ChartCase{"ColumnsAtTheRowsPitch", RandomChartStyle(1057), 1057},
        ChartCase{"SmallBlurredCellsAtTheOtherAxisPitch", RandomChartStyle(1214), 1214},
        // … or one found on the 8-pixel JPEG blocks beside few large cells, faint lines on a blurred scan
        // (1300-1599) and fills without lines (1600-1899): the grid was refused as a photo's blocks.
        ChartCase{"ColumnsOnTheJpegBlocksBesideLargeRows", RandomChartStyle(1345), 1345},
        ChartCase{"RowsOnTheJpegBlocksBesideLargeColumns", RandomChartStyle(1676), 1676},
        // … or rows of fills without lines beside a legend, some of whose boundaries few cells change colour
        // across: at the columns' pitch those rows still match, with little energy (1600-1899).
        ChartCase{"FewRowsOfFillsBesideALegend", RandomChartStyle(1795), 1795},
        ChartCase{"FaintRowBoundariesOfFills", RandomChartStyle(1692), 1692},
        // … or rows of a legend's evenly spaced entries beside ten rows of large cells of fills without
        // lines: at the columns' pitch, the boundaries across which no cell changes colour ended the rows'
        // run of lines after two cells (2400-2999, a set of its own).
        ChartCase{"LargeCellsOfFillsBesideALegendsRows", RandomChartStyle(2951), 2951},
        // … or rows found at a legend's entries, 20 pixels apart, beside columns of 42 pixels, no whole
        // multiple of them: cells twice as long on one axis as on the other are no chart's (2400-2999).
        ChartCase{"RowsAtALegendsEntriesBesideLargeColumns", RandomChartStyle(2912), 2912},
        // … or rows of cells between lines, a thick one every 5, that matched worse than the rows of a
        // legend below the chart at theirs, 20 pixels: the legend's five periods carried a run of lines
        // over the whole chart, as wide as the cells' own (2400-2999).
        ChartCase{"LegendsRowsMatchingOverFewPeriods", RandomChartStyle(2978), 2978},
        // Without lines, rows of 3/2 and of 2/3 the pitch matching well, the columns better at theirs.
        ChartCase{"RowsHalfAgainTheColumns", RandomChartStyle(1189), 1189},
        ChartCase{"RowsTwoThirdsOfTheColumns", RandomChartStyle(1219), 1219},
        // … and square cells between lines whose rows matched better at one and a half cells, on no line,
        // than the columns at theirs (1600-1899).
        ChartCase{"RowsAtOneAndAHalfCells", RandomChartStyle(1860), 1860},
        // … and cells of 8 x 8.5 between lines, symbols on paper, whose rows matched at two cells: the
        // half of their pitch makes the cells near square (2400-2999).
        ChartCase{"RowsAtTwoCellsOfSymbolsBetweenLines", RandomChartStyle(2691), 2691},
        // Thin lines a pixel wide at a fractional pitch on a JPEG scan: placed from their edges, each leans
        // towards the centre of the pixel it crosses; the columns' pitch came out 0.11 % long and the rows'
        // 0.16 % short, the far lines half a pixel off. Where they are darkest lies on the fit (1300-1599).
        ChartCase{"ThinLinesPlacedWhereDarkest", RandomChartStyle(1532), 1532},
        // Thin lines at 6.25 pixels, on no thick line: four cells make 25 whole pixels, at which every
        // period falls on the pixels alike and matches best; a thin line on one pixel in one cell and
        // shared by two in the next made the four cells look unlike (1300-1599).
        ChartCase{"FourCellsOnWholePixels", RandomChartStyle(1416), 1416},
        // A thick line every 10 oblong cells on a blurred scan, the rows found at five cells, a little over
        // four of the columns': the fraction tried was a fourth, not the fifth that splits the thick lines'
        // half period into cells (1300-1599).
        ChartCase{"ThickEvery10RowsAtFiveOblongCells", RandomChartStyle(1587), 1587},
        // … and of oblong cells of 6.58 x 6.00 beside the rows' cells on a noisy scan: the columns at five
        // cells stood 5.5 to the rows, and their fifth, followed on its own, came out 0.3 % short; the five
        // cells' pitch, from the thick lines, is kept (1600-1899).
        ChartCase{"ThickEvery5ColumnsAtFiveOblongCells", RandomChartStyle(1873), 1873},
        // Large cells between lines, a symbol drawn in fifths of each: its strokes made faint lines at a
        // fifth of the pitch in the columns, on which a fit lay, while the rows kept their cells; the
        // columns take the cells' pitch when it matches better (1300-1599).
        ChartCase{"ColumnsAtAFifthOfLargeCells", RandomChartStyle(1401), 1401},
        // Large cells of fills without lines or margins on a blurred scan: a fifth of the pitch on both
        // axes, the colour changing across every fifth line only, but few of those lines standing out of
        // the profile, whose run of lines ended after two cells; and rows of like colours ending the rows'
        // run inside the chart, which fills the image (1600-1899).
        ChartCase{"FifthOfLargeCellsOfFillsFillingTheImage", RandomChartStyle(1732), 1732},
        // Every pixel format the program holds.
        ChartCase{"Gray", InFormat(Chart(12.8, 12.8, 40, 30, true, 5, true, false), PixelFormat::ie8g), 15},
        ChartCase{"WithAlpha", InFormat(Chart(9.9, 9.9, 50, 40, true, 10, true, false), PixelFormat::ie32RGB),
                  16},
        ChartCase{"Palette", InFormat(Chart(16.2, 16.2, 30, 30, true, 10, true, false), PixelFormat::ie8p),
                  17}),
    [](const testing::TestParamInfo<ChartCase>& info) { return std::string(info.param.name); });

// Known gaps, kept here so that they are seen (run them with --gtest_also_run_disabled_tests):
//  - 1-bit charts: thresholded lines and cells.
INSTANTIATE_TEST_SUITE_P(
    DISABLED_KnownGaps, GridFinderChart,
    testing::Values(ChartCase{
        "OneBit", InFormat(Chart(13.1, 13.1, 36, 30, true, 10, false, false), PixelFormat::ie1g), 18}),
    [](const testing::TestParamInfo<ChartCase>& info) { return std::string(info.param.name); });

// The cell matcher's charts (support/symbol_corpus.h): symbols on white, drawn a little off a straight grid.
struct SymbolCase {
  const char* name;
  SymbolChartStyle style;
  std::uint64_t variant;
};

SymbolChartStyle SymbolStyle(double pitch, int columns, int rows, bool lines, int margin, double blur) {
  SymbolChartStyle style;
  style.kind = SymbolChartKind::kSymbols;
  style.pitch_x = style.pitch_y = pitch;
  style.columns = columns;
  style.rows = rows;
  style.lines = lines;
  style.margin = margin;
  style.wander = 0.2;
  style.jitter = 0.1;
  style.blur = blur;
  style.noise = 1;
  style.jpeg_quality = 80;
  return style;
}

void PrintTo(const SymbolCase& c, std::ostream* os) {
  *os << c.name;
}

class GridFinderSymbolChart : public testing::TestWithParam<SymbolCase> {};

TEST_P(GridFinderSymbolChart, FindsTheGridItWasDrawnOn) {
  const SymbolCase& c = GetParam();
  const SymbolChart chart = MakeSymbolChart(c.style, c.variant);
  ChartTruth truth;
  truth.has_grid = true;
  truth.pitch_x = chart.grid.pitch_x;
  truth.pitch_y = chart.grid.pitch_y;
  truth.left = chart.grid.left;
  truth.top = chart.grid.top;
  truth.columns = chart.grid.columns;
  truth.rows = chart.grid.rows;
  EXPECT_EQ(GridMismatch(FindChartGrid(chart.image), truth), "") << chart.description;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, GridFinderSymbolChart,
    testing::Values(
        // Symbols on white without lines: the boundaries lie in the blank between the symbols.
        SymbolCase{"WithoutLines", SymbolStyle(18.3, 29, 30, false, 20, 0.6), 1},
        // A margin about a cell wide: the line a cell beyond the chart lies on the image's edge, the cell
        // before it blank.
        SymbolCase{"MarginOfACell", SymbolStyle(29.2, 20, 20, true, 29, 0.0), 2},
        // The matcher's benchmark chart 3050: small cells whose symbols' strokes cross their middles.
        SymbolCase{"HalfThePitchOnSymbolStrokes", RandomSymbolChartStyle(3050), 3050},
        // Chart 7044: cells of 25.9 × 28.2 without lines, whose symbols' strokes across their middles made
        // half the row pitch match (cells of 25.9 × 14.1).
        SymbolCase{"HalfTheRowPitchOfNearSquareCells", RandomSymbolChartStyle(7044), 7044},
        // Chart 7034: 63 rows of 13.7 pixels without lines, drifting 0.9 pixels, whose fit of the rows'
        // middles leaned over the chart: the boundaries were left in the middles, 62 rows a third of a cell
        // off at both ends.
        SymbolCase{"DriftingRowsWithoutLines", RandomSymbolChartStyle(7034), 7034}),
    [](const testing::TestParamInfo<SymbolCase>& info) { return std::string(info.param.name); });

// Charts drawn and saved as JPEG by Pillow (tests/data/make_*.py).
TEST(GridFinder, ChartsOfAnotherWriter) {
  struct Case {
    const char* file;
    double pitch, first_line;
    int columns, rows;
  };
  const Case cases[] = {
      // 36 × 24 cells of 12 pixels, lines a pixel wide from pixel 30 on, filled in patches three cells high
      // and four wide. The patches matched a pitch of three rows a little better than the lines of one did.
      {"near_colours.jpg", 12, 30.5, 36, 24},
      // 80 × 60 cells of 9 pixels with lines, filled in fields 20 cells wide and 30 high: the colour changed
      // across every fifth line only (the fields' edges), which was taken for cells five times as large.
      {"fields.jpg", 9, 4.25, 80, 60},
  };
  for (const Case& c : cases) {
    Bitmap image;
    ASSERT_TRUE(DecodeImageFile(std::string(PETLEHOD_TEST_DATA_DIR "/") + c.file, image)) << c.file;
    ChartTruth truth;
    truth.has_grid = true;
    truth.pitch_x = truth.pitch_y = c.pitch;
    truth.left = truth.top = c.first_line;
    truth.columns = c.columns;
    truth.rows = c.rows;
    EXPECT_EQ(GridMismatch(FindChartGrid(image), truth), "") << c.file;
  }
}

TEST(GridFinder, PhotosAndNoiseHaveNoGrid) {
  struct Negative {
    const char* name;
    CorpusImage image;
  };
  const Negative negatives[] = {
      {"photo", MakePhoto(640, 480, 1)},
      {"photo as JPEG", MakePhoto(800, 600, 2, 50)},
      {"photo as a poor JPEG", MakePhoto(512, 384, 3, 40)},
      {"noise", MakeNoise(600, 400, 4)},
  };
  for (const Negative& negative : negatives) {
    const ChartGrid grid = FindChartGrid(negative.image.image);
    EXPECT_FALSE(grid.found) << negative.name << ": pitch " << grid.pitch_x << " x " << grid.pitch_y;
  }
}

TEST(GridFinder, ImagesTooSmallOrPlainHaveNoGrid) {
  Bitmap empty;
  EXPECT_FALSE(FindChartGrid(empty).found);
  for (const auto& [width, height] : {std::pair{1, 1}, {10, 10}, {19, 400}, {400, 19}}) {
    Bitmap tiny;
    ASSERT_TRUE(tiny.Allocate(width, height, PixelFormat::ie24RGB));
    tiny.FillColor(200, 100, 50);
    tiny.ZeroRowPadding();
    EXPECT_FALSE(FindChartGrid(tiny).found) << width << " x " << height;
  }
  Bitmap plain;
  ASSERT_TRUE(plain.Allocate(300, 200, PixelFormat::ie8g));
  plain.FillColor(240, 240, 240);
  EXPECT_FALSE(FindChartGrid(plain).found);
}

// A palette image whose indexes go past its palette: those pixels are black, and nothing is read beyond
// the palette.
TEST(GridFinder, PaletteShorterThanItsIndexes) {
  CorpusImage chart =
      MakeChart(InFormat(Chart(12.4, 12.4, 30, 24, true, 10, true, false), PixelFormat::ie8p), 21);
  chart.image.Palette().resize(8);
  const ChartGrid grid = FindChartGrid(chart.image);
  if (grid.found) {
    EXPECT_GT(grid.columns, 0);
  }
}

}  // namespace
}  // namespace petlehod
