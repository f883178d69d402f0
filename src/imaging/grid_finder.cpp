// The grid finder works on two projections of the image's edge energy: for each column boundary the sum,
// over rows, of how much the colour changes across it (vertical grid lines and cell boundaries show as
// peaks, symbols as a pattern repeating from cell to cell), and the same for each row boundary. Each axis
// is solved on its own:
//
//  1. Candidate pitches: the strongest maxima of the harmonic sum of the projection's power spectrum,
//     each refined from its harmonics' peaks, with their fractions and small multiples.
//  2. For each candidate, the periods: the projection folded at the pitch gives a template of one period;
//     every period of the projection is matched against it (correlation, best shift to a fraction of a
//     pixel), and a robust straight-line fit of the periods' positions against their index, over a
//     widening run of them, gives pitch and phase from the whole span rather than from one period.
//  3. The extent: the longest run of periods that match and stand out of blank paper's noise.
//  4. Of the candidates, the best matching one, or the finest fraction of it whose parts are alike (a
//     thick line every 5 or 10 cells makes a multiple of the pitch match best), or a multiple of it that
//     matches nearly as well and whose every m-th line stands out (a symbol's strokes through the
//     cells' middles make half the pitch match a little better). When that one's lines do
//     not lie where its fit puts them (symbols or a legend made a fraction or an odd multiple match
//     best), the finest candidate whose lines stand out and lie on its fit over nearly the widest span.
//  5. Where in the period the cell boundary lies: the template is symmetric about the boundaries and
//     about the cells' middles; the boundary has more energy near it, and in the image the colour changes
//     across it (checked on the image itself, since a symbol's strokes can outweigh a boundary).
//
// A second round projects each axis over the other axis' extent only, so that a title, a legend or text
// beside the chart does not dilute the grid; an axis that then finds no clear grid (also one whose lines
// do not lie on its fit, or one on the JPEG blocks, beside an axis that stands out clearly), or one whose
// pitch stands 3 : 2 to the other's and matches worse, tries the other's pitch (cells are mostly square; a
// short run of lines there grows over the coloured cells: large cells of fills without lines end it early).
// Before the second round, and after each trim of the extents, the extents grow over the cells whose colour
// is not the paper's (the image's border): a chart without lines shows no boundary between cells of one
// colour; where no paper lies around it, an extent that reaches one of the image's edges grows to both. A fit
// across whose lines the colour changes in one class only (every m-th line) is a fraction of the cells'
// pitch, as a symbol's strokes make on a chart without lines, and is coarsened (the colour is compared beside
// every m-th line of the other axis too, where both are at that fraction); an axis at 2 to 5 or 10 times the
// other's pitch (a thick line every 5 or 10 cells, also of oblong cells) tries its fraction, and one at such
// a fraction of the other's, whose multiple finds no cells there, tries the multiple; both axes at five
// small cells (a thick line every 5, the thin ones faint) try their fifth, taken where its lines are drawn;
// cells far from square that twice the finer axis' pitch, or half the coarser's, makes near square try that
// pitch, and cells more than twice as long on one axis as on the other, by no whole multiple, the other's
// pitch. The lines' places come last, from their peaks in the profiles, and last of all from the change
// across them beside the other axis' lines, where no symbol reaches. On a chart of symbols on paper, without
// lines or fills, both profiles peak in the cells' middles: the boundaries are the blank between the
// symbols, placed from the gaps' centroids.
// An outer line on the image's edge is the chart's only when the cell beside it is not blank paper (a margin
// a cell wide puts a line of the fit on the edge). The grid is believed when its periods match well and have
// structure enough on both axes; the faint 8-pixel grid of a JPEG photo's blocks must stand out much more,
// unless it ends within margins or the colour changes across its lines far more than across a block's seam.
#include "imaging/grid_finder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <thread>
#include <tuple>
#include <vector>

namespace petlehod {
namespace {

constexpr double kMinPitch = 5.5;
constexpr double kMaxPitch = 50.0;
// Rows (for the column projection) or columns (for the row projection) summed into one band; the
// projections over part of the image are sums of bands.
constexpr int kBand = 32;
// Images of this many pixels or more are measured and solved on two threads.
constexpr double kMinPixelsForTwoThreads = 1e6;
// Quiet rows and columns (QuietLines): those among the least active share of their neighbours within reach,
// a reach longer than the largest cell.
constexpr int kQuietReach = 32;
constexpr double kQuietShare = 0.3;
// … and that hold at least this share of the most active one's activity: a blank margin is no reference.
constexpr double kQuietFloor = 0.2;
// Spectral candidates for the pitch tried on each axis (each also divided by 2, 3, …).
constexpr std::size_t kCandidates = 3;
// Cells of the other axis over which the colour is compared across each line, to tell cell boundaries
// from cell middles.
constexpr int kChangeCells = 32;
// … and lines sampled.
constexpr int kChangeLines = 64;
// Half a cell further, the colour must change this much more for the boundaries to move there.
constexpr double kBoundaryMargin = 1.5;
// … and change by this many levels on average at least …
constexpr double kMinChange = 6;
// … unless the quiet profile peaks this many times higher at one of the two places (CheckBoundaries).
constexpr double kClearPeak = 2.0;
// Symbols on paper without lines or fills: a line with ink in less than this share of the places sampled
// along it (InkShare) is no drawn line …
constexpr double kMinDrawnShare = 0.8;
// … and a line with ink in less than this share of them runs between the symbols (symbols filling their
// cells and drifting 0.9 pixels off a straight grid leave ink on 21 % of the places between them; over the
// grid finder's benchmark charts, no share up to 35 % took a line that is no boundary) …
constexpr double kMaxBlankShare = 0.25;
// … and the profile beside the boundaries, above the paper's level, less than this share of that at the
// cells' middles: the blank between the symbols (CheckBoundaries).
constexpr double kBlankBoundary = 0.5;
// A pixel is ink when it differs from the paper's colour by this many levels per channel on average
// (InkShare) …
constexpr double kInkDistance = 12;
// … places sampled along each line.
constexpr int kLineSamples = 192;
// A fit is coarsened to m times its pitch, m up to this (CoarsenByColour) …
constexpr int kMaxCoarsening = 5;
// … judged over this many lines at most (a multiple of 2, 3, 4 and 5) …
constexpr int kCoarseningLines = 120;
// … when the colour changes across one class of its lines (k mod m) this many times more than across any
// other, on average, and by kMinChange across most of that class' lines: a chart whose fills are large
// fields of one colour changes it across the fields' edges only, which may all fall in one class (a field's
// edge every 20 cells is every fifth line's), while most of that class' lines, within a field, change
// nothing …
constexpr double kCoarserChange = 3.0;
// … each class holding this many lines at least; the colour either side of a line is taken this many
// pixels away from it (a thick line's half width).
constexpr int kMinLinesPerClass = 3;
constexpr double kChangeGap = 2.0;
// … along the bands of the cells of the other axis this share of their pitch wide beside its lines,
// where no symbol reaches.
constexpr double kChangeBand = 0.15;
// … over every so many rows (columns) of the cells' middles along the lines.
constexpr int kChangeStep = 2;
// The lines' places last of all from the change across each line beside the other axis' lines only, within
// kChangeBand of its pitch of them (at least this many pixels, the pixel a line crosses and its neighbour),
// where no symbol reaches (BesideLinesProfile) …
constexpr double kMinBesideReach = 0.75;
// … over this many of the other axis' lines at most, spread over its extent; for the y axis, whose pixels
// beside them are scattered over each row, near this many of its own lines at most.
constexpr int kBesideLines = 128;
constexpr int kBesideOwnLines = 64;
// A coarsened pitch is the other axis' when their ratio lies this near 1 (CoarsenByColour).
constexpr double kSquareTolerance = 0.02;
// Two axes' pitches stand 3 : 2 when their ratio lies this near it.
constexpr double kRatioTolerance = 0.02;
// A thick line every so many small cells that both axes may have found instead of the cells, whose fraction
// is drawn lines when this share of them stands out of the levels beside them on each axis (FindChartGrid).
constexpr int kThickEvery = 5;
constexpr double kMinDrawnFifths = 0.6;
// Cells are at most this many times longer on one axis than on the other.
constexpr double kMaxCellAspect = 2.0;
// Fewer cells than this on an axis are no chart.
constexpr int kMinCells = 3;
// A period belongs to the grid when it matches the grid's template at least this well (correlation)…
constexpr double kMinMatch = 0.4;
// … and holds at least this share of a typical period's energy above the paper's (blank paper matches
// anything a little).
constexpr double kMinEnergyShare = 0.3;
// Periods matching this well are typical of the grid …
constexpr double kGoodMatch = 0.6;
// … and, at a pitch taken from the other axis, belong to it with this share of a typical period's energy
// above the paper's.
constexpr double kMinCloseEnergyShare = 0.1;
// A line standing out less than this share of a typical line's height ends the grid (LineRun).
constexpr double kMinLineShare = 0.2;
// … above this share of the level of the cells either side of it.
constexpr double kCellLevelShare = 0.0;
// The share of a profile below blank paper's level (LineRun).
constexpr double kPaperQuantile = 0.03;
// A cell is coloured (ColouredCells) when near 3 of its 4 corners, this share of the pitch in from its
// lines, a pixel differs from the paper's colour by this many levels per channel on average …
constexpr double kCornerShare = 0.15;
constexpr int kPaperDistance = 24;
// … and a column or row of the chart when this share of its cells is, two at least: a blank margin beside
// the chart has none, and the chart's own may be mostly of the paper's colour.
constexpr double kMinColouredShare = 0.1;
// The paper's colour is known when this share of the image's border has it (a chart filling the image
// has none) (GrowOverColour).
constexpr double kMinPaperSupport = 0.8;
// A period splits into cells (SplitsIntoCells) when the lines between its thick ones stand out this much
// of the thick one's height at least …
constexpr double kMinThinLine = 0.05;
// … and each of them stands this share of their typical height above the profile's low quartile …
constexpr double kMinSplitProminence = 0.5;
// … and this share of it above the cells' middles either side (a thick line's spread raises the middle
// beside it) …
constexpr double kMinSplitRise = 0.2;
// … and this share of the lines of the finer grid stand out and lie on its fit (RefineByLines).
constexpr double kMinSplitAgreement = 0.7;
// A line's peak takes in the values at least this share of its height (RefineByLines).
constexpr double kPeakShare = 0.2;
// … across gaps of at most this many lower values (RefineByLines).
constexpr int kPeakGap = 3;
// Drawn lines are placed from where they are darkest only when this share of them stands out of the levels
// beside them (RefineByLevels): where cells about as dark as the lines are common, summing the levels over
// the other axis cancels part of each line, and the places found scatter.
constexpr double kMinDarkLines = 0.9;
// The outer lines are left out of the lines' fit when it spans this many cells at least (RefineByLines).
constexpr int kMinLinesWithoutOuter = 6;
// A line's height must be this share of the upper quartile's at least for its place to count
// (RefineByLines).
constexpr double kMinLineHeight = 0.3;
// A fit whose run of lines reaches more than this many times as far as the periods it matched counts as
// spanning those only when the fits' spans are compared (FitAxis).
constexpr double kMaxRunBeyondPeriods = 3.0;
// When the best matching fit's lines do not lie on it, a fit whose agreeing lines span this share of the
// widest such span competes for the pitch (FitAxis) …
constexpr double kAgreedSpanShare = 0.8;
// … when it matches this much worse than the best matching fit at most …
constexpr double kAgreedMatchLoss = 0.15;
// … when it has this contrast at least (see kMinContrast): a photo's faint structure matches at many
// pitches.
constexpr double kMinFallbackContrast = 1.0;
// A grid line this near the image's edge lies on it (TrimBlankEdges) …
constexpr double kEdgeReach = 1.5;
// … and the cell beside it is a blank margin when fewer of the pixels along its middle than this many per
// cell of the other axis are ink (a chart's cell there is crossed by the other axis' lines at least).
constexpr double kMaxMarginInk = 0.5;
// A multiple of the best matching fit's pitch whose parts are not alike is the cells' when it matches
// this much worse at most (FitAxis).
constexpr double kCoarserMatchLoss = 0.03;
// … and whose every m-th line stands out this many times more than the others (StrongerEvery).
constexpr double kStrongerLine = 1.5;
// Evenness below this: the parts are not cells.
constexpr double kMinEvenness = 0.4;
// A fit's pitch lies on whole pixels when, over its extent, it drifts from them by this many pixels at
// most (Evenness).
constexpr double kOnPixelsDrift = 0.5;
// For a grid to be believed, its periods must match this well on average on both axes …
constexpr double kMinMeanMatch = 0.5;
// … and a period must have this much structure, as (highest − lowest) / mean of the template.
constexpr double kMinContrast = 0.45;
// … and this share of its lines must lie where the fit puts them (RefineByLines) …
constexpr double kMinLineAgreement = 0.6;
// … or this share when its periods match this well on average …
constexpr double kMinSureLineAgreement = 0.5;
constexpr double kSureMatch = 0.85;
// … and its cells are at most this much longer on one axis than on the other.
constexpr double kMaxSureAspect = 1.3;
// … and much more on the blocks of JPEG compression, where photos show a faint grid.
constexpr double kMinContrastOnJpegBlocks = 2.5;
// … or lines whose colour changes across them by this many levels per channel more than across the cells'
// middles: a chart's lines change it by tens of levels, and its boundaries between fills, where many join
// cells of like colours, by five or more even when blurred; the seams of a photo's blocks by two or three
// (LineStep).
constexpr double kMinLineStepOnJpegBlocks = 5.0;
// … unless its grid ends this many cells from the image's edges on both axes at least.
constexpr double kJpegChartMargin = 2.0;
// An axis whose lines do not lie on its fit, or that lies on the JPEG blocks, takes the other axis' pitch
// when the other has this contrast at least (see kMinContrast) and its periods match as well as kSureMatch.
constexpr double kMinLendingContrast = 2.5;

// The image's rows as bytes: the pixel's own bytes for the gray and RGB formats, palette colours for ie8p
// and 0 or 255 for ie1g.
class RowSource {
 public:
  explicit RowSource(const Bitmap& image) : image_(image) {
    switch (image.Format()) {
      case PixelFormat::ie1g:
      case PixelFormat::ie8g:
        stride_ = 1;
        break;
      case PixelFormat::ie8p:
        stride_ = 3;
        for (std::size_t i = 0; i < image.Palette().size() && i < 256; ++i) {
          const PaletteEntry& entry = image.Palette()[i];
          palette_[3 * i] = entry.b;
          palette_[3 * i + 1] = entry.g;
          palette_[3 * i + 2] = entry.r;
        }
        break;
      case PixelFormat::ie24RGB:
        stride_ = 3;
        break;
      default:
        stride_ = 4;
        break;
    }
  }

  int Stride() const { return stride_; }

  // Row y, converted into `scratch` (Width() · Stride() bytes) when the format needs it.
  const std::uint8_t* Row(int y, std::uint8_t* scratch) const {
    const std::uint8_t* row = image_.Row(y);
    const int w = image_.Width();
    switch (image_.Format()) {
      case PixelFormat::ie1g:
        for (int x = 0; x < w; ++x)
          scratch[x] = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
        return scratch;
      case PixelFormat::ie8p:
        for (int x = 0; x < w; ++x) {
          const std::uint8_t* colour = &palette_[3 * row[x]];
          scratch[3 * x] = colour[0];
          scratch[3 * x + 1] = colour[1];
          scratch[3 * x + 2] = colour[2];
        }
        return scratch;
      default:
        return row;
    }
  }

 private:
  const Bitmap& image_;
  int stride_ = 1;
  std::uint8_t palette_[3 * 256] = {};  // entries beyond the palette show black
};

// The edge energy of the image, kept per band so that the projections can be taken over part of it; and
// the same over the quiet rows and columns only (see QuietLines).
struct EdgeEnergy {
  int width = 0;
  int height = 0;
  int row_bands = 0;     // bands of kBand rows
  int column_bands = 0;  // bands of kBand columns
  // across[b · (width − 1) + x]: over the rows of band b, the sum of |I(x + 1, y) − I(x, y)| over the
  // channels; the boundary between columns x and x + 1 lies at x + 1.
  std::vector<std::uint32_t> across;
  // down[b · (height − 1) + y]: over the columns of band b, the sum of |I(x, y + 1) − I(x, y)|.
  std::vector<std::uint32_t> down;
  // The same sums over the quiet rows (quiet_across) and the quiet columns (quiet_down) only.
  std::vector<std::uint32_t> quiet_across;
  std::vector<std::uint32_t> quiet_down;
};

inline std::uint8_t AbsDiff(std::uint8_t a, std::uint8_t b) {
  return a > b ? a - b : b - a;
}

// How much each row changes along itself (the sum of its across differences) and each column along itself
// (the sum of its down differences, over every fourth row pair: enough to rank the columns), for the rows
// [y_from, y_to). `columns` has one entry per byte of a row.
void MeasureLineActivity(const RowSource& source, int width, int height, int y_from, int y_to,
                         std::vector<double>& rows, std::vector<std::uint32_t>& columns) {
  const int stride = source.Stride();
  const std::size_t row_bytes = static_cast<std::size_t>(width) * stride;
  const std::size_t across_bytes = static_cast<std::size_t>(width - 1) * stride;
  std::vector<std::uint8_t> scratch[2] = {std::vector<std::uint8_t>(row_bytes),
                                          std::vector<std::uint8_t>(row_bytes)};
  for (int y = y_from; y < y_to; ++y) {
    const std::uint8_t* row = source.Row(y, scratch[0].data());
    std::uint32_t total = 0;
    for (std::size_t i = 0; i < across_bytes; ++i)
      total += AbsDiff(row[i], row[i + stride]);
    rows[y] = total;
    if (y % 4 == 0 && y + 1 < height) {
      const std::uint8_t* next = source.Row(y + 1, scratch[1].data());
      for (std::size_t i = 0; i < row_bytes; ++i)
        columns[i] += AbsDiff(row[i], next[i]);
    }
  }
}

// Which rows (or columns) are quiet: those that change least along themselves among their neighbours
// within kQuietReach. A symbol lies within a cell, away from its boundaries, so the lines through a cell
// near its boundaries cross no symbol: they change only where the grid's lines and cells' colours do. The
// projections over them show the grid without the symbols, which otherwise make a fraction of the pitch
// (a stroke through the cell's middle) or its multiple look like a grid of their own.
std::vector<std::uint8_t> QuietLines(const std::vector<double>& activity) {
  const int n = static_cast<int>(activity.size());
  std::vector<std::uint8_t> quiet(n, 0);
  std::vector<double> window;
  for (int i = 0; i < n; ++i) {
    const int from = std::max(0, i - kQuietReach), to = std::min(n - 1, i + kQuietReach);
    // Ranked among the lines that hold some of the chart, not against the blank paper beside it.
    const double most = *std::max_element(activity.begin() + from, activity.begin() + to + 1);
    window.clear();
    for (int j = from; j <= to; ++j)
      if (activity[j] >= kQuietFloor * most) window.push_back(activity[j]);
    const std::size_t rank = static_cast<std::size_t>(kQuietShare * static_cast<double>(window.size()));
    std::nth_element(window.begin(), window.begin() + rank, window.end());
    quiet[i] = activity[i] <= window[rank];
  }
  return quiet;
}

// Fills the row bands [band_from, band_to) of `energy`: their across sums, and the down sums of their rows,
// over all rows and columns and over the quiet ones. `quiet_rows` has one entry per row, `quiet_bytes` one
// per byte of a row (0xFF for the bytes of a quiet column, else 0).
void MeasureBands(const RowSource& source, int band_from, int band_to,
                  const std::vector<std::uint8_t>& quiet_rows, const std::vector<std::uint8_t>& quiet_bytes,
                  EdgeEnergy& energy) {
  const int w = energy.width;
  const int h = energy.height;
  const int stride = source.Stride();
  const std::size_t row_bytes = static_cast<std::size_t>(w) * stride;
  std::vector<std::uint8_t> scratch[2] = {std::vector<std::uint8_t>(row_bytes),
                                          std::vector<std::uint8_t>(row_bytes)};
  // One band's across sums per byte: kBand · 255 fits 16 bits.
  std::vector<std::uint16_t> sums(row_bytes), quiet_sums(row_bytes);
  const std::size_t across_bytes = static_cast<std::size_t>(w - 1) * stride;
  const std::size_t band_bytes = static_cast<std::size_t>(kBand) * stride;
  for (int band = band_from; band < band_to; ++band) {
    std::fill(sums.begin(), sums.end(), std::uint16_t{0});
    std::fill(quiet_sums.begin(), quiet_sums.end(), std::uint16_t{0});
    const int y_from = band * kBand;
    const int y_to = std::min(h, y_from + kBand);
    int which = 0;
    const std::uint8_t* row = source.Row(y_from, scratch[which].data());
    for (int y = y_from; y < y_to; ++y) {
      std::uint16_t* sum = sums.data();
      if (quiet_rows[y]) {
        std::uint16_t* quiet_sum = quiet_sums.data();
        for (std::size_t i = 0; i < across_bytes; ++i) {
          const std::uint8_t d = AbsDiff(row[i], row[i + stride]);
          sum[i] += d;
          quiet_sum[i] += d;
        }
      } else {
        for (std::size_t i = 0; i < across_bytes; ++i)
          sum[i] += AbsDiff(row[i], row[i + stride]);
      }
      if (y + 1 >= h) break;
      which ^= 1;
      const std::uint8_t* next = source.Row(y + 1, scratch[which].data());
      const std::uint8_t* mask = quiet_bytes.data();
      for (int column_band = 0; column_band < energy.column_bands; ++column_band) {
        const std::size_t from = column_band * band_bytes;
        const std::size_t to = std::min(row_bytes, from + band_bytes);
        std::uint32_t total = 0, quiet_total = 0;
        for (std::size_t i = from; i < to; ++i) {
          const std::uint8_t d = AbsDiff(row[i], next[i]);
          total += d;
          quiet_total += d & mask[i];
        }
        energy.down[static_cast<std::size_t>(column_band) * (h - 1) + y] = total;
        energy.quiet_down[static_cast<std::size_t>(column_band) * (h - 1) + y] = quiet_total;
      }
      row = next;
    }
    std::uint32_t* across = &energy.across[static_cast<std::size_t>(band) * (w - 1)];
    std::uint32_t* quiet_across = &energy.quiet_across[static_cast<std::size_t>(band) * (w - 1)];
    for (int x = 0; x < w - 1; ++x) {
      std::uint32_t total = 0, quiet_total = 0;
      for (int c = 0; c < stride; ++c) {
        total += sums[static_cast<std::size_t>(x) * stride + c];
        quiet_total += quiet_sums[static_cast<std::size_t>(x) * stride + c];
      }
      across[x] = total;
      quiet_across[x] = quiet_total;
    }
  }
}

EdgeEnergy MeasureEdgeEnergy(const Bitmap& image) {
  EdgeEnergy energy;
  const int w = image.Width(), h = image.Height();
  energy.width = w;
  energy.height = h;
  energy.row_bands = (h + kBand - 1) / kBand;
  energy.column_bands = (w + kBand - 1) / kBand;
  energy.across.assign(static_cast<std::size_t>(energy.row_bands) * (w - 1), 0);
  energy.down.assign(static_cast<std::size_t>(energy.column_bands) * (h - 1), 0);
  energy.quiet_across.assign(energy.across.size(), 0);
  energy.quiet_down.assign(energy.down.size(), 0);
  const RowSource source(image);
  const int stride = source.Stride();
  const std::size_t row_bytes = static_cast<std::size_t>(w) * stride;
  // Two threads on halves of the image once it is big enough to be worth it.
  const double pixels = static_cast<double>(w) * h;
  const bool two = pixels >= kMinPixelsForTwoThreads && energy.row_bands >= 2;
  const int half_band = two ? energy.row_bands / 2 : energy.row_bands;
  const int half_row = std::min(h, half_band * kBand);

  std::vector<double> row_activity(h, 0.0);
  std::vector<std::uint32_t> byte_activity(row_bytes, 0), helper_bytes(two ? row_bytes : 0, 0);
  if (two) {
    std::thread helper([&] { MeasureLineActivity(source, w, h, half_row, h, row_activity, helper_bytes); });
    MeasureLineActivity(source, w, h, 0, half_row, row_activity, byte_activity);
    helper.join();
    for (std::size_t i = 0; i < row_bytes; ++i)
      byte_activity[i] += helper_bytes[i];
  } else {
    MeasureLineActivity(source, w, h, 0, h, row_activity, byte_activity);
  }
  std::vector<double> column_activity(w, 0.0);
  for (int x = 0; x < w; ++x)
    for (int c = 0; c < stride; ++c)
      column_activity[x] += byte_activity[static_cast<std::size_t>(x) * stride + c];
  const std::vector<std::uint8_t> quiet_rows = QuietLines(row_activity);
  const std::vector<std::uint8_t> quiet_columns = QuietLines(column_activity);
  std::vector<std::uint8_t> quiet_bytes(row_bytes);
  for (std::size_t i = 0; i < row_bytes; ++i)
    quiet_bytes[i] = quiet_columns[i / stride] ? 0xFF : 0;

  if (two) {
    std::thread helper(
        [&] { MeasureBands(source, half_band, energy.row_bands, quiet_rows, quiet_bytes, energy); });
    MeasureBands(source, 0, half_band, quiet_rows, quiet_bytes, energy);
    helper.join();
  } else {
    MeasureBands(source, 0, energy.row_bands, quiet_rows, quiet_bytes, energy);
  }
  return energy;
}

// The sum of bands [from, to) of a banded projection whose bands are `length` long.
std::vector<double> Project(const std::vector<std::uint32_t>& banded, std::size_t length, int from, int to) {
  std::vector<double> profile(length, 0.0);
  for (int band = from; band < to; ++band) {
    const std::uint32_t* values = &banded[band * length];
    for (std::size_t i = 0; i < length; ++i)
      profile[i] += values[i];
  }
  return profile;
}

// Where the parabola through (−1, a), (0, b), (1, c) peaks, −0.5 … 0.5; 0 when b is no peak.
double PeakOffset(double a, double b, double c) {
  const double denominator = a - 2 * b + c;
  return denominator < 0 ? std::clamp(0.5 * (a - c) / denominator, -0.5, 0.5) : 0.0;
}

// In-place radix-2 FFT; the size is a power of two.
void Fft(std::vector<std::complex<double>>& a) {
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1)
      j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t length = 2; length <= n; length <<= 1) {
    const double angle = -2 * std::numbers::pi / static_cast<double>(length);
    for (std::size_t k = 0; k < length / 2; ++k) {
      const std::complex<double> w = std::polar(1.0, angle * static_cast<double>(k));
      for (std::size_t i = k; i < n; i += length) {
        const std::complex<double> u = a[i];
        const std::complex<double> v = a[i + length / 2] * w;
        a[i] = u + v;
        a[i + length / 2] = u - v;
      }
    }
  }
}

// Candidate pitches for `profile`: the strongest maxima of the harmonic sum of its power spectrum, each
// fundamental refined from its harmonics' peaks. The strongest first.
std::vector<double> CoarsePitches(const std::vector<double>& profile) {
  const std::size_t n = profile.size();
  // Zero padding interpolates the spectrum; very long profiles need less of it.
  const std::size_t size = std::bit_ceil(n < (std::size_t{1} << 18) ? 4 * n : n);
  double mean = 0;
  for (double v : profile)
    mean += v;
  mean /= static_cast<double>(n);
  std::vector<std::complex<double>> spectrum(size);
  for (std::size_t i = 0; i < n; ++i)
    spectrum[i] = profile[i] - mean;
  Fft(spectrum);
  std::vector<double> power(size / 2 + 1);
  for (std::size_t j = 0; j < power.size(); ++j)
    power[j] = std::norm(spectrum[j]);

  const auto peak_near = [&](std::size_t centre, std::size_t reach) {
    std::size_t best = centre;
    for (std::size_t j = centre > reach ? centre - reach : 1; j <= centre + reach && j < power.size(); ++j)
      if (power[j] > power[best]) best = j;
    return best;
  };
  const std::size_t j_from = static_cast<std::size_t>(std::ceil(size / kMaxPitch));
  const std::size_t j_to = static_cast<std::size_t>(std::floor(size / kMinPitch));
  const std::size_t half = size / 2;
  std::vector<double> sums(j_to + 2, 0.0);
  for (std::size_t j = j_from; j <= j_to && j < half; ++j)
    for (std::size_t h = 1; h <= 4 && h * j <= half; ++h)
      sums[j] += power[peak_near(h * j, (h + 1) / 2)];
  std::vector<std::size_t> maxima;
  for (std::size_t j = j_from + 1; j < j_to && j < half; ++j)
    if (sums[j] > 0 && sums[j] >= sums[j - 1] && sums[j] > sums[j + 1]) maxima.push_back(j);
  std::sort(maxima.begin(), maxima.end(), [&](std::size_t a, std::size_t b) { return sums[a] > sums[b]; });

  std::vector<double> pitches;
  for (std::size_t best_j : maxima) {
    if (pitches.size() == kCandidates) break;
    // Each harmonic's peak, interpolated, gives the fundamental; the higher ones more precisely.
    double weighted = 0;
    double weights = 0;
    for (std::size_t h = 1; h <= 4 && h * best_j < half; ++h) {
      const std::size_t j = peak_near(h * best_j, (h + 1) / 2);
      if (j < 1 || j + 1 >= power.size()) continue;
      const double a = power[j - 1], b = power[j], c = power[j + 1];
      const double offset = PeakOffset(a, b, c);
      const double weight = b * static_cast<double>(h * h);
      weighted += weight * (static_cast<double>(j) + offset) / static_cast<double>(h);
      weights += weight;
    }
    if (weights <= 0) continue;
    const double pitch = static_cast<double>(size) / (weighted / weights);
    if (std::none_of(pitches.begin(), pitches.end(),
                     [&](double p) { return std::abs(p / pitch - 1) < 0.02; }))
      pitches.push_back(pitch);
  }
  return pitches;
}

// The position of the strongest peak of `profile` folded at `pitch`, in [0, pitch). Profile entry i lies at
// i + 1.
double FoldedPhase(const std::vector<double>& profile, double pitch) {
  const int bins = std::max(12, static_cast<int>(std::ceil(2 * pitch)));
  std::vector<double> sum(bins, 0.0);
  std::vector<int> count(bins, 0);
  for (std::size_t i = 0; i < profile.size(); ++i) {
    const double turns = static_cast<double>(i + 1) / pitch;
    const int bin = std::min(bins - 1, static_cast<int>((turns - std::floor(turns)) * bins));
    sum[bin] += profile[i];
    ++count[bin];
  }
  std::vector<double> mean(bins);
  for (int b = 0; b < bins; ++b)
    mean[b] = count[b] ? sum[b] / count[b] : 0.0;
  std::vector<double> smooth(bins);
  for (int b = 0; b < bins; ++b)
    smooth[b] = mean[(b + bins - 1) % bins] + 2 * mean[b] + mean[(b + 1) % bins];
  const int best = static_cast<int>(std::max_element(smooth.begin(), smooth.end()) - smooth.begin());
  const double a = smooth[(best + bins - 1) % bins], b = smooth[best], c = smooth[(best + 1) % bins];
  const double offset = PeakOffset(a, b, c);
  double phase = (best + 0.5 + offset) * pitch / bins;
  if (phase < 0) phase += pitch;
  if (phase >= pitch) phase -= pitch;
  return phase;
}

// One period of the profile, averaged over many: what the profile looks like around every line, whatever
// the chart draws (a line's peak, a boundary between colours, symbols between them).
struct Template {
  double pitch = 0;
  double origin = 0;         // bin 0 lies at origin + k · pitch
  std::vector<double> bins;  // kBinsPerPixel bins per pixel, smoothed

  // The template at `offset` pixels from the origin, interpolated between bins, any offset.
  double At(double offset) const {
    const int count = static_cast<int>(bins.size());
    double t = offset / pitch * count - 0.5;
    t -= std::floor(t / count) * count;
    const int i = static_cast<int>(t);
    const double f = t - i;
    return bins[i % count] * (1 - f) + bins[(i + 1) % count] * f;
  }
};

constexpr int kBinsPerPixel = 4;

// The profile between positions `from` and `to` folded at `pitch` with bin 0 at `origin`. Profile entry i
// lies at i + 1.
Template Fold(const std::vector<double>& profile, double pitch, double origin, double from, double to) {
  Template folded;
  folded.pitch = pitch;
  folded.origin = origin;
  const int count = std::max(8, static_cast<int>(std::ceil(pitch * kBinsPerPixel)));
  std::vector<double> sum(count, 0.0);
  std::vector<int> samples(count, 0);
  const int n = static_cast<int>(profile.size());
  for (int i = std::max(0, static_cast<int>(std::ceil(from)) - 1); i < n && i + 1 <= to; ++i) {
    const double turns = (i + 1 - origin) / pitch;
    const int bin = std::min(count - 1, static_cast<int>((turns - std::floor(turns)) * count));
    sum[bin] += profile[i];
    ++samples[bin];
  }
  // A short stretch leaves bins empty: they take their nearest filled neighbour's value.
  std::vector<double> mean(count, 0.0);
  for (int b = 0; b < count; ++b) {
    for (int d = 0; d < count / 2; ++d) {
      const int left = ((b - d) % count + count) % count, right = (b + d) % count;
      if (samples[left] || samples[right]) {
        mean[b] = samples[left] ? sum[left] / samples[left] : sum[right] / samples[right];
        break;
      }
    }
  }
  folded.bins.resize(count);
  for (int b = 0; b < count; ++b)
    folded.bins[b] = 0.25 * mean[(b + count - 1) % count] + 0.5 * mean[b] + 0.25 * mean[(b + 1) % count];
  return folded;
}

// Pearson's correlation of two series of the same length; 0 when either is flat.
double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
  const double n = static_cast<double>(a.size());
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    sa += a[i], sb += b[i], saa += a[i] * a[i], sbb += b[i] * b[i], sab += a[i] * b[i];
  const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
  return va > 0 && vb > 0 ? (sab - sa * sb / n) / std::sqrt(va * vb) : 0.0;
}

// The profile around one period position origin + k · pitch, against the template.
struct Tooth {
  int k = 0;
  double expected = 0;   // origin + k · pitch
  double position = 0;   // where the template fits best, to a fraction of a pixel
  double match = 0;      // how well: the correlation of profile and template there, −1 … 1
  double energy = 0;     // the profile's mean over the period
  bool on = false;       // the period belongs to the grid
  bool clipped = false;  // the period reaches past the image's edge: its position is not to be trusted
  bool stray = false;    // the best match lay at the end of the search: somewhere else, not to be trusted
};

// How far a period is looked for around its expected place.
int Slack(double pitch) {
  return std::max(1, static_cast<int>(std::lround(0.2 * pitch)));
}

std::vector<Tooth> MeasureTeeth(const std::vector<double>& profile, const Template& pattern) {
  const int n = static_cast<int>(profile.size());
  const double pitch = pattern.pitch;
  const double extent = n + 1;  // the image's size along this axis
  // Periods up to a pixel and a half beyond the edges: a chart may end on the edge.
  const int k_from = static_cast<int>(std::ceil((-1.5 - pattern.origin) / pitch));
  const int k_to = static_cast<int>(std::floor((extent + 1.5 - pattern.origin) / pitch));
  const int slack = Slack(pitch);
  std::vector<Tooth> teeth;
  teeth.reserve(std::max(0, k_to - k_from + 1));
  std::vector<double> model;
  for (int k = k_from; k <= k_to; ++k) {
    Tooth tooth;
    tooth.k = k;
    tooth.expected = tooth.position = pattern.origin + k * pitch;
    // Entries i whose positions lie within half a period of the expected place, shifted by up to the
    // slack either way, must lie in the profile.
    const int wanted_from = static_cast<int>(std::ceil(tooth.expected - pitch / 2)) - 1;
    const int wanted_to = static_cast<int>(std::ceil(tooth.expected + pitch / 2)) - 2;
    const int from = std::max(wanted_from, slack), to = std::min(wanted_to, n - 1 - slack);
    tooth.clipped = from != wanted_from || to != wanted_to;
    if (to - from + 1 < std::max(3.0, pitch / 2)) {
      teeth.push_back(tooth);
      continue;
    }
    model.resize(to - from + 1);
    double model_sum = 0, model_squares = 0;
    for (int i = from; i <= to; ++i) {
      const double m = pattern.At(i + 1 - tooth.expected);
      model[i - from] = m;
      model_sum += m;
      model_squares += m * m;
    }
    const double count = to - from + 1;
    const double model_spread = model_squares - model_sum * model_sum / count;
    double best = -2;
    int best_shift = 0;
    std::vector<double> correlations(2 * slack + 1, -1.0);
    for (int shift = -slack; shift <= slack; ++shift) {
      double sum = 0, squares = 0, product = 0;
      for (int i = from; i <= to; ++i) {
        const double v = profile[i + shift];
        sum += v, squares += v * v, product += v * model[i - from];
      }
      const double spread = squares - sum * sum / count;
      const double covariance = product - sum * model_sum / count;
      const double r = spread > 0 && model_spread > 0 ? covariance / std::sqrt(spread * model_spread) : 0.0;
      correlations[shift + slack] = r;
      if (r > best) best = r, best_shift = shift;
      if (shift == 0) tooth.energy = sum / count;
    }
    double offset = 0;
    if (best_shift > -slack && best_shift < slack) {
      const double a = correlations[best_shift + slack - 1], b = best,
                   c = correlations[best_shift + slack + 1];
      offset = PeakOffset(a, b, c);
    }
    tooth.match = best;
    tooth.stray = best_shift == -slack || best_shift == slack;
    tooth.position = tooth.expected + best_shift + offset;
    teeth.push_back(tooth);
  }
  return teeth;
}

// Marks the periods that belong to the grid (they match the template and are not nearly empty) and
// returns the strongest unbroken run of them, [first, last] as indices into `teeth` (first > last: none).
// With `known_pitch` (the pitch was not found on this profile but taken from the other axis), a period
// that matches the template closely belongs to the grid with less energy than a typical one: on a chart
// without lines, a boundary across which few cells change colour.
std::pair<int, int> PeriodRun(std::vector<Tooth>& teeth, double paper, bool known_pitch = false) {
  // A typical period's energy: the median over the periods that match well, most of them the chart's.
  std::vector<double> energies;
  for (const Tooth& tooth : teeth)
    if (tooth.match >= kGoodMatch) energies.push_back(tooth.energy);
  if (energies.empty()) return {0, -1};
  std::nth_element(energies.begin(), energies.begin() + energies.size() / 2, energies.end());
  const double reference = energies[energies.size() / 2];
  if (reference <= 0) return {0, -1};
  // The paper's: a low quartile over the periods that do not match (margins, mostly), when there are some.
  energies.clear();
  for (const Tooth& tooth : teeth)
    if (tooth.match < kMinMatch) energies.push_back(tooth.energy);
  double floor = 0;
  if (energies.size() >= 3) {
    std::nth_element(energies.begin(), energies.begin() + energies.size() / 4, energies.end());
    floor = std::min(energies[energies.size() / 4], 0.5 * reference);
  }
  floor = std::max(floor, paper);
  const double threshold = floor + kMinEnergyShare * (reference - floor);
  const double close_threshold = known_pitch ? floor + kMinCloseEnergyShare * (reference - floor) : threshold;
  // The match of one period is noisy (each cell has its own symbol and colours): its neighbours' count too.
  const int count = static_cast<int>(teeth.size());
  for (int i = 0; i < count; ++i) {
    const int from = std::max(0, i - 1), to = std::min(count - 1, i + 1);
    double match = 0;
    for (int j = from; j <= to; ++j)
      match += teeth[j].match;
    match /= to - from + 1;
    teeth[i].on = match >= kMinMatch && teeth[i].match >= kMinMatch / 4 &&
                  (teeth[i].energy >= threshold ||
                   (teeth[i].match >= kGoodMatch && teeth[i].energy >= close_threshold));
  }
  int best_first = 0, best_last = -1;
  double best_total = 0;
  for (int first = 0; first < count;) {
    if (!teeth[first].on) {
      ++first;
      continue;
    }
    int last = first;
    double total = teeth[first].match;
    // A single period inside a run that matches poorly but is no blank paper (a blemish, an odd cell) does
    // not end it; a blank one does (the gap between a chart and its title).
    while (last + 1 < count && (teeth[last + 1].on || (last + 2 < count && teeth[last + 2].on &&
                                                       teeth[last + 1].energy >= threshold))) {
      ++last;
      if (teeth[last].on) total += teeth[last].match;
    }
    if (total > best_total) best_total = total, best_first = first, best_last = last;
    first = last + 1;
  }
  return {best_first, best_last};
}

// The level of blank paper in a profile: its low end, the sum of the noise alone.
double PaperLevel(const std::vector<double>& profile) {
  std::vector<double> sorted = profile;
  const std::size_t at = static_cast<std::size_t>(static_cast<double>(sorted.size()) * kPaperQuantile);
  std::nth_element(sorted.begin(), sorted.begin() + at, sorted.end());
  return sorted[at];
}

struct LineFit {
  double pitch = 0;
  double origin = 0;  // position of period 0
  bool ok = false;
};

// The line through the positions of the periods in teeth[first … last] against k: a robust start (the
// median slope between periods half the run apart, the median intercept), then weighted least squares over
// the periods within a pixel of it. A few periods matched at the wrong place do not tilt it.
LineFit FitPeriods(const std::vector<Tooth>& teeth, int first, int last) {
  LineFit fit;
  // The run's end periods are half paper: they fit the template worse and would pull the ends off.
  const int trim = last - first >= 6 ? 1 : 0;
  std::vector<int> used;
  for (int i = first + trim; i <= last - trim; ++i)
    if (teeth[i].on && !teeth[i].clipped && !teeth[i].stray) used.push_back(i);
  if (used.size() < 2) return fit;
  const std::size_t half = (used.size() + 1) / 2;
  std::vector<double> values;
  for (std::size_t j = 0; j + half < used.size(); ++j) {
    const Tooth& a = teeth[used[j]];
    const Tooth& b = teeth[used[j + half]];
    values.push_back((b.position - a.position) / (b.k - a.k));
  }
  if (values.empty()) return fit;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  double pitch = values[values.size() / 2];
  values.clear();
  for (int i : used)
    values.push_back(teeth[i].position - pitch * teeth[i].k);
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  double origin = values[values.size() / 2];
  const double tolerance = std::max(1.0, 0.1 * pitch);
  double s = 0, sk = 0, sx = 0, skk = 0, skx = 0;
  for (int i : used) {
    const Tooth& tooth = teeth[i];
    if (std::abs(tooth.position - (origin + pitch * tooth.k)) > tolerance) continue;
    const double w = std::max(0.0, tooth.match) * tooth.energy;
    const double k = tooth.k, x = tooth.position;
    s += w, sk += w * k, sx += w * x, skk += w * k * k, skx += w * k * x;
  }
  const double determinant = s * skk - sk * sk;
  if (s > 0 && determinant > 1e-9 * s * s) {
    pitch = (s * skx - sk * sx) / determinant;
    origin = (sx - pitch * sk) / s;
  }
  fit.pitch = pitch;
  fit.origin = origin;
  fit.ok = true;
  return fit;
}

// Where in the template a cell boundary lies: the template is symmetric about the boundaries and about the
// cells' centres; of the two, the boundary is where there is more energy (a line, a change of colour).
double BoundaryOffset(const Template& pattern) {
  const int count = static_cast<int>(pattern.bins.size());
  const auto& t = pattern.bins;
  std::vector<double> asymmetry(count);
  for (int c = 0; c < count; ++c) {
    double sum = 0;
    for (int d = 1; d < count / 2; ++d) {
      const double diff = t[(c + d) % count] - t[((c - d) % count + count) % count];
      sum += diff * diff;
    }
    asymmetry[c] = sum;
  }
  const auto most_symmetric_near = [&](int centre, int reach) {
    int best = ((centre % count) + count) % count;
    for (int d = -reach; d <= reach; ++d) {
      const int c = ((centre + d) % count + count) % count;
      if (asymmetry[c] < asymmetry[best]) best = c;
    }
    return best;
  };
  const int first = most_symmetric_near(0, count / 2);
  const int second = most_symmetric_near(first + count / 2, std::max(1, count / 8));
  // The energy near each: a line's two edges lie either side of its middle, so take in a few pixels.
  const int reach =
      std::max(1, static_cast<int>(std::lround(std::max(1.5, 0.15 * pattern.pitch) * count / pattern.pitch)));
  const auto near = [&](int centre) {
    double sum = 0;
    for (int d = -reach; d <= reach; ++d)
      sum += t[((centre + d) % count + count) % count];
    return sum;
  };
  const int best = near(first) >= near(second) ? first : second;
  const double a = asymmetry[(best + count - 1) % count], b = asymmetry[best],
               c = asymmetry[(best + 1) % count];
  const double offset = PeakOffset(-a, -b, -c);
  return (best + 0.5 + offset) * pattern.pitch / count;
}

struct AxisFit {
  bool found = false;
  double pitch = 0;
  double phase = 0;  // position of line 0
  int first = 0;     // the gridded extent: lines first … last
  int last = 0;
  double match = 0;     // the periods' mean match over the extent
  double coverage = 0;  // share of the extent's periods that belong to the grid
  double contrast = 0;  // the template's (highest − lowest) / mean: how much structure a period has
  double matched_span = 0;  // from the first period matched to the last, pixels
};

// How alike the m parts of the fit's period are, −1 … 1: the profile over the fit's extent folded at its
// pitch, cut into m parts from a line on, and each part correlated with the first. When the fit's pitch
// is m cells (a thick line every m cells), the parts are cells and alike; when m does not divide it so, or
// the fit's pitch is a single cell, the parts cut cells apart and differ.
double Evenness(const std::vector<double>& profile, const AxisFit& fit, int m) {
  const double from = fit.phase + fit.first * fit.pitch, to = fit.phase + fit.last * fit.pitch;
  const Template folded = Fold(profile, fit.pitch, fit.phase, from, to);
  const double part = fit.pitch / m;
  const int samples = std::max(4, static_cast<int>(std::ceil(part * kBinsPerPixel)));
  std::vector<double> first(samples), other(samples);
  for (int s = 0; s < samples; ++s)
    first[s] = folded.At((s + 0.5) * part / samples);
  // At a pitch of whole pixels the fold takes every period at the same places on the pixels, and cells at
  // a fractional pitch are drawn on them each a little differently: a thin line falls on one pixel in one
  // cell and shares two in the next. Then each part is compared at its best shift within half a pixel.
  const bool on_pixels =
      std::abs(fit.pitch - std::round(fit.pitch)) * std::max(1, fit.last - fit.first) <= kOnPixelsDrift;
  const std::vector<double> shifts = on_pixels ? std::vector<double>{-0.5, -0.25, 0.0, 0.25, 0.5}
                                               : std::vector<double>{0.0};
  double evenness = 1;
  for (int j = 1; j < m; ++j) {
    double best = -1;
    for (const double shift : shifts) {
      for (int s = 0; s < samples; ++s)
        other[s] = folded.At((j + (s + 0.5) / samples) * part + shift);
      best = std::max(best, Correlation(first, other));
    }
    evenness = std::min(evenness, best);
  }
  return evenness;
}

// Whether the fit's period is m cells: the profile over its extent folded at its pitch shows a line at each
// of the m parts' boundaries, a peak above the parts' middles either side of it, with the lines between the
// thick ones alike. A thick line every 5 or 10 cells makes that multiple of the pitch match best; with the
// symbols left out of the profile, the middles of the cells show no line.
bool SplitsIntoCells(const std::vector<double>& profile, const AxisFit& fit, int m) {
  const double from = fit.phase + fit.first * fit.pitch, to = fit.phase + fit.last * fit.pitch;
  const Template folded = Fold(profile, fit.pitch, fit.phase, from, to);
  const double part = fit.pitch / m;
  const double reach = std::max(0.75, 0.1 * part);
  std::vector<double> sorted = folded.bins;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 4, sorted.end());
  const double base = sorted[sorted.size() / 4];
  const auto peak_at = [&](double at) {
    double peak = folded.At(at);
    for (double d = -reach; d <= reach; d += 0.25)
      peak = std::max(peak, folded.At(at + d));
    return peak;
  };
  std::vector<double> heights, prominences;
  for (int j = 1; j < m; ++j) {
    const double peak = peak_at(j * part);
    const double middles = std::max(folded.At((j - 0.5) * part), folded.At((j + 0.5) * part));
    heights.push_back(peak - base);
    prominences.push_back(peak - middles);
  }
  std::vector<double> middle_heights = heights;
  std::nth_element(middle_heights.begin(), middle_heights.begin() + middle_heights.size() / 2,
                   middle_heights.end());
  const double typical = middle_heights[middle_heights.size() / 2];
  if (typical <= kMinThinLine * (peak_at(0) - base)) return false;
  if (*std::min_element(heights.begin(), heights.end()) < kMinSplitProminence * typical) return false;
  return std::all_of(prominences.begin(), prominences.end(),
                     [&](double p) { return p >= kMinSplitRise * typical; });
}

// The lines of the grid phase + k · pitch, as the run of them that stands out of the profile all along:
// each line's highest value within reach of it above the level of the cells either side of it (their
// medians: a symbol's strokes do not raise it much), against the typical line's (the median over lines
// `first` … `last`, found by matching periods). Beyond the chart's outer lines a margin, the gap before a
// title or a legend has no line there, or a faint one, so the run ends there; inside it, every boundary
// shows a line or a change of colour somewhere along it. The run grows from the strongest line near the
// middle of `first` … `last`; its outer lines may lie on the image's edges, where the profile cannot show
// them.
std::pair<int, int> LineRun(const std::vector<double>& profile, double pitch, double phase, int first,
                            int last) {
  const int n = static_cast<int>(profile.size());
  const double size = n + 1;  // the image's size along the axis
  const double reach = std::max(1.0, 0.12 * pitch);
  const int k_from = static_cast<int>(std::ceil((-1.5 - phase) / pitch));
  const int k_to = static_cast<int>(std::floor((size + 1.5 - phase) / pitch));
  if (k_from > first || k_to < last) return {first, last};
  // The median of the profile over the cell after line k (its inside, away from the lines).
  const auto cell_level = [&](int k) {
    const double from = phase + k * pitch + reach + 1, to = phase + (k + 1) * pitch - reach - 1;
    std::vector<double> values;
    for (int i = std::max(0, static_cast<int>(std::ceil(from)) - 1);
         i < n && i <= static_cast<int>(std::floor(to)) - 1; ++i)
      values.push_back(profile[i]);
    if (values.empty()) return 0.0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
  };
  // The level of blank paper: the profile's low end, the sum of the noise alone.
  std::vector<double> sorted = profile;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() * kPaperQuantile, sorted.end());
  const double paper = sorted[static_cast<std::size_t>(sorted.size() * kPaperQuantile)];
  std::vector<double> cells(k_to - k_from + 2);
  for (int k = k_from - 1; k <= k_to; ++k)
    cells[k - k_from + 1] = cell_level(k);
  std::vector<double> peaks(k_to - k_from + 1, -1.0);  // −1: the line lies on the image's edge
  for (int k = k_from; k <= k_to; ++k) {
    const double at = phase + k * pitch;
    if (std::abs(at) <= 1.5 || std::abs(at - size) <= 1.5) continue;
    double peak = 0;
    for (int i = std::max(0, static_cast<int>(std::ceil(at - reach)) - 1);
         i < n && i <= static_cast<int>(std::floor(at + reach)) - 1; ++i)
      peak = std::max(peak, profile[i]);
    const double level = 0.5 * (cells[k - k_from] + cells[k - k_from + 1]);
    peaks[k - k_from] = std::max(0.0, peak - std::max(paper, kCellLevelShare * level));
  }
  std::vector<double> inside;
  for (int k = first; k <= last; ++k)
    if (peaks[k - k_from] >= 0) inside.push_back(peaks[k - k_from]);
  if (inside.empty()) return {first, last};
  std::nth_element(inside.begin(), inside.begin() + inside.size() / 2, inside.end());
  const double threshold = kMinLineShare * inside[inside.size() / 2];
  if (threshold <= 0) return {first, last};
  const auto strong = [&](int k) { return peaks[k - k_from] >= threshold; };
  const int centre = (first + last) / 2;
  int middle = centre;
  for (int d = 0; d <= (last - first) / 2 + 1; ++d) {
    if (centre - d >= first && strong(centre - d)) {
      middle = centre - d;
      break;
    }
    if (centre + d <= last && strong(centre + d)) {
      middle = centre + d;
      break;
    }
  }
  if (!strong(middle)) return {first, last};
  int from = middle, to = middle;
  while (from > k_from && strong(from - 1))
    --from;
  while (to < k_to && strong(to + 1))
    ++to;
  // The chart's outer line stands out of the cells inside it too; a line beyond it, in the margin, stands
  // out of blank paper only (JPEG's ringing or a blur's spread of the strong outer line), not of the
  // margin's cell between it and the outer line.
  const auto outer = [&](int k, int inner_cell, int outer_cell) {
    return peaks[k - k_from] < 0 || cells[outer_cell - k_from + 1] > paper + threshold ||
           peaks[k - k_from] + paper >= cells[inner_cell - k_from + 1] + 0.5 * threshold;
  };
  while (to - from > kMinCells && !outer(from, from, from - 1))
    ++from;
  while (to - from > kMinCells && !outer(to, to - 1, to))
    --to;
  if (from > k_from && peaks[from - 1 - k_from] < 0 && std::abs(phase + (from - 1) * pitch) <= 1.5) --from;
  if (to < k_to && peaks[to + 1 - k_from] < 0 && std::abs(phase + (to + 1) * pitch - size) <= 1.5) ++to;
  return {from, to};
}

// Pitch, phase and extent from a starting pitch and origin: the periods are matched and fitted over a
// widening part of the run, so that a start a little off in pitch does not lose the periods far away.
AxisFit FollowPeriods(const std::vector<double>& profile, double pitch, double origin,
                      bool known_pitch = false) {
  AxisFit axis;
  const double paper = PaperLevel(profile);
  double from = 1, to = static_cast<double>(profile.size());
  int centre_k = 0;
  bool have_centre = false;
  for (int round = 0; round < 6; ++round) {
    const Template pattern = Fold(profile, pitch, origin, from, to);
    std::vector<Tooth> teeth = MeasureTeeth(profile, pattern);
    auto [first, last] = PeriodRun(teeth, paper, known_pitch);
    if (last - first < kMinCells) return axis;
    if (!have_centre) centre_k = teeth[(first + last) / 2].k, have_centre = true;
    from = teeth[first].expected - pitch / 2;
    to = teeth[last].expected + pitch / 2;
    // Rounds 0 … 2 fit within ±8, ±32, ±128 periods of the run's centre, then all of it.
    if (round < 3) {
      const int reach = 8 << (2 * round);
      while (first < last && teeth[first].k < centre_k - reach)
        ++first;
      while (last > first && teeth[last].k > centre_k + reach)
        --last;
    }
    const LineFit fit = FitPeriods(teeth, first, last);
    if (!fit.ok || std::abs(fit.pitch / pitch - 1) > 0.03) return axis;
    pitch = fit.pitch;
    origin = fit.origin;
  }
  // Count from the cell boundaries.
  origin += BoundaryOffset(Fold(profile, pitch, origin, from, to));
  const Template pattern = Fold(profile, pitch, origin, from, to);
  std::vector<Tooth> teeth = MeasureTeeth(profile, pattern);
  auto [first, last] = PeriodRun(teeth, paper, known_pitch);
  if (first > last) return axis;
  // A chart that fills the image to its edge has its outer boundary on the edge.
  const double size = static_cast<double>(profile.size() + 1);
  // The match and coverage are those of the periods matched: one on the edge cannot be.
  double match = 0;
  int on = 0;
  for (int i = first; i <= last; ++i) {
    match += teeth[i].match;
    on += teeth[i].on;
  }
  const int matched = last - first + 1;
  if (first > 0 && std::abs(teeth[first - 1].expected) <= 1.5) --first;
  if (last + 1 < static_cast<int>(teeth.size()) && std::abs(teeth[last + 1].expected - size) <= 1.5) ++last;
  const auto [lowest, highest] = std::minmax_element(pattern.bins.begin(), pattern.bins.end());
  double mean = 0;
  for (double v : pattern.bins)
    mean += v;
  mean /= static_cast<double>(pattern.bins.size());
  axis.pitch = pitch;
  axis.phase = origin;
  std::tie(axis.first, axis.last) = LineRun(profile, pitch, origin, teeth[first].k, teeth[last].k);
  axis.match = match / matched;
  axis.coverage = static_cast<double>(on) / matched;
  axis.matched_span = (teeth[last].k - teeth[first].k) * pitch;
  axis.contrast = mean > 0 ? (*highest - *lowest) / mean : 0.0;
  axis.found = axis.last - axis.first >= kMinCells;
  return axis;
}

double RefineByLines(const std::vector<double>& profile, AxisFit& fit, int* agreeing = nullptr,
                     bool peaks_only = false, double* scatter = nullptr);

// Whether the lines of `fit` lie where it puts them: the share kMinLineAgreement of them at least
// (RefineByLines, on a copy: the fit is left as it is).
bool LinesOnFit(const std::vector<double>& profile, AxisFit fit) {
  return RefineByLines(profile, fit) >= kMinLineAgreement;
}

// Whether the lines of `fine` that lie on `coarse`'s (every m-th) typically stand out of the profile
// clearly more than the others: the median line of each kind, so that a thick line every 5 or 10 cells
// does not make every m-th line of the cells' own grid look stronger.
double MeanLinePeak(const std::vector<double>& profile, double pitch, double phase, int first, int last);

bool StrongerEvery(const std::vector<double>& profile, const AxisFit& fine, const AxisFit& coarse, int m) {
  const int residue = ((static_cast<int>(std::lround((coarse.phase - fine.phase) / fine.pitch)) % m) + m) % m;
  const double base = PaperLevel(profile);
  std::vector<double> on, off;
  for (int k = fine.first; k <= fine.last; ++k) {
    const double at = fine.phase + k * fine.pitch;
    if (at < 2 || at > static_cast<double>(profile.size()) - 1) continue;
    const double peak = MeanLinePeak(profile, fine.pitch, fine.phase, k, k) - base;
    (((k % m) + m) % m == residue ? on : off).push_back(peak);
  }
  if (on.size() < static_cast<std::size_t>(kMinLinesPerClass) ||
      off.size() < static_cast<std::size_t>(kMinLinesPerClass))
    return false;
  const auto median = [](std::vector<double>& values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
  };
  return median(on) >= kStrongerLine * median(off);
}
bool OnJpegBlocks(const AxisFit& fit);
bool AlongJpegBlocks(const AxisFit& fit);
AxisFit FinestCells(const std::vector<double>& profile, const AxisFit& fit);

// The grid the spectral candidates lead to. A thick line every few cells makes a multiple of the pitch
// stand out in the spectrum, symbols a fraction of it, so each candidate is tried with its fractions and
// small multiples. Of the grids that match all along a good part of the image, the best matching one
// wins, or the finest fraction of it whose parts are alike, cells: a multiple of the pitch matches as
// well or better (its template holds the thick line and the thin ones in their places).
AxisFit FitAxis(const std::vector<double>& profile) {
  if (profile.size() < static_cast<std::size_t>(kMinCells * kMinPitch)) return {};
  std::vector<double> pitches;
  for (const double candidate : CoarsePitches(profile)) {
    for (const double factor : {1.0, 2.0, 3.0})
      for (int m = 1; candidate * factor / m >= kMinPitch; ++m)
        if (candidate * factor / m <= kMaxPitch) pitches.push_back(candidate * factor / m);
  }
  std::vector<AxisFit> fits;
  for (std::size_t i = 0; i < pitches.size(); ++i) {
    const double pitch = pitches[i];
    if (std::any_of(pitches.begin(), pitches.begin() + i,
                    [&](double p) { return std::abs(p / pitch - 1) < 0.01; }))
      continue;
    const AxisFit fit = FollowPeriods(profile, pitch, FoldedPhase(profile, pitch));
    if (fit.found && fit.coverage >= 0.85) fits.push_back(fit);
  }
  if (fits.empty()) return {};
  std::vector<const AxisFit*> eligible;
  for (const AxisFit& fit : fits)
    if (fit.match >= kMinMeanMatch) eligible.push_back(&fit);
  // The 8-pixel blocks of a JPEG (16 for its halved colour) make a faint grid of their own that often
  // matches best; it gives way to a grid of much structure elsewhere, before the widest span is taken (the
  // blocks run over the whole image).
  // (Here the pitch is not yet refined, nor the phase put on the lines: the block's pitch is enough.)
  const auto block_pitch = [](const AxisFit* fit) {
    return std::abs(fit->pitch / 8 - 1) < 0.01 || std::abs(fit->pitch / 16 - 1) < 0.01;
  };
  const auto faint_blocks = [&](const AxisFit* fit) {
    return block_pitch(fit) && fit->contrast < kMinContrastOnJpegBlocks;
  };
  if (std::any_of(eligible.begin(), eligible.end(), [&](const AxisFit* fit) {
        return !block_pitch(fit) && fit->contrast >= kMinContrastOnJpegBlocks;
      }))
    std::erase_if(eligible, faint_blocks);
  // Of the rest, those that span half as much as the widest. A fit spans its run of lines; but when that
  // reaches more than kMaxRunBeyondPeriods times as far as the periods it matched (and a pitch beyond either
  // end), only those: a legend's evenly spaced entries match at their own pitch over a short run, and the
  // chart's cells beside them stand out as lines at any pitch.
  const auto span = [](const AxisFit* fit) {
    const double lines = (fit->last - fit->first) * fit->pitch, periods = fit->matched_span + 2 * fit->pitch;
    return lines > kMaxRunBeyondPeriods * periods ? periods : lines;
  };
  double widest = 0;
  for (const AxisFit* fit : eligible)
    widest = std::max(widest, span(fit));
  std::erase_if(eligible, [&](const AxisFit* fit) { return span(fit) < 0.5 * widest; });
  if (eligible.empty()) return {};
  const AxisFit* best =
      *std::max_element(eligible.begin(), eligible.end(),
                        [](const AxisFit* a, const AxisFit* b) { return a->match < b->match; });
  // A symbol's strokes through the cells' middles can make a fraction of the pitch match a little better
  // than the cells': its template is the cells' boundary and middle averaged. A multiple of the best fit's
  // pitch that matches nearly as well and whose parts differ (a line and a middle) is the cells'.
  {
    const AxisFit* coarser = nullptr;
    for (const AxisFit* fit : eligible) {
      const double m = std::round(fit->pitch / best->pitch);
      if (m < 2 || m > kMaxCoarsening || std::abs(fit->pitch / (m * best->pitch) - 1) > 0.01 ||
          fit->match < best->match - kCoarserMatchLoss)
        continue;
      if (Evenness(profile, *fit, static_cast<int>(m)) >= kMinEvenness ||
          !StrongerEvery(profile, *best, *fit, static_cast<int>(m)))
        continue;
      if (!coarser || fit->pitch < coarser->pitch) coarser = fit;
    }
    if (coarser) best = coarser;
  }
  const AxisFit chosen = FinestCells(profile, *best);
  if (LinesOnFit(profile, chosen)) return chosen;
  // The best matching grid's lines do not lie where its fit puts them. The span of each fit's lines that
  // stand out and lie where its fit puts them: at a fraction of the pitch the lines between the true ones
  // show nothing, and a multiple spans no more than the pitch. The finest pitch whose lines span nearly
  // as much as any fit's is the cells'. Only fits with much structure are taken so, and none along the
  // 8-pixel blocks of JPEG compression, which show lines all over the image.
  std::vector<double> agreed_span(eligible.size(), 0.0);
  double widest_agreed = 0;
  for (std::size_t i = 0; i < eligible.size(); ++i) {
    AxisFit refined = *eligible[i];
    int agreeing = 0;
    if (eligible[i]->contrast < kMinFallbackContrast || AlongJpegBlocks(*eligible[i]) ||
        RefineByLines(profile, refined, &agreeing) < kMinLineAgreement)
      continue;
    agreed_span[i] = agreeing * eligible[i]->pitch;
    widest_agreed = std::max(widest_agreed, agreed_span[i]);
  }
  // A multiple of the chosen fit's pitch whose parts are alike, or that splits into cells at its thin
  // lines, is the chosen fit's cells m at a time: on a chart without lines, whose symbols do not lie on a
  // straight fit, or one of small blurred cells whose thin lines scatter, a multiple's fewer lines may.
  const auto multiple_of_chosen = [&](const AxisFit& fit) {
    const double m = std::round(fit.pitch / chosen.pitch);
    if (m < 2 || std::abs(fit.pitch / (m * chosen.pitch) - 1) > 0.01) return false;
    return Evenness(profile, fit, static_cast<int>(m)) >= kMinEvenness ||
           ((m == 5 || m == 10) && SplitsIntoCells(profile, fit, static_cast<int>(m)));
  };
  std::vector<const AxisFit*> agreed;
  for (std::size_t i = 0; i < eligible.size(); ++i)
    if (widest_agreed > 0 && agreed_span[i] >= kAgreedSpanShare * widest_agreed &&
        eligible[i]->match >= chosen.match - kAgreedMatchLoss && !multiple_of_chosen(*eligible[i]))
      agreed.push_back(eligible[i]);
  if (agreed.empty()) return chosen;
  const AxisFit& finest = **std::min_element(
      agreed.begin(), agreed.end(), [](const AxisFit* a, const AxisFit* b) { return a->pitch < b->pitch; });
  return finest;
}

// The finest split of a fit's period into cells, or the fit itself.
AxisFit FinestCells(const std::vector<double>& profile, const AxisFit& fit) {
  const AxisFit* best = &fit;
  // A thick line every 5 or 10 cells, or symbols repeating every few cells, can make a multiple of the
  // pitch match best. The finest split of its period into cells wins.
  // Charts draw their thick lines every 5 or 10 cells: a period of either as many cells that shows a line
  // at each cell's boundary is one of them.
  for (const int m : {10, 5}) {
    if (best->pitch / m < kMinPitch || !SplitsIntoCells(profile, *best, m)) continue;
    const AxisFit finer = FollowPeriods(profile, best->pitch / m, best->phase);
    AxisFit refined = finer;
    const double agreement = finer.found ? RefineByLines(profile, refined) : 0.0;
    // Its lines must lie where the finer fit puts them: a symbol's strokes repeat in every cell, at
    // fractions of it, but do not make lines of one straight fit.
    if (finer.found && finer.match >= kMinMeanMatch && agreement >= kMinSplitAgreement) return finer;
  }
  for (int m = static_cast<int>(best->pitch / kMinPitch); m >= 2; --m) {
    if (Evenness(profile, *best, m) < kMinEvenness) continue;
    const AxisFit finer = FollowPeriods(profile, best->pitch / m, best->phase);
    if (finer.found && finer.match >= kMinMeanMatch) return finer;
  }
  return *best;
}

// A line's place found in a profile: line k of a fit at `at`, standing `height` out of the profile there.
struct LinePlace {
  int k;
  double at;
  double height;
};

// The least height of a line that stands out: kMinLineHeight of the upper quartile's. `lines` not empty.
double MinLineHeight(const std::vector<LinePlace>& lines) {
  std::vector<double> heights;
  for (const LinePlace& line : lines)
    heights.push_back(line.height);
  std::nth_element(heights.begin(), heights.begin() + 3 * heights.size() / 4, heights.end());
  return kMinLineHeight * heights[3 * heights.size() / 4];
}

// The straight line through the lines' places against their index, by least squares (each line counting by
// its height when `weighted`), made three times: first over the lines within `reach` of the fit, then over
// those within a twentieth of the pitch and half a pixel of the fit before (a legend's edge, a blemish is
// left out). Sets the fit's pitch and phase; false, leaving them, when fewer than kMinCells lines are left
// or the pitch would move by more than 1 %.
bool FitLinePlaces(const std::vector<LinePlace>& lines, AxisFit& fit, double reach, bool weighted,
                   double* scatter = nullptr) {
  // The chart's outer lines have paper on one side and the cells on the other: their two edges differ,
  // and their centroids lean outwards, which would stretch the pitch. They are left out of the fit when
  // enough lines lie between them.
  const bool skip_outer = fit.last - fit.first >= kMinLinesWithoutOuter;
  double pitch = fit.pitch, phase = fit.phase;
  for (int round = 0; round < 3; ++round) {
    double s = 0, sk = 0, sx = 0, skk = 0, skx = 0;
    int used = 0;
    const double tolerance = round == 0 ? reach : std::max(0.5, 0.05 * pitch);
    for (const LinePlace& line : lines) {
      if (std::abs(line.at - (phase + line.k * pitch)) > tolerance) continue;
      if (skip_outer && (line.k == fit.first || line.k == fit.last)) continue;
      const double k = line.k, w = weighted ? line.height : 1.0;
      ++used;
      s += w, sk += w * k, sx += w * line.at, skk += w * k * k, skx += w * k * line.at;
    }
    const double determinant = s * skk - sk * sk;
    if (used < kMinCells || determinant <= 1e-9 * s * s) return false;
    const double new_pitch = (s * skx - sk * sx) / determinant;
    if (std::abs(new_pitch / fit.pitch - 1) > 0.01) return false;
    pitch = new_pitch;
    phase = (sx - pitch * sk) / s;
  }
  if (scatter) {
    // The lines' root mean square distance from the fit, over those of the last round.
    double s = 0, squares = 0;
    const double tolerance = std::max(0.5, 0.05 * pitch);
    for (const LinePlace& line : lines) {
      const double off = line.at - (phase + line.k * pitch);
      if (std::abs(off) > tolerance || (skip_outer && (line.k == fit.first || line.k == fit.last))) continue;
      const double w = weighted ? line.height : 1.0;
      s += w, squares += w * off * off;
    }
    *scatter = s > 0 ? std::sqrt(squares / s) : std::numeric_limits<double>::infinity();
  }
  fit.pitch = pitch;
  fit.phase = phase;
  return true;
}

// Pitch and phase refined from the lines themselves: each line's position is the centroid of the profile
// around it above the lowest value there (a line's two edges lie symmetric about its middle, and the edge
// between two colours, shared by the pixels either side in the ratio of their cover, is centred on the
// boundary), and the straight line through the positions against their index, by least squares over
// every line of the extent, gives pitch and phase. Lines whose position lies far from the fit (a legend's
// edge, a blemish) are left out and the fit made again. Returns the share of the lines that stand out and
// lie on the fit (0 when no fit was made); `agreeing` takes their count. With `peaks_only` each centroid
// is taken over the line's peak alone (see kPeakShare) rather than the whole window, and each line counts
// in the fit by its height: a boundary where many cells change colour is placed more surely than one
// where a few do, beside a symbol's strokes.
double RefineByLines(const std::vector<double>& profile, AxisFit& fit, int* agreeing, bool peaks_only,
                     double* scatter) {
  const int n = static_cast<int>(profile.size());
  const double size = n + 1;
  const double reach = std::clamp(0.25 * fit.pitch, 1.5, 5.0);
  std::vector<LinePlace> lines;
  for (int k = fit.first; k <= fit.last; ++k) {
    const double expected = fit.phase + k * fit.pitch;
    if (expected - reach < 1 || expected + reach > size - 1) continue;
    // With `peaks_only` the values at the window's ends count by the share of their pixel within reach,
    // so that the window is symmetric about the expected place: whole values only, a line whose spread
    // reaches past the window leans by up to half a pixel towards the end that holds one more of them.
    const double end_reach = peaks_only ? reach + 0.5 : reach;
    const int from = std::max(0, static_cast<int>(std::ceil(expected - end_reach)) - 1);
    const int to = std::min(n - 1, static_cast<int>(std::floor(expected + end_reach)) - 1);
    const auto share_within = [&](int i) {
      return std::clamp(std::min(i + 1.5, expected + reach) - std::max(i + 0.5, expected - reach), 0.0, 1.0);
    };
    double lowest = profile[from], highest = profile[from];
    for (int i = from; i <= to; ++i) {
      lowest = std::min(lowest, profile[i]);
      highest = std::max(highest, profile[i]);
    }
    double weights = 0, moment = 0;
    if (peaks_only) {
      // The peak itself: the values at least kPeakShare of its height (both edges of a thick line) and
      // their neighbours (an edge's tail), so that a symbol's stroke or a neighbour's edge within reach
      // does not pull the centroid.
      const auto high = [&](int i) {
        return i >= from && i <= to && profile[i] - lowest >= kPeakShare * (highest - lowest);
      };
      // The high values joined to the highest one across gaps of at most kPeakGap values (a thick line's
      // two edges), and not a stroke further off.
      const int top = static_cast<int>(std::max_element(profile.begin() + from, profile.begin() + to + 1) -
                                       profile.begin());
      int peak_from = top, peak_to = top;
      for (int i = top - 1, gap = 0; i >= from && gap <= kPeakGap; --i)
        high(i) ? (peak_from = i, gap = 0) : ++gap;
      for (int i = top + 1, gap = 0; i <= to && gap <= kPeakGap; ++i)
        high(i) ? (peak_to = i, gap = 0) : ++gap;
      for (int i = std::max(from, peak_from - 1); i <= std::min(to, peak_to + 1); ++i) {
        if (!high(i) && !high(i - 1) && !high(i + 1)) continue;
        const double w = share_within(i) * (profile[i] - lowest);
        weights += w;
        moment += w * (i + 1);
      }
    } else {
      for (int i = from; i <= to; ++i) {
        const double w = profile[i] - lowest;
        weights += w;
        moment += w * (i + 1);
      }
    }
    if (weights > 0) lines.push_back({k, moment / weights, highest - lowest});
  }
  if (lines.empty()) return 0.0;
  // A line stands out when its height is a good share of the typical strong line's; elsewhere (a fraction
  // of the pitch puts lines in the cells' middles) the centroid of the flat profile lies anywhere, often
  // in the middle of the window, and says nothing.
  const double min_height = MinLineHeight(lines);
  const auto stands_out = [&](const LinePlace& line) { return line.height >= min_height; };
  if (!FitLinePlaces(lines, fit, reach, peaks_only, scatter)) return 0.0;
  const double pitch = fit.pitch, phase = fit.phase;
  const double tolerance = std::max(0.5, 0.05 * pitch);
  const auto on_fit = [&](const LinePlace& line) {
    return std::abs(line.at - (phase + line.k * pitch)) <= tolerance;
  };
  const auto agree = std::count_if(lines.begin(), lines.end(), on_fit);
  if (agreeing)
    *agreeing = static_cast<int>(std::count_if(
        lines.begin(), lines.end(), [&](const LinePlace& line) { return stands_out(line) && on_fit(line); }));
  return static_cast<double>(agree) / static_cast<double>(lines.size());
}

// How sure one axis is, 0 … 1.
double AxisConfidence(const AxisFit& fit) {
  return fit.coverage * fit.match * fit.contrast / (fit.contrast + kMinContrast);
}

// How much the colour changes across the lines phase + k · pitch, k = first … last, in levels: the mean
// of a third of a cell before each line against the mean of a third of a cell after it, over the channels
// over up to kChangeLines of the lines and over cells of the other axis' grid (`other`), up to
// kChangeCells of them, spread over its extent.
// Each side is summed over the whole middle of such a cell before the two are compared: a symbol is
// symmetric about its cell's middle (a slash has as much ink on either side of it, though not in each
// row), so across a cell's middle the colour does not change, and across its boundary it changes as the
// cells' colours do. `vertical` for the lines of the x axis.
double ChangeAcross(const Bitmap& image, bool vertical, double pitch, double phase, int first, int last,
                    const AxisFit& other) {
  const RowSource source(image);
  const int stride = source.Stride();
  const int w = image.Width(), h = image.Height();
  const int half = std::max(1, static_cast<int>(pitch / 3));
  const int across_size = vertical ? w : h, along_size = vertical ? h : w;
  const int cells = other.last - other.first;
  if (cells <= 0 || last < first) return 0.0;
  const int chosen = std::min(cells, kChangeCells);
  // The middle of each chosen cell of the other axis: [begin, end) along it.
  std::vector<std::pair<int, int>> middles;
  for (int c = 0; c < chosen; ++c) {
    const int j = other.first + static_cast<int>((c + 0.5) * cells / chosen);
    const double centre = other.phase + (j + 0.5) * other.pitch, reach = 0.4 * other.pitch;
    const int begin = std::max(0, static_cast<int>(std::lround(centre - reach)));
    const int end = std::min(along_size, static_cast<int>(std::lround(centre + reach)));
    if (end > begin) middles.emplace_back(begin, end);
  }
  // Up to kChangeLines of the lines, spread over them.
  const int step = (last - first) / kChangeLines + 1;
  last = first + (last - first) / step;
  // The line's pixels: the `half` pixels wholly before it and the `half` wholly after it, for the sampled
  // line k; a pixel the line crosses belongs to neither side (a cell's middle on a pixel's centre would put
  // that pixel, where a symbol's stroke often lies, on one side only).
  const auto before_start = [&](int k) {
    return static_cast<int>(std::floor(phase + (first + (k - first) * step) * pitch)) - half;
  };
  const auto after_start = [&](int k) {
    return static_cast<int>(std::ceil(phase + (first + (k - first) * step) * pitch));
  };
  const auto inside = [&](int k) { return before_start(k) >= 0 && after_start(k) + half <= across_size; };
  std::vector<std::uint8_t> scratch(static_cast<std::size_t>(w) * stride);
  const int lines = last - first + 1;
  // before − after, per line and channel, over one cell's middle.
  std::vector<long> difference(static_cast<std::size_t>(lines) * stride);
  double total = 0;
  double terms = 0;
  for (const auto& [begin, end] : middles) {
    std::fill(difference.begin(), difference.end(), 0L);
    if (vertical) {
      for (int y = begin; y < end; ++y) {
        const std::uint8_t* row = source.Row(y, scratch.data());
        for (int k = first; k <= last; ++k) {
          if (!inside(k)) continue;
          const int before = before_start(k), after = after_start(k);
          for (int c = 0; c < stride; ++c) {
            long sum = 0;
            for (int x = before; x < before + half; ++x)
              sum += row[x * stride + c];
            for (int x = after; x < after + half; ++x)
              sum -= row[x * stride + c];
            difference[static_cast<std::size_t>(k - first) * stride + c] += sum;
          }
        }
      }
    } else {
      for (int k = first; k <= last; ++k) {
        if (!inside(k)) continue;
        const int before = before_start(k), after = after_start(k);
        for (int y = before; y < after + half; ++y) {
          if (y >= before + half && y < after) continue;
          const std::uint8_t* row = source.Row(y, scratch.data());
          const long sign = y < before + half ? 1 : -1;
          for (int c = 0; c < stride; ++c) {
            long sum = 0;
            for (int x = begin; x < end; ++x)
              sum += row[static_cast<std::size_t>(x) * stride + c];
            difference[static_cast<std::size_t>(k - first) * stride + c] += sign * sum;
          }
        }
      }
    }
    for (int k = first; k <= last; ++k) {
      if (!inside(k)) continue;
      for (int c = 0; c < stride; ++c)
        total += std::abs(static_cast<double>(difference[static_cast<std::size_t>(k - first) * stride + c])) /
                 (static_cast<double>(end - begin) * half);
      terms += stride;
    }
  }
  return terms > 0 ? total / terms : 0.0;
}

// The mean over lines phase + k · pitch, k = first … last, of value(first, last index) of the profile's
// window within `reach` of each line (lines whose window leaves the profile left out).
template <typename Value>
double MeanOverLineWindows(const std::vector<double>& profile, double pitch, double phase, int first,
                           int last, double reach, Value value) {
  const int n = static_cast<int>(profile.size());
  double total = 0;
  int lines = 0;
  for (int k = first; k <= last; ++k) {
    const double at = phase + k * pitch;
    const int from = static_cast<int>(std::ceil(at - reach)) - 1,
              to = static_cast<int>(std::floor(at + reach)) - 1;
    if (from < 0 || to >= n || to < from) continue;
    total += value(from, to);
    ++lines;
  }
  return lines > 0 ? total / lines : 0.0;
}

// The mean over lines phase + k · pitch, k = first … last, of the quiet profile's highest value within
// reach of each.
double MeanLinePeak(const std::vector<double>& profile, double pitch, double phase, int first, int last) {
  return MeanOverLineWindows(
      profile, pitch, phase, first, last, std::max(1.0, 0.12 * pitch),
      [&](int from, int to) { return *std::max_element(profile.begin() + from, profile.begin() + to + 1); });
}

// The colour of blank paper, which uneven light shades from one side to the other: for each channel a
// plane through the image's border, fitted by least squares, once more without the points far from it
// (text or a chart reaching the border).
struct Paper {
  std::vector<double> a, bx, by;  // per channel: a + bx · x + by · y
  double support = 0;             // the share of the border near the plane on every channel
  double At(int c, double x, double y) const { return a[c] + bx[c] * x + by[c] * y; }
};

double InkShare(const Bitmap& image, bool vertical, double pitch, double phase, int first, int last,
                const AxisFit& other, const Paper& paper, int samples = kLineSamples);

// The mean over lines phase + k · pitch, k = first … last, of the profile's mean within `reach` of each.
double MeanLineLevel(const std::vector<double>& profile, double pitch, double phase, int first, int last,
                     double reach) {
  return MeanOverLineWindows(profile, pitch, phase, first, last, reach, [&](int from, int to) {
    double sum = 0;
    for (int i = from; i <= to; ++i)
      sum += profile[i];
    return sum / (to - from + 1);
  });
}

// Pitch and phase refined from the blank gaps between symbols, where a chart of symbols on paper has its
// boundaries: each gap's place is the centroid of how far the profile around it falls below its mean
// there (the two neighbouring symbols' edges lie symmetric about it), and the straight line through the
// places against their index, by least squares without the places far from it, gives pitch and phase.
void RefineByGaps(const std::vector<double>& profile, AxisFit& fit) {
  const int n = static_cast<int>(profile.size());
  const double reach = 0.3 * fit.pitch;
  std::vector<std::pair<int, double>> gaps;  // k, place
  for (int k = fit.first; k <= fit.last; ++k) {
    const double at = fit.phase + k * fit.pitch;
    const int from = static_cast<int>(std::ceil(at - reach)) - 1,
              to = static_cast<int>(std::floor(at + reach)) - 1;
    if (from < 0 || to >= n || to - from < 2) continue;
    double mean = 0;
    for (int i = from; i <= to; ++i)
      mean += profile[i];
    mean /= to - from + 1;
    double weights = 0, moment = 0;
    for (int i = from; i <= to; ++i) {
      const double w = std::max(0.0, mean - profile[i]);
      weights += w;
      moment += w * (i + 1);
    }
    if (weights > 0) gaps.emplace_back(k, moment / weights);
  }
  double pitch = fit.pitch, phase = fit.phase;
  for (int round = 0; round < 3; ++round) {
    const double tolerance = round == 0 ? reach : std::max(0.5, 0.05 * pitch);
    double s = 0, sk = 0, sx = 0, skk = 0, skx = 0;
    for (const auto& [k, at] : gaps) {
      if (std::abs(at - (phase + k * pitch)) > tolerance) continue;
      s += 1, sk += k, sx += at, skk += static_cast<double>(k) * k, skx += k * at;
    }
    const double determinant = s * skk - sk * sk;
    if (s < kMinCells || determinant <= 1e-9 * s * s) return;
    const double new_pitch = (s * skx - sk * sx) / determinant;
    if (std::abs(new_pitch / fit.pitch - 1) > 0.01) return;
    pitch = new_pitch;
    phase = (sx - pitch * sk) / s;
  }
  fit.pitch = pitch;
  fit.phase = phase;
}

// The profiles cannot always tell a cell's boundary from its middle; the image can: across a boundary the
// colour changes from cell to cell, across a middle it does not, the two halves of a cell and of its
// symbol being alike. Moves the fit's lines by half a cell when the middles turn out to be the boundaries.
// `quiet` is the axis' quiet profile over the other axis' extent. True when the boundaries were placed in
// the blank between symbols on paper, where the colour does not change.
bool CheckBoundaries(const Bitmap& image, bool vertical, AxisFit& fit, const AxisFit& other,
                     const std::vector<double>& quiet, const std::vector<double>& full, const Paper& paper) {
  // Symbols on paper, without lines or fills: nothing marks the boundaries but the blank between the
  // symbols, where the profile of all rows falls towards the paper's level; both profiles peak in the
  // cells' middles. The lines of the fit lie there when the other place is paper nearly all along (no
  // fill, no line) and they are no drawn lines themselves (ink only where a symbol crosses them).
  // The other place is taken where the blank lies between the symbols before it is judged: the fit of the
  // middles may lean by a few pixels over many cells (symbols drawn drifting, a third of a cell off at the
  // chart's ends), and lines half a cell off it then cross the symbols there.
  {
    const double level = PaperLevel(full);
    const double full_here = MeanLineLevel(full, fit.pitch, fit.phase, fit.first, fit.last, 1.0) - level;
    AxisFit there = fit;
    there.phase -= fit.pitch / 2, there.last += 1;
    RefineByGaps(full, there);
    const double full_there =
        MeanLineLevel(full, there.pitch, there.phase, there.first, there.last, 1.0) - level;
    if (paper.support >= kMinPaperSupport && full_there < kBlankBoundary * full_here &&
        InkShare(image, vertical, there.pitch, there.phase, there.first, there.last, other, paper) <
            kMaxBlankShare &&
        InkShare(image, vertical, fit.pitch, fit.phase, fit.first, fit.last, other, paper) < kMinDrawnShare) {
      fit = there;
      return true;
    }
  }
  // The quiet profile, which crosses no symbol, shows lines and boundaries between colours; when it
  // clearly peaks at one of the two places, that place has the lines. A symbol's stroke through the
  // cell's middle can make the colour change across it.
  const double peak_here = MeanLinePeak(quiet, fit.pitch, fit.phase, fit.first, fit.last);
  const double peak_there =
      MeanLinePeak(quiet, fit.pitch, fit.phase - fit.pitch / 2, fit.first, fit.last + 1);
  if (peak_here > kClearPeak * peak_there) return false;
  const bool move = peak_there > kClearPeak * peak_here || [&] {
    const double here = ChangeAcross(image, vertical, fit.pitch, fit.phase, fit.first, fit.last, other);
    const double there =
        ChangeAcross(image, vertical, fit.pitch, fit.phase - fit.pitch / 2, fit.first, fit.last + 1, other);
    return there > kBoundaryMargin * here && there > kMinChange;
  }();
  // The lines were found in the cells' middles: the run of periods covered every cell, one line short.
  // Their places are taken again from the boundaries' peaks.
  if (!move) return false;
  fit.phase -= fit.pitch / 2, fit.last += 1;
  AxisFit refined = fit;
  if (RefineByLines(quiet, refined, nullptr, true) > 0) fit = refined;
  return false;
}

// The profile of one axis (entry i: the change across the boundary between pixels i and i + 1, which lies at
// i + 1, summed over the channels) taken over the pixels beside the other axis' lines only: those whose
// centres lie within kChangeBand of its pitch of them, over up to kBesideLines of its lines. A symbol keeps
// to its cell's middle, so there a chart without lines shows the cells' boundaries as the colour changes
// across them and nothing else. The quiet rows and columns are chosen by how little they change, and in
// small cells some cross the symbols' edges, which lie symmetric about the cell's middle, not about its
// boundary: a line placed from them leans towards where the search began. `vertical` for the x axis.
std::vector<double> BesideLinesProfile(const Bitmap& image, bool vertical, const AxisFit& fit,
                                       const AxisFit& other, bool levels) {
  const RowSource source(image);
  const int stride = source.Stride();
  const int w = image.Width(), h = image.Height();
  const int across_size = vertical ? w : h, along_size = vertical ? h : w;
  // With `levels` an entry per pixel; those not measured (the y axis' far from its lines) are NaN.
  std::vector<double> profile(levels ? across_size : across_size - 1,
                              levels ? std::numeric_limits<double>::quiet_NaN() : 0.0);
  if (other.last < other.first) return profile;
  // The rows (columns) taken, along the axis.
  std::vector<std::uint8_t> taken(along_size, 0);
  const double reach = std::max(kMinBesideReach, kChangeBand * other.pitch);
  const int step = (other.last - other.first) / kBesideLines + 1;
  for (int k = other.first; k <= other.last; k += step) {
    const double at = other.phase + k * other.pitch;
    const int from = std::max(0, static_cast<int>(std::ceil(at - reach - 0.5)));
    const int to = std::min(along_size - 1, static_cast<int>(std::floor(at + reach - 0.5)));
    for (int i = from; i <= to; ++i)
      taken[i] = 1;
  }
  std::vector<std::uint8_t> scratch[2] = {std::vector<std::uint8_t>(static_cast<std::size_t>(w) * stride),
                                          std::vector<std::uint8_t>(static_cast<std::size_t>(w) * stride)};
  const std::size_t across_bytes = static_cast<std::size_t>(levels ? w : w - 1) * stride;
  if (vertical) {
    std::vector<std::uint32_t> sums(across_bytes, 0);
    for (int y = 0; y < h; ++y) {
      if (!taken[y]) continue;
      const std::uint8_t* row = source.Row(y, scratch[0].data());
      if (levels) {
        for (std::size_t i = 0; i < across_bytes; ++i)
          sums[i] += row[i];
      } else {
        for (std::size_t i = 0; i < across_bytes; ++i)
          sums[i] += AbsDiff(row[i], row[i + stride]);
      }
    }
    for (std::size_t x = 0; x < profile.size(); ++x) {
      profile[x] = 0;
      for (int c = 0; c < stride; ++c)
        profile[x] += sums[x * stride + c];
    }
  } else {
    std::vector<std::size_t> bytes;  // the bytes of the columns taken
    for (int x = 0; x < w; ++x)
      for (int c = 0; taken[x] && c < stride; ++c)
        bytes.push_back(static_cast<std::size_t>(x) * stride + c);
    // The columns are scattered over each row, and reading them is slow: only the boundaries within a
    // quarter of a cell and two pixels (as far as RefineByLines looks) of up to kBesideOwnLines of this
    // axis' lines are measured. The others show nothing and are left out of the lines' fit.
    // The levels are measured as far again, for the levels either side of a line (LineLevelCentre).
    const double window = (levels ? 0.5 : 0.25) * fit.pitch + 2;
    const int fit_step = (fit.last - fit.first) / kBesideOwnLines + 1;
    for (int k = fit.first; k <= fit.last; k += fit_step) {
      const double at = fit.phase + k * fit.pitch;
      const int from = std::max(0, static_cast<int>(std::ceil(at - window)) - 1);
      const int to =
          std::min(static_cast<int>(profile.size()) - 1, static_cast<int>(std::floor(at + window)) - 1);
      for (int y = from; y <= to; ++y) {
        const std::uint8_t* row = source.Row(y, scratch[0].data());
        std::uint32_t sum = 0;
        if (levels) {
          for (const std::size_t i : bytes)
            sum += row[i];
        } else {
          const std::uint8_t* next = source.Row(y + 1, scratch[1].data());
          for (const std::size_t i : bytes)
            sum += AbsDiff(row[i], next[i]);
        }
        profile[y] = sum;
      }
    }
  }
  return profile;
}

// The place of a drawn line from where it is darkest (or lightest, on dark cells) rather than from where the
// brightness changes: `levels` holds each pixel's level (pixel i spans i … i + 1). The line's extreme
// pixel is the one departing most from the straight line between the window's ends, and its core the
// pixels beside it departing half as much; the place is the centroid of the levels beyond the nearer of
// the levels either side of the core, over a window symmetric about the extreme pixel. A line's coverage
// of a pixel is linear in its level, so the centroid of a line narrower than a pixel lies where it was
// drawn; the centroid of the change across each boundary puts such a line on the pixel's centre whatever
// part of it the line covers. False when no line is drawn there: the levels do not stand out of both
// sides by more than the sides differ (a boundary between two colours), or some were not measured.
bool LineLevelCentre(const std::vector<double>& levels, double expected, double reach, LinePlace& line) {
  const int n = static_cast<int>(levels.size());
  const int from = static_cast<int>(std::ceil(expected - reach - 0.5));
  const int to = static_cast<int>(std::floor(expected + reach - 0.5));
  if (from < 0 || to >= n || to - from < 2) return false;
  for (int i = from; i <= to; ++i)
    if (std::isnan(levels[i])) return false;
  // The extreme pixel against the straight line between the window's ends: darker or lighter.
  const auto departure = [&](int i, int left, int right) {
    const double t = static_cast<double>(i - left) / (right - left);
    return levels[left] + t * (levels[right] - levels[left]) - levels[i];
  };
  int top = from + 1;
  for (int i = from + 1; i < to; ++i)
    if (std::abs(departure(i, from, to)) > std::abs(departure(top, from, to))) top = i;
  const double sign = departure(top, from, to) >= 0 ? 1.0 : -1.0;
  // The core: the pixels beside the extreme one that depart by half as much at least (a thick line's
  // width); the window takes in one pixel more either side, equally many on both.
  const double half = 0.5 * sign * departure(top, from, to);
  int core = 0;
  while (top - core - 1 > from && top + core + 1 < to &&
         (sign * departure(top - core - 1, from, to) >= half ||
          sign * departure(top + core + 1, from, to) >= half))
    ++core;
  const int left = top - core - 2, right = top + core + 2;
  if (left < 0 || right >= n || std::isnan(levels[left]) || std::isnan(levels[right])) return false;
  // The departure from the nearer of the two sides' levels only: the cells' colours either side, which
  // differ, change within the window from one to the other, and a straight line between them leaves a
  // step that pulls the centroid towards the side it is darker on.
  const double base =
      sign > 0 ? std::min(levels[left], levels[right]) : std::max(levels[left], levels[right]);
  double weights = 0, moment = 0, height = 0;
  for (int i = left + 1; i < right; ++i) {
    const double d = std::max(0.0, sign * (base - levels[i]));
    weights += d;
    moment += d * (i + 0.5);
    height = std::max(height, d);
  }
  if (weights <= 0 || height <= std::abs(levels[right] - levels[left])) return false;
  line.at = moment / weights;
  line.height = height;
  return std::abs(line.at - expected) <= reach;
}

// The lines of `fit` that stand out of the levels beside them, darker or lighter, each placed where it does
// (LineLevelCentre), beside the other axis' lines (BesideLinesProfile); and how many lines were looked at.
int DarkLines(const Bitmap& image, bool vertical, const AxisFit& fit, const AxisFit& other,
              std::vector<LinePlace>& lines) {
  const std::vector<double> levels = BesideLinesProfile(image, vertical, fit, other, true);
  const double reach = std::clamp(0.25 * fit.pitch, 1.5, 5.0);
  int measured = 0;
  for (int k = fit.first; k <= fit.last; ++k) {
    const double expected = fit.phase + k * fit.pitch;
    const int pixel = static_cast<int>(std::floor(expected));
    if (pixel < 0 || pixel >= static_cast<int>(levels.size()) || std::isnan(levels[pixel])) continue;
    ++measured;
    LinePlace line{k, 0, 0};
    if (LineLevelCentre(levels, expected, reach, line)) lines.push_back(line);
  }
  return measured;
}

// Pitch and phase from the drawn lines' darkest places (DarkLines), each line counting by its height. Left
// as they are unless the share kMinLineAgreement of the lines at least shows a drawn line: a chart without
// lines is placed from its colours' boundaries.
bool RefineByLevels(const Bitmap& image, bool vertical, AxisFit& fit, const AxisFit& other, double& scatter) {
  const double reach = std::clamp(0.25 * fit.pitch, 1.5, 5.0);
  std::vector<LinePlace> lines;
  const int measured = DarkLines(image, vertical, fit, other, lines);
  if (measured == 0 || lines.size() < kMinDarkLines * measured) return false;
  // Faint lines are left out: where the cells either side are about as dark as the line, what stands out
  // most in the window may be a symbol's stroke.
  const double min_height = MinLineHeight(lines);
  std::erase_if(lines, [&](const LinePlace& line) { return line.height < min_height; });
  return FitLinePlaces(lines, fit, reach, true, &scatter);
}

// The lines' places last of all, from the pixels beside the other axis' lines, now that those lie on the
// cells' boundaries: from the change across them (BesideLinesProfile), or from where drawn lines are
// darkest (RefineByLevels), whichever places them closer to a straight fit. Where the cells beside a
// line are about as dark as it, summing their levels over the other axis cancels much of the line, and
// its place scatters; a thin line's edges lean towards the centre of the pixel it crosses.
AxisFit PlaceLines(const Bitmap& image, bool vertical, const AxisFit& fit, const AxisFit& other) {
  AxisFit by_change = fit, by_levels = fit;
  double change_scatter = 0, levels_scatter = 0;
  const bool changes = RefineByLines(BesideLinesProfile(image, vertical, fit, other, false), by_change,
                                     nullptr, true, &change_scatter) > 0;
  const bool levels = RefineByLevels(image, vertical, by_levels, other, levels_scatter);
  if (levels && (!changes || levels_scatter < change_scatter)) return by_levels;
  return changes ? by_change : fit;
}

// How much the colour changes across each of the lines phase + k · pitch, k = first … last, in levels:
// the mean colour of the period before the line against that of the period after it, over up to
// `cells_at_most` cells of the other axis' grid (every kChangeStep-th row or column of them), over the
// channels: over the bands along their lines, where a symbol does not reach, or in small cells, where
// there is no room for them, over their middles. Each side keeps `gap` pixels away from the lines at its
// ends, so that drawn lines add nothing.
std::vector<double> ChangePerLine(const Bitmap& image, bool vertical, double pitch, double phase, int first,
                                  int last, const AxisFit& other, double gap, int cells_at_most) {
  const RowSource source(image);
  const int stride = source.Stride();
  const int w = image.Width(), h = image.Height();
  const int across_size = vertical ? w : h, along_size = vertical ? h : w;
  const int lines = last - first + 1;
  std::vector<double> change(std::max(0, lines), 0.0);
  const int cells = other.last - other.first;
  if (cells <= 0 || lines <= 0) return change;
  const double width = pitch - 2 * gap;
  if (width < 1) return change;
  const int chosen = std::min(cells, cells_at_most);
  std::vector<std::pair<int, int>> middles;
  // In large cells, the bands along the cell's edges, between its lines and its symbol; in small ones
  // there is no room: the cell's middle.
  const double band = kChangeBand * other.pitch;
  for (int c = 0; c < chosen; ++c) {
    const int j = other.first + static_cast<int>((c + 0.5) * cells / chosen);
    const auto add = [&](double from, double to) {
      const int begin = std::max(0, static_cast<int>(std::lround(from)));
      const int end = std::min(along_size, static_cast<int>(std::lround(to)));
      if (end > begin) middles.emplace_back(begin, end);
    };
    const double start = other.phase + j * other.pitch;
    if (band - gap >= 1) {
      add(start + gap, start + band);
      add(start + other.pitch - band, start + other.pitch - gap);
    } else {
      add(start + 0.1 * other.pitch, start + 0.9 * other.pitch);
    }
  }
  // The strips of line k: pixels whose centres lie within [at − gap − width, at − gap) before it and
  // (at + gap, at + gap + width] after it.
  struct Strips {
    int before_from, before_to, after_from, after_to;  // [from, to)
    bool inside;
  };
  std::vector<Strips> strips(lines);
  for (int k = first; k <= last; ++k) {
    const double at = phase + k * pitch;
    Strips& s = strips[k - first];
    s.before_from = static_cast<int>(std::ceil(at - gap - width - 0.5));
    s.before_to = static_cast<int>(std::ceil(at - gap - 0.5));
    s.after_from = static_cast<int>(std::floor(at + gap - 0.5)) + 1;
    s.after_to = static_cast<int>(std::floor(at + gap + width - 0.5)) + 1;
    s.inside = s.before_from >= 0 && s.after_to <= across_size && s.before_to > s.before_from &&
               s.after_to > s.after_from;
  }
  // Sums of each side per stretch, line and channel; each row of the image is read once per line side.
  const std::size_t groups = middles.size();
  const auto slot = [&](std::size_t group, int line, int c) {
    return (group * static_cast<std::size_t>(lines) + static_cast<std::size_t>(line)) * stride + c;
  };
  std::vector<double> before(groups * static_cast<std::size_t>(lines) * stride, 0.0),
      after(before.size(), 0.0);
  std::vector<std::uint8_t> scratch(static_cast<std::size_t>(w) * stride);
  if (vertical) {
    for (std::size_t g = 0; g < groups; ++g) {
      for (int y = middles[g].first; y < middles[g].second; y += kChangeStep) {
        const std::uint8_t* row = source.Row(y, scratch.data());
        for (int i = 0; i < lines; ++i) {
          const Strips& s = strips[i];
          if (!s.inside) continue;
          for (int c = 0; c < stride; ++c) {
            double sum = 0;
            for (int x = s.before_from; x < s.before_to; ++x)
              sum += row[static_cast<std::size_t>(x) * stride + c];
            before[slot(g, i, c)] += sum;
            sum = 0;
            for (int x = s.after_from; x < s.after_to; ++x)
              sum += row[static_cast<std::size_t>(x) * stride + c];
            after[slot(g, i, c)] += sum;
          }
        }
      }
    }
  } else {
    for (int i = 0; i < lines; ++i) {
      const Strips& s = strips[i];
      if (!s.inside) continue;
      for (int y = s.before_from; y < s.after_to; ++y) {
        const bool is_before = y < s.before_to;
        if (!is_before && y < s.after_from) continue;
        const std::uint8_t* row = source.Row(y, scratch.data());
        std::vector<double>& sums = is_before ? before : after;
        for (std::size_t g = 0; g < groups; ++g)
          for (int x = middles[g].first; x < middles[g].second; x += kChangeStep)
            for (int c = 0; c < stride; ++c)
              sums[slot(g, i, c)] += row[static_cast<std::size_t>(x) * stride + c];
      }
    }
  }
  std::vector<int> terms(lines, 0);
  for (std::size_t g = 0; g < groups; ++g) {
    const double along = (middles[g].second - middles[g].first + kChangeStep - 1) / kChangeStep;
    for (int i = 0; i < lines; ++i) {
      const Strips& s = strips[i];
      if (!s.inside) continue;
      for (int c = 0; c < stride; ++c)
        change[i] += std::abs(before[slot(g, i, c)] / (along * (s.before_to - s.before_from)) -
                              after[slot(g, i, c)] / (along * (s.after_to - s.after_from)));
      terms[i] += stride;
    }
  }
  for (int i = 0; i < lines; ++i)
    change[i] = terms[i] > 0 ? change[i] / terms[i] : -1.0;  // −1: not measured
  return change;
}

// On a chart without lines the profiles show a cell's boundary where the colour changes, and a symbol's
// strokes within the cell as well: a fraction of the pitch can match as well as the cells' own. The image
// tells them apart: across a boundary the colour changes from cell to cell, while the parts of one cell
// either side of a line through it differ only by the symbol's strokes in each, far fewer pixels than a
// fill's. When the colour changes across the lines of one of m classes (k mod m) several times more than
// across any other, the cells are m times the pitch: the largest such m is taken, and the periods followed
// again at that pitch on `profile`. On a chart with lines every class is a boundary, or (without fills)
// none changes the colour.
void CoarsenByColour(const Bitmap& image, bool vertical, AxisFit& fit, const AxisFit& other,
                     const std::vector<double>& profile) {
  // Up to kCoarseningLines lines from the middle of the extent: as many of each class.
  int first = fit.first, last = fit.last;
  if (last - first + 1 > kCoarseningLines) {
    first = (fit.first + fit.last + 1) / 2 - kCoarseningLines / 2;
    last = first + kCoarseningLines - 1;
  }
  // The bands beside the other axis' lines keep clear of the symbols only when those lines are its cells'
  // boundaries; they may still lie in the cells' middles here (CheckBoundaries comes later), so the bands
  // half a cell further are looked at too.
  AxisFit shifted = other;
  shifted.phase += other.pitch / 2;
  // … only when some m would make the pitch the other axis' (cells are mostly square).
  const auto square_at = [&](int m) { return std::abs(m * fit.pitch / other.pitch - 1) <= kSquareTolerance; };
  bool any_square = false;
  for (int m = 2; m <= kMaxCoarsening; ++m)
    any_square = any_square || square_at(m);
  // Where both axes were found at one fraction of the cells' pitch (no lines, no margins), most of the
  // other axis' lines lie among the symbols too: the bands beside every m-th of them are looked at as well,
  // from each of the m classes of them, one of which holds its cells' boundaries; that m alone is judged
  // there. Each class is looked at over an m-th of the cells: the m looks together cover as many cells as
  // the one beside every line.
  struct Beside {
    AxisFit fit;
    int m;  // 0: every m; −1: those that make the pitch the other axis'; else that m only
  };
  std::vector<Beside> besides{{other, 0}};
  if (any_square) besides.push_back({shifted, -1});
  if (std::abs(fit.pitch / other.pitch - 1) <= kSquareTolerance) {
    for (int m = 2; m <= kMaxCoarsening && m * fit.pitch <= kMaxPitch; ++m) {
      for (int r = 0; r < m; ++r) {
        AxisFit every = other;
        every.pitch = m * other.pitch;
        every.phase = other.phase + r * other.pitch;
        every.first = static_cast<int>(std::ceil(static_cast<double>(other.first - r) / m));
        every.last = static_cast<int>(std::floor(static_cast<double>(other.last - r) / m));
        if (every.last > every.first) besides.push_back({every, m});
      }
    }
  }
  int best_m = 1, best_residue = 0;
  for (const Beside& beside : besides) {
    const std::vector<double> change =
        ChangePerLine(image, vertical, fit.pitch, fit.phase, first, last, beside.fit, kChangeGap,
                      beside.m > 0 ? std::max(1, kChangeCells / beside.m) : kChangeCells);
    for (int m = 2; m <= kMaxCoarsening && m * fit.pitch <= kMaxPitch; ++m) {
      if (beside.m > 0 && m != beside.m) continue;
      std::vector<double> sum(m, 0.0);
      std::vector<int> count(m, 0);
      for (int k = first; k <= last; ++k) {
        const double c = change[k - first];
        if (c < 0) continue;
        const int residue = ((k % m) + m) % m;
        sum[residue] += c;
        ++count[residue];
      }
      if (*std::min_element(count.begin(), count.end()) < kMinLinesPerClass) continue;
      std::vector<double> mean(m);
      for (int r = 0; r < m; ++r)
        mean[r] = sum[r] / count[r];
      const int strongest = static_cast<int>(std::max_element(mean.begin(), mean.end()) - mean.begin());
      double others = 0;
      for (int r = 0; r < m; ++r)
        if (r != strongest) others = std::max(others, mean[r]);
      // Half a cell off, only towards the other axis' pitch (cells are mostly square).
      if (beside.m < 0 && !square_at(m)) continue;
      if (mean[strongest] < kMinChange || mean[strongest] < kCoarserChange * others || m <= best_m) continue;
      std::vector<double> strongest_changes;
      for (int k = first; k <= last; ++k)
        if (change[k - first] >= 0 && ((k % m) + m) % m == strongest)
          strongest_changes.push_back(change[k - first]);
      const auto middle = strongest_changes.begin() + strongest_changes.size() / 2;
      std::nth_element(strongest_changes.begin(), middle, strongest_changes.end());
      if (*middle >= kMinChange) best_m = m, best_residue = strongest;
    }
  }
  if (best_m == 1) return;
  AxisFit coarser = FollowPeriods(profile, best_m * fit.pitch, fit.phase + best_residue * fit.pitch);
  // Without lines, few of the coarser grid's boundaries may stand out of the profile (cells of like
  // colours side by side), which ends its run of lines early; the colour changing across every m-th line
  // over the finer fit's extent tells the grid spans that.
  if (!coarser.found && coarser.pitch > 0) {
    const double start = fit.phase + fit.first * fit.pitch, end = fit.phase + fit.last * fit.pitch;
    coarser.first = std::min(coarser.first,
                             static_cast<int>(std::ceil((start - coarser.phase) / coarser.pitch - 0.01)));
    coarser.last = std::max(coarser.last,
                            static_cast<int>(std::floor((end - coarser.phase) / coarser.pitch + 0.01)));
    coarser.found = coarser.last - coarser.first >= kMinCells;
  }
  if (coarser.found && coarser.match >= kMinMeanMatch) fit = coarser;
}

Paper PaperColour(const Bitmap& image) {
  const RowSource source(image);
  const int stride = source.Stride();
  const int w = image.Width(), h = image.Height();
  std::vector<std::uint8_t> scratch(static_cast<std::size_t>(w) * stride);
  struct Sample {
    double x, y;
    int v[4];
  };
  std::vector<Sample> samples;
  const auto take = [&](const std::uint8_t* row, int x, int y) {
    Sample sample{static_cast<double>(x), static_cast<double>(y), {}};
    for (int c = 0; c < stride; ++c)
      sample.v[c] = row[static_cast<std::size_t>(x) * stride + c];
    samples.push_back(sample);
  };
  const int step_x = std::max(1, w / 256), step_y = std::max(1, h / 256);
  for (const int y : {0, h - 1}) {
    const std::uint8_t* row = source.Row(y, scratch.data());
    for (int x = 0; x < w; x += step_x)
      take(row, x, y);
  }
  for (int y = 0; y < h; y += step_y) {
    const std::uint8_t* row = source.Row(y, scratch.data());
    take(row, 0, y);
    take(row, w - 1, y);
  }
  Paper paper;
  paper.a.assign(stride, 0.0);
  paper.bx.assign(stride, 0.0);
  paper.by.assign(stride, 0.0);
  for (int c = 0; c < stride; ++c) {
    std::vector<int> values;
    for (const Sample& sample : samples)
      values.push_back(sample.v[c]);
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    paper.a[c] = values[values.size() / 2];
    for (int round = 0; round < 2; ++round) {
      // Normal equations of the plane over the samples near the last estimate.
      double m[3][4] = {};
      for (const Sample& sample : samples) {
        if (std::abs(sample.v[c] - paper.At(c, sample.x, sample.y)) > kPaperDistance) continue;
        const double row[3] = {1.0, sample.x / w, sample.y / h};
        for (int i = 0; i < 3; ++i) {
          for (int j = 0; j < 3; ++j)
            m[i][j] += row[i] * row[j];
          m[i][3] += row[i] * sample.v[c];
        }
      }
      // Gauss–Jordan elimination; a degenerate system keeps the last estimate.
      bool solved = true;
      for (int i = 0; i < 3 && solved; ++i) {
        int pivot = i;
        for (int r = i + 1; r < 3; ++r)
          if (std::abs(m[r][i]) > std::abs(m[pivot][i])) pivot = r;
        if (std::abs(m[pivot][i]) < 1e-9) {
          solved = false;
          break;
        }
        std::swap(m[i], m[pivot]);
        for (int r = 0; r < 3; ++r) {
          if (r == i) continue;
          const double f = m[r][i] / m[i][i];
          for (int k = i; k < 4; ++k)
            m[r][k] -= f * m[i][k];
        }
      }
      if (!solved) break;
      paper.a[c] = m[0][3] / m[0][0];
      paper.bx[c] = m[1][3] / m[1][1] / w;
      paper.by[c] = m[2][3] / m[2][2] / h;
    }
  }
  const auto near = std::count_if(samples.begin(), samples.end(), [&](const Sample& sample) {
    for (int c = 0; c < stride; ++c)
      if (std::abs(sample.v[c] - paper.At(c, sample.x, sample.y)) > kPaperDistance) return false;
    return true;
  });
  paper.support = samples.empty() ? 0.0 : static_cast<double>(near) / static_cast<double>(samples.size());
  return paper;
}

// The share of the places along the lines phase + k · pitch, k = first … last (up to kChangeLines of them),
// over the other axis' extent, where a pixel near the line is not of the paper's colour. A drawn line
// shows all along; a symbol's strokes through the cells' middles in part of each cell and not in the
// empty ones; the blank between symbols nowhere.
double InkShare(const Bitmap& image, bool vertical, double pitch, double phase, int first, int last,
                const AxisFit& other, const Paper& paper, int samples) {
  const RowSource source(image);
  const int stride = source.Stride();
  const int w = image.Width(), h = image.Height();
  const int across_size = vertical ? w : h, along_size = vertical ? h : w;
  if (last < first || other.last <= other.first) return 0.0;
  const double reach = std::clamp(0.08 * pitch, 1.0, 2.0);
  const int step = (last - first) / kChangeLines + 1;
  std::vector<std::pair<int, int>> places;  // the line's pixels [from, to]
  for (int k = first; k <= last; k += step) {
    const double at = phase + k * pitch;
    const int from = std::max(0, static_cast<int>(std::floor(at - reach)));
    const int to = std::min(across_size - 1, static_cast<int>(std::ceil(at + reach)) - 1);
    if (from <= to) places.emplace_back(from, to);
  }
  const double along_from = std::max(0.0, other.phase + other.first * other.pitch);
  const double along_to = std::min<double>(along_size, other.phase + other.last * other.pitch);
  if (places.empty() || along_to - along_from < 1) return 0.0;
  const double along_step = std::max(1.0, (along_to - along_from) / samples);
  std::vector<int> alongs;
  for (double b = along_from; b < along_to; b += along_step)
    alongs.push_back(static_cast<int>(b));
  const double threshold = kInkDistance * stride;
  const auto ink = [&](const std::uint8_t* row, int x, int y) {
    double distance = 0;
    for (int c = 0; c < stride; ++c)
      distance += std::abs(row[static_cast<std::size_t>(x) * stride + c] - paper.At(c, x, y));
    return distance >= threshold;
  };
  std::vector<std::uint8_t> scratch(static_cast<std::size_t>(w) * stride);
  long inked = 0, looked = 0;
  if (vertical) {
    for (const int y : alongs) {
      const std::uint8_t* row = source.Row(y, scratch.data());
      for (const auto& [from, to] : places) {
        bool any = false;
        for (int x = from; x <= to && !any; ++x)
          any = ink(row, x, y);
        inked += any;
        ++looked;
      }
    }
  } else {
    std::vector<std::uint8_t> any(alongs.size());
    for (const auto& [from, to] : places) {
      std::fill(any.begin(), any.end(), std::uint8_t{0});
      for (int y = from; y <= to; ++y) {
        const std::uint8_t* row = source.Row(y, scratch.data());
        for (std::size_t i = 0; i < alongs.size(); ++i)
          any[i] |= ink(row, alongs[i], y);
      }
      inked += std::count(any.begin(), any.end(), std::uint8_t{1});
      looked += static_cast<long>(alongs.size());
    }
  }
  return looked > 0 ? static_cast<double>(inked) / static_cast<double>(looked) : 0.0;
}

// Whether most cells of column (or row) `cell` of `fit`, over the other axis' extent, are coloured: their
// colour differs from the paper's near each of their four corners (away from a symbol, which keeps to the
// cell's middle, and from the lines).
// The counts of coloured cells and of cells looked at, of column (or row) `cell`.
std::pair<int, int> CountColoured(const Bitmap& image, bool vertical, const AxisFit& fit, int cell,
                                  const AxisFit& other, const Paper& paper) {
  const RowSource source(image);
  const int stride = source.Stride();
  const int w = image.Width(), h = image.Height();
  const int across_size = vertical ? w : h, along_size = vertical ? h : w;
  const double start = fit.phase + cell * fit.pitch;
  const int a0 = static_cast<int>(std::floor(start + kCornerShare * fit.pitch));
  const int a1 = static_cast<int>(std::floor(start + (1 - kCornerShare) * fit.pitch));
  if (start < -0.5 || start + fit.pitch > across_size + 0.5 || a0 < 0 || a1 >= across_size) return {0, 0};
  std::vector<std::uint8_t> scratch(static_cast<std::size_t>(w) * stride);
  int coloured = 0, cells = 0;
  for (int j = other.first; j < other.last; ++j) {
    const double other_start = other.phase + j * other.pitch;
    const int b0 = static_cast<int>(std::floor(other_start + kCornerShare * other.pitch));
    const int b1 = static_cast<int>(std::floor(other_start + (1 - kCornerShare) * other.pitch));
    if (b0 < 0 || b1 >= along_size) continue;
    int differing = 0;
    for (const int a : {a0, a1}) {
      for (const int b : {b0, b1}) {
        const int x = vertical ? a : b, y = vertical ? b : a;
        const std::uint8_t* pixel = source.Row(y, scratch.data()) + static_cast<std::size_t>(x) * stride;
        int distance = 0;
        for (int c = 0; c < stride; ++c)
          distance += static_cast<int>(std::abs(pixel[c] - paper.At(c, x, y)));
        differing += distance > kPaperDistance * stride;
      }
    }
    ++cells;
    coloured += differing >= 3;
  }
  return {coloured, cells};
}

// Whether column (or row) `cell` of `fit` is bare paper: next to no ink along its middle, every pixel over
// the other axis' extent looked at (a chart's cell there holds a symbol, a fill or the other axis' lines).
bool BareCell(const Bitmap& image, bool vertical, const AxisFit& fit, int cell, const AxisFit& other,
              const Paper& paper) {
  const double along = (other.last - other.first) * other.pitch;
  return InkShare(image, vertical, fit.pitch, fit.phase + (cell + 0.5) * fit.pitch, 0, 0, other, paper,
                  static_cast<int>(std::ceil(along))) < kMaxMarginInk / other.pitch;
}

bool ColouredCells(const Bitmap& image, bool vertical, const AxisFit& fit, int cell, const AxisFit& other,
                   const Paper& paper) {
  const auto [coloured, cells] = CountColoured(image, vertical, fit, cell, other, paper);
  return coloured >= 2 && coloured >= kMinColouredShare * cells;
}

// A chart without lines shows no boundary between two cells of the same colour, which may end the run of
// lines early; and its cells beyond are coloured, unlike the paper around it. The extent grows over the
// columns (rows) beyond its ends whose cells are coloured; and when the chart's middle column is mostly
// coloured, an end column of blank paper only (a blur's or JPEG's spread of its outer boundary made a
// line of the margin's edge) is no part of it: one of the paper's colour that is bare of ink, or that lies
// next to the chart's coloured cells (the outer line's spread leaves some ink in it). Symbols whose
// strokes reach their cells' corners can make a chart without fills look coloured: its columns of other
// symbols, crossed by the other axis' lines, are neither.
void GrowOverColour(const Bitmap& image, bool vertical, AxisFit& fit, const AxisFit& other,
                    const Paper& paper) {
  const auto [middle, cells] = CountColoured(image, vertical, fit, (fit.first + fit.last) / 2, other, paper);
  if (paper.support >= kMinPaperSupport && cells > 0 && middle >= 0.5 * cells) {
    const auto colourless = [&](int cell) {
      const auto [coloured, looked] = CountColoured(image, vertical, fit, cell, other, paper);
      return looked > 0 && coloured == 0;
    };
    const auto blank = [&](int cell, int inward) {
      return colourless(cell) && (!colourless(inward) || BareCell(image, vertical, fit, cell, other, paper));
    };
    // Only where a margin lies beyond: a chart filling the image has its outer cells on the edges.
    const double size = vertical ? image.Width() : image.Height();
    const auto margin_before = [&] { return fit.phase + (fit.first - 1) * fit.pitch >= 0; };
    const auto margin_after = [&] { return fit.phase + (fit.last + 1) * fit.pitch <= size; };
    while (fit.last - fit.first > kMinCells && margin_before() && blank(fit.first, fit.first + 1))
      ++fit.first;
    while (fit.last - fit.first > kMinCells && margin_after() && blank(fit.last - 1, fit.last - 2))
      --fit.last;
  }
  while (ColouredCells(image, vertical, fit, fit.first - 1, other, paper))
    --fit.first;
  while (ColouredCells(image, vertical, fit, fit.last, other, paper))
    ++fit.last;
}

// A chart without lines shows no boundary between rows (columns) of cells of like colours, which may end
// its run of lines early; and where no paper lies around it (the image's border is not of one colour), the
// colours of its cells beyond are told from no paper's. When it reaches one of the image's edges, it fills
// the image: its outer cells lie on both edges.
void GrowToEdges(const Bitmap& image, bool vertical, AxisFit& fit, const Paper& paper) {
  if (paper.support >= kMinPaperSupport) return;
  const double size = vertical ? image.Width() : image.Height();
  if (fit.phase + fit.first * fit.pitch > kEdgeReach && fit.phase + fit.last * fit.pitch < size - kEdgeReach)
    return;
  while (fit.phase + (fit.first - 1) * fit.pitch >= -kEdgeReach)
    --fit.first;
  while (fit.phase + (fit.last + 1) * fit.pitch <= size + kEdgeReach)
    ++fit.last;
}

// An outer line on the image's edge was taken for the chart's own (a chart filling the image has its outer
// lines there), but a margin about a cell wide puts a line of the fit there too. The cell beside such an
// edge is no part of the chart when it is bare paper (BareCell).
void TrimBlankEdges(const Bitmap& image, bool vertical, AxisFit& fit, const AxisFit& other,
                    const Paper& paper) {
  if (paper.support < kMinPaperSupport) return;
  const double size = vertical ? image.Width() : image.Height();
  const auto blank = [&](int cell) { return BareCell(image, vertical, fit, cell, other, paper); };
  if (fit.last - fit.first > kMinCells && fit.phase + fit.first * fit.pitch <= kEdgeReach && blank(fit.first))
    ++fit.first;
  if (fit.last - fit.first > kMinCells && fit.phase + fit.last * fit.pitch >= size - kEdgeReach &&
      blank(fit.last - 1))
    --fit.last;
}

// Whether a fit lies on the 8-pixel blocks of JPEG compression (16 for its halved colour): lines at
// multiples of 8 pixels from the image's edge. A photo saved as JPEG has a faint grid there.
bool OnJpegBlocks(const AxisFit& fit) {
  for (const double block : {8.0, 16.0}) {
    if (std::abs(fit.pitch - block) > 0.03) continue;
    const double offset = std::fmod(fit.phase, 8.0);
    if (std::min(std::abs(offset), 8 - std::abs(offset)) <= 0.75) return true;
  }
  return false;
}

// Whether all of a fit's lines lie on boundaries of the 8-pixel JPEG blocks: its pitch a multiple of 8.
bool AlongJpegBlocks(const AxisFit& fit) {
  const double blocks = std::round(fit.pitch / 8.0);
  if (blocks < 1 || std::abs(fit.pitch - 8.0 * blocks) > std::max(0.03, 0.006 * fit.pitch)) return false;
  const double offset = std::fmod(fit.phase, 8.0);
  return std::min(std::abs(offset), 8 - std::abs(offset)) <= 1.0;
}

// How much more the colour changes across the fit's lines than across its cells' middles, in levels per
// channel and pixel along them: `profile` (of all rows or columns, not the quiet ones) is the sum over
// `along` pixels of `channels` channels each.
double LineStep(const std::vector<double>& profile, const AxisFit& fit, int along, int channels) {
  if (along <= 0 || fit.last <= fit.first) return 0.0;
  const double peak = MeanLinePeak(profile, fit.pitch, fit.phase, fit.first, fit.last);
  const double middle =
      MeanLineLevel(profile, fit.pitch, fit.phase + fit.pitch / 2, fit.first, fit.last - 1, 1.0);
  return (peak - middle) / (static_cast<double>(along) * channels);
}

// Whether enough of a fit's lines lie on it (`agreement`, from RefineByLines) for its grid to be believed;
// `aspect` is its pitch over the other axis'. Small blurred cells scatter the lines' places: an axis whose
// periods match very well needs fewer of its lines on the fit when the cells are near square (a fraction of
// the pitch on one axis, where symbols' strokes make lines of their own, is not).
bool LinesAgree(const AxisFit& fit, double agreement, double aspect) {
  const bool near_square = aspect <= kMaxSureAspect && aspect >= 1 / kMaxSureAspect;
  return agreement >= (near_square && fit.match >= kSureMatch ? kMinSureLineAgreement : kMinLineAgreement);
}

// Bands [from, to) of kBand pixels that cover [start, end] of an axis with `bands` bands.
std::pair<int, int> BandsOver(double start, double end, int bands) {
  return {std::clamp(static_cast<int>(std::floor(start / kBand)), 0, bands),
          std::clamp(static_cast<int>(std::ceil(end / kBand)), 0, bands)};
}

}  // namespace

ChartGrid FindChartGrid(const Bitmap& image) {
  ChartGrid grid;
  if (image.IsEmpty() || !IsHeldFormat(image.Format())) return grid;
  const int min_side = static_cast<int>(std::ceil(kMinCells * kMinPitch)) + 2;
  if (image.Width() < min_side || image.Height() < min_side) return grid;

  const EdgeEnergy energy = MeasureEdgeEnergy(image);
  const std::size_t across_length = energy.width - 1;
  const std::size_t down_length = energy.height - 1;
  // The axes are solved side by side, on two threads for a big image.
  const bool two = static_cast<double>(energy.width) * energy.height >= kMinPixelsForTwoThreads;
  const auto both = [two](auto&& for_x, auto&& for_y) {
    if (!two) {
      for_x();
      for_y();
      return;
    }
    std::thread helper(for_y);
    for_x();
    helper.join();
  };
  // The bands of the image over the other axis' extent: rows for x, columns for y.
  const auto rows_over = [&](const AxisFit& fit) {
    return BandsOver(fit.phase + fit.first * fit.pitch, fit.phase + fit.last * fit.pitch, energy.row_bands);
  };
  const auto columns_over = [&](const AxisFit& fit) {
    return BandsOver(fit.phase + fit.first * fit.pitch, fit.phase + fit.last * fit.pitch,
                     energy.column_bands);
  };
  // The quiet profile of the x axis (`is_x`) over the row bands `row_from` … `row_to`, or of the y axis over
  // the column bands.
  const auto quiet_profile = [&](bool is_x, int row_from, int row_to, int column_from, int column_to) {
    return is_x ? Project(energy.quiet_across, across_length, row_from, row_to)
                : Project(energy.quiet_down, down_length, column_from, column_to);
  };
  // The whole number of `fine`'s pitches that `coarse`'s is (2 … kMaxCoarsening, or 10: a thick line every
  // so many cells), or 0 when it is none of those.
  const auto multiple_of = [](const AxisFit& coarse, const AxisFit& fine) {
    const double m = std::round(coarse.pitch / fine.pitch);
    return ((m >= 2 && m <= kMaxCoarsening) || m == 10) &&
                   std::abs(coarse.pitch / (m * fine.pitch) - 1) <= kRatioTolerance
               ? m
               : 0.0;
  };

  AxisFit x, y;
  both([&] { x = FitAxis(Project(energy.quiet_across, across_length, 0, energy.row_bands)); },
       [&] { y = FitAxis(Project(energy.quiet_down, down_length, 0, energy.column_bands)); });
  if (!x.found || !y.found) return grid;

  // A chart without lines shows no boundary between cells of one colour, which may end a run early: the
  // extents grow over the coloured cells beyond, so that the second round sees all of the chart.
  const Paper paper = PaperColour(image);
  // The grid of the x axis (`is_x`) or the y axis at the other axis' pitch, from its profile. On large cells
  // of fills without lines a boundary across which no cell changes colour shows nothing and ends the run of
  // lines after a cell or two: a short run grows over the coloured cells.
  const auto lent_grid = [&](const std::vector<double>& profile, bool is_x, const AxisFit& other) {
    AxisFit fit = FollowPeriods(profile, other.pitch, FoldedPhase(profile, other.pitch), true);
    if (!fit.found && fit.pitch > 0) {
      GrowOverColour(image, is_x, fit, other, paper);
      fit.found = fit.last - fit.first >= kMinCells;
    }
    return fit;
  };
  for (int round = 0; round < 2; ++round) {
    GrowOverColour(image, true, x, y, paper);
    GrowOverColour(image, false, y, x, paper);
  }

  // Again, each axis over the other's extent only.
  {
    const auto [row_from, row_to] = rows_over(y);
    const auto [column_from, column_to] = columns_over(x);
    if (row_to > row_from && column_to > column_from) {
      std::vector<double> x_profile, y_profile;
      both(
          [&] {
            x_profile = Project(energy.quiet_across, across_length, row_from, row_to);
            const AxisFit x2 = FitAxis(x_profile);
            if (x2.found) x = x2;
          },
          [&] {
            y_profile = Project(energy.quiet_down, down_length, column_from, column_to);
            const AxisFit y2 = FitAxis(y_profile);
            if (y2.found) y = y2;
          });
      // Cells are mostly square: an axis that found no clear grid of its own (a noisy scan, small blurred
      // cells; a fraction of the pitch or a legend's rows whose lines do not lie on its fit; the seams of
      // the JPEG blocks, faint beside a chart's lines) tries the other's pitch, and takes it when it gives
      // one whose lines lie on its fit.
      const auto agreement = [](const std::vector<double>& profile, AxisFit fit) {
        return RefineByLines(profile, fit);
      };
      const auto faint = [](const AxisFit& fit) {
        return fit.contrast < kMinContrast || fit.match < kMinMeanMatch;
      };
      const auto weak = [&](const AxisFit& fit, const std::vector<double>& profile, const AxisFit& other) {
        return faint(fit) || (OnJpegBlocks(fit) && fit.contrast < kMinContrastOnJpegBlocks) ||
               !LinesAgree(fit, agreement(profile, fit), fit.pitch / other.pitch);
      };
      const auto try_pitch = [&](AxisFit& fit, const std::vector<double>& profile, const AxisFit& other) {
        const AxisFit square = lent_grid(profile, &fit == &x, other);
        if (square.found && !faint(square) &&
            (faint(fit) || LinesAgree(square, agreement(profile, square), 1.0)))
          fit = square;
      };
      const bool x_weak = weak(x, x_profile, y), y_weak = weak(y, y_profile, x);
      // A photo's faint structure can match at some pitch: the other axis lends its pitch to one that
      // matches and has structure (whose lines merely scatter) only when it stands out clearly, matching
      // very well with much structure.
      const auto lends = [&](const AxisFit& other, bool other_weak, const AxisFit& fit) {
        return !other_weak &&
               (faint(fit) || (other.contrast >= kMinLendingContrast && other.match >= kSureMatch));
      };
      if (x_weak && lends(y, y_weak, x))
        try_pitch(x, x_profile, y);
      else if (y_weak && lends(x, x_weak, y))
        try_pitch(y, y_profile, x);
      // … and one whose pitch is 3/2 or 2/3 of the other's (every other line of it in a cell's middle, as
      // a symbol's strokes or large patches can make match): the coarser, which may then lie on no line at
      // all however well it matches, takes the finer's pitch when that gives a grid whose lines lie on its
      // fit and stand out of its quiet profile far more than its own do; else the worse matching one tries
      // the other's pitch and takes it when it matches better.
      const auto three_to_two = [&] {
        const double ratio = y.pitch / x.pitch;
        return std::abs(ratio / 1.5 - 1) < kRatioTolerance || std::abs(ratio * 1.5 - 1) < kRatioTolerance;
      };
      if (three_to_two()) {
        const bool x_coarse = x.pitch > y.pitch;
        AxisFit& coarse = x_coarse ? x : y;
        const double fine_pitch = x_coarse ? y.pitch : x.pitch;
        const std::vector<double>& profile = x_coarse ? x_profile : y_profile;
        const AxisFit square = FollowPeriods(profile, fine_pitch, FoldedPhase(profile, fine_pitch));
        const auto line_peak = [&](const AxisFit& fit) {
          return MeanLinePeak(profile, fit.pitch, fit.phase, fit.first, fit.last) - PaperLevel(profile);
        };
        if (square.found && !faint(square) && LinesAgree(square, agreement(profile, square), 1.0) &&
            line_peak(square) >= kStrongerLine * line_peak(coarse))
          coarse = square;
      }
      if (three_to_two()) {
        AxisFit& worse = x.match < y.match ? x : y;
        const AxisFit& better = x.match < y.match ? y : x;
        const bool is_x = &worse == &x;
        const std::vector<double>& profile = is_x ? x_profile : y_profile;
        const AxisFit square = FollowPeriods(profile, better.pitch, FoldedPhase(profile, better.pitch));
        if (square.found && square.contrast >= kMinContrast && square.match > worse.match) worse = square;
      }
    }
  }

  // A fraction of the cells' pitch, told by the colours either side of its lines (CoarsenByColour).
  {
    const auto [row_from, row_to] = rows_over(y);
    const auto [column_from, column_to] = columns_over(x);
    if (row_to > row_from && column_to > column_from) {
      const AxisFit x_before = x, y_before = y;
      both(
          [&] {
            CoarsenByColour(image, true, x, y_before,
                            Project(energy.quiet_across, across_length, row_from, row_to));
          },
          [&] {
            CoarsenByColour(image, false, y, x_before,
                            Project(energy.quiet_down, down_length, column_from, column_to));
          });
    }
  }

  // Cells far from square that twice the finer axis' pitch makes near square: a symbol's strokes through
  // the cells' middles, on a chart of symbols without lines, make half the pitch match on one axis. The
  // doubled pitch is taken when it matches better and has structure. (After CoarsenByColour, which tells a
  // larger fraction by the colours.)
  {
    const auto [row_from, row_to] = rows_over(y);
    const auto [column_from, column_to] = columns_over(x);
    const bool x_fine = x.pitch < y.pitch;
    AxisFit& fine = x_fine ? x : y;
    const double coarse_pitch = x_fine ? y.pitch : x.pitch;
    const double doubled_aspect = 2 * fine.pitch / coarse_pitch;
    if (row_to > row_from && column_to > column_from && coarse_pitch > kMaxSureAspect * fine.pitch &&
        doubled_aspect <= kMaxSureAspect && doubled_aspect >= 1 / kMaxSureAspect) {
      const std::vector<double> profile = quiet_profile(x_fine, row_from, row_to, column_from, column_to);
      const double pitch = 2 * fine.pitch;
      const AxisFit twice = FollowPeriods(profile, pitch, FoldedPhase(profile, pitch));
      if (twice.found && twice.contrast >= kMinContrast && twice.match > fine.match) fine = twice;
    }
  }
  // … or that half the coarser axis' pitch makes near square: a symbol's strokes or patches of colour two
  // cells long made the double match on it. The half is taken when it gives a grid that matches, has
  // structure and whose lines lie on its fit.
  {
    const auto [row_from, row_to] = rows_over(y);
    const auto [column_from, column_to] = columns_over(x);
    const bool x_coarse = x.pitch > y.pitch;
    AxisFit& coarse = x_coarse ? x : y;
    const double fine_pitch = x_coarse ? y.pitch : x.pitch;
    const double halved_aspect = coarse.pitch / (2 * fine_pitch);
    if (row_to > row_from && column_to > column_from && coarse.pitch > kMaxSureAspect * fine_pitch &&
        halved_aspect <= kMaxSureAspect && halved_aspect >= 1 / kMaxSureAspect) {
      const std::vector<double> profile = quiet_profile(x_coarse, row_from, row_to, column_from, column_to);
      const AxisFit half = FollowPeriods(profile, coarse.pitch / 2, coarse.phase);
      if (half.found && half.contrast >= kMinContrast && half.match >= kMinMeanMatch &&
          LinesOnFit(profile, half))
        coarse = half;
    }
  }

  // A thick line every 5 or 10 small blurred cells can make that multiple of the pitch win on one axis when
  // the thin lines between are faint (FinestCells finds no split), and colours or symbols repeating every
  // few cells a small multiple, while the other axis found its cells. Cells are mostly square: the
  // multiple's fraction is taken when it gives a grid that matches, has structure and whose lines lie on
  // its fit. (After CoarsenByColour: a chart without lines may have had a fraction of the pitch on the
  // other axis until then.)
  {
    const auto [row_from, row_to] = rows_over(y);
    const auto [column_from, column_to] = columns_over(x);
    for (const bool is_x : {true, false}) {
      if (row_to <= row_from || column_to <= column_from) break;
      AxisFit& coarse = is_x ? x : y;
      const AxisFit& fine = is_x ? y : x;
      // The multiple of the other axis' pitch, and a thick line every 5 or 10 cells that are longer on one
      // axis than on the other.
      std::vector<double> multiples;
      if (const double m = multiple_of(coarse, fine); m > 0) multiples.push_back(m);
      for (const double every : {5.0, 10.0}) {
        const double aspect = coarse.pitch / (every * fine.pitch);
        if (aspect >= 1 / kMaxSureAspect && aspect <= kMaxSureAspect &&
            std::find(multiples.begin(), multiples.end(), every) == multiples.end())
          multiples.push_back(every);
      }
      if (multiples.empty()) continue;
      const std::vector<double> profile = quiet_profile(is_x, row_from, row_to, column_from, column_to);
      for (const double multiple : multiples) {
        const AxisFit finer = FollowPeriods(profile, coarse.pitch / multiple, coarse.phase);
        if (!finer.found || finer.match < kMinMeanMatch || finer.contrast < kMinContrast) continue;
        if (LinesOnFit(profile, finer)) {
          // The multiple's pitch, from fewer lines that stand out more (the thick ones), is the more
          // precise: the fraction keeps it, and counts its lines from the multiple's.
          const double pitch = coarse.pitch / multiple, phase = coarse.phase;
          coarse = finer;
          coarse.pitch = pitch;
          coarse.phase = phase + std::round((finer.phase - phase) / pitch) * pitch;
          break;
        }
      }
    }
    // … and when the multiple's fraction gives no such grid, the finer axis may be a fraction of its cells:
    // a symbol drawn in fifths of its cell makes faint lines between the true ones, which a fit m times
    // finer lies on. It takes the multiple when that gives a grid that matches better, has structure and
    // whose lines lie on its fit.
    for (const bool is_x : {true, false}) {
      if (row_to <= row_from || column_to <= column_from) break;
      AxisFit& fine = is_x ? x : y;
      const AxisFit& coarse = is_x ? y : x;
      const double m = multiple_of(coarse, fine);
      if (m == 0) continue;
      const std::vector<double> profile = quiet_profile(is_x, row_from, row_to, column_from, column_to);
      const double pitch = m * fine.pitch;
      const AxisFit coarser = FollowPeriods(profile, pitch, FoldedPhase(profile, pitch));
      if (!coarser.found || coarser.match < std::max(kMinMeanMatch, fine.match) ||
          coarser.contrast < kMinContrast)
        continue;
      if (LinesOnFit(profile, coarser)) fine = coarser;
    }
  }

  // A thick line every 5 small blurred cells on both axes, the thin lines between so faint that each axis
  // found five cells (FinestCells saw no split) and neither is finer to lend its fraction. The fifth is
  // taken on both when on each it gives a grid that matches, has structure, whose lines lie on its fit,
  // whose every fifth line (the thick one) stands out more than the others, and whose lines are drawn:
  // darker or lighter than the levels beside them, where a symbol's strokes at a fifth of large cells are
  // not.
  {
    const auto [row_from, row_to] = rows_over(y);
    const auto [column_from, column_to] = columns_over(x);
    const double aspect = x.pitch / y.pitch;
    if (row_to > row_from && column_to > column_from && aspect <= kMaxSureAspect &&
        aspect >= 1 / kMaxSureAspect && std::min(x.pitch, y.pitch) / kThickEvery >= kMinPitch) {
      AxisFit fifths[2];
      bool split = true;
      for (const bool is_x : {true, false}) {
        const AxisFit& coarse = is_x ? x : y;
        const std::vector<double> profile = quiet_profile(is_x, row_from, row_to, column_from, column_to);
        const AxisFit finer = FollowPeriods(profile, coarse.pitch / kThickEvery, coarse.phase);
        if (!finer.found || finer.match < kMinMeanMatch || finer.contrast < kMinContrast ||
            !LinesOnFit(profile, finer) ||
            !StrongerEvery(profile, finer, coarse, kThickEvery)) {
          split = false;
          break;
        }
        fifths[is_x ? 0 : 1] = finer;
      }
      for (int i = 0; i < 2 && split; ++i) {
        std::vector<LinePlace> lines;
        const int measured = DarkLines(image, i == 0, fifths[i], fifths[1 - i], lines);
        split = measured > 0 && lines.size() >= kMinDrawnFifths * measured;
      }
      if (split) {
        x = fifths[0];
        y = fifths[1];
      }
    }
  }
  // Cells more than twice as long on one axis as on the other, the longer pitch no whole multiple of the
  // shorter (a thick line every few cells, tried above): the finer axis found a fraction of the cells that
  // nothing above told (beside large cells of fills without lines, a legend's rows, a symbol's strokes or
  // the JPEG blocks). It takes the other's pitch when that gives a grid that matches better, has structure
  // and whose lines lie on its fit.
  {
    const auto [row_from, row_to] = rows_over(y);
    const auto [column_from, column_to] = columns_over(x);
    const bool x_fine = x.pitch < y.pitch;
    AxisFit& fine = x_fine ? x : y;
    const AxisFit& coarse = x_fine ? y : x;
    if (row_to > row_from && column_to > column_from && coarse.pitch > kMaxCellAspect * fine.pitch &&
        multiple_of(coarse, fine) == 0) {
      const std::vector<double> profile = quiet_profile(x_fine, row_from, row_to, column_from, column_to);
      const AxisFit square = lent_grid(profile, x_fine, coarse);
      if (square.found && square.contrast >= kMinContrast && square.match > fine.match &&
          LinesOnFit(profile, square))
        fine = square;
    }
  }

  double x_agreement = 0, y_agreement = 0;  // the share of the lines on the fit (RefineByLines)
  // The extent once more from the profiles of all rows and columns over the other axis' extent: the quiet
  // ones leave out a part of some boundaries. Then the lines' places from the quiet ones over it.
  for (int round = 0; round < 3; ++round) {
    const auto [row_from, row_to] = rows_over(y);
    const auto [column_from, column_to] = columns_over(x);
    if (row_to <= row_from || column_to <= column_from) break;
    if (round < 2) {
      std::tie(x.first, x.last) =
          LineRun(Project(energy.across, across_length, row_from, row_to), x.pitch, x.phase, x.first, x.last);
      std::tie(y.first, y.last) = LineRun(Project(energy.down, down_length, column_from, column_to), y.pitch,
                                          y.phase, y.first, y.last);
      GrowOverColour(image, true, x, y, paper);
      GrowOverColour(image, false, y, x, paper);
      GrowToEdges(image, true, x, paper);
      GrowToEdges(image, false, y, paper);
    } else {
      // Whether the lines lie on a straight fit at all is judged from the whole windows' centroids, which
      // scatter less; their places from the peaks alone, which a symbol's stroke beside them does not pull.
      const std::vector<double> x_profile = Project(energy.quiet_across, across_length, row_from, row_to);
      const std::vector<double> y_profile = Project(energy.quiet_down, down_length, column_from, column_to);
      AxisFit x_window = x, y_window = y;
      x_agreement = RefineByLines(x_profile, x_window);
      y_agreement = RefineByLines(y_profile, y_window);
      if (RefineByLines(x_profile, x, nullptr, true) <= 0) x = x_window;
      if (RefineByLines(y_profile, y, nullptr, true) <= 0) y = y_window;
    }
  }

  const AxisFit x_before = x, y_before = y;
  bool x_gaps = false, y_gaps = false;  // boundaries placed in the blank between symbols
  {
    const auto [row_from, row_to] = rows_over(y);
    const auto [column_from, column_to] = columns_over(x);
    both(
        [&] {
          x_gaps = CheckBoundaries(
              image, true, x, y_before,
              Project(energy.quiet_across, across_length, row_from, std::max(row_from + 1, row_to)),
              Project(energy.across, across_length, row_from, std::max(row_from + 1, row_to)), paper);
        },
        [&] {
          y_gaps = CheckBoundaries(
              image, false, y, x_before,
              Project(energy.quiet_down, down_length, column_from, std::max(column_from + 1, column_to)),
              Project(energy.down, down_length, column_from, std::max(column_from + 1, column_to)), paper);
        });
  }
  // The lines' places once more, from the pixels beside the other axis' lines, now that those lie on the
  // cells' boundaries (BesideLinesProfile); not on symbols on paper, where nothing changes beside them.
  if (!x_gaps && !y_gaps) {
    const AxisFit x_checked = x, y_checked = y;
    both([&] { x = PlaceLines(image, true, x_checked, y_checked); },
         [&] { y = PlaceLines(image, false, y_checked, x_checked); });
  }
  {
    // Twice: each axis counts the cells over the other's extent, which may grow.
    for (int round = 0; round < 2; ++round) {
      GrowOverColour(image, true, x, y, paper);
      GrowOverColour(image, false, y, x, paper);
    }
    const AxisFit x_grown = x;
    TrimBlankEdges(image, true, x, y, paper);
    TrimBlankEdges(image, false, y, x_grown, paper);
  }

  grid.confidence = std::min(AxisConfidence(x), AxisConfidence(y));
  // The JPEG blocks of a photo make a grid of their own: an axis on them must stand out much more, or the
  // colour change much more across its lines than a block's seam changes it. A chart drawn at the blocks'
  // pitch shows it: its grid ends with margins of blank paper either side, on both axes, where a photo's
  // blocks run on; or its lines are drawn lines and boundaries between colours.
  const auto within_margins = [](const AxisFit& fit, int size) {
    return fit.phase + fit.first * fit.pitch >= kJpegChartMargin * fit.pitch &&
           fit.phase + fit.last * fit.pitch <= size - kJpegChartMargin * fit.pitch;
  };
  const bool framed = within_margins(x, image.Width()) && within_margins(y, image.Height());
  const auto on_seams = [&](const AxisFit& fit, const AxisFit& other, bool is_x) {
    if (!OnJpegBlocks(fit) || framed) return false;
    const auto [from, to] = is_x ? rows_over(other) : columns_over(other);
    if (to <= from) return true;
    const int along = std::min(is_x ? energy.height : energy.width, to * kBand) - from * kBand;
    const std::vector<double> profile =
        is_x ? Project(energy.across, across_length, from, to) : Project(energy.down, down_length, from, to);
    // Colour channels: a fourth byte is alpha or padding.
    const int channels = std::min(3, RowSource(image).Stride());
    return LineStep(profile, fit, along, channels) < kMinLineStepOnJpegBlocks;
  };
  const double min_x_contrast = on_seams(x, y, true) ? kMinContrastOnJpegBlocks : kMinContrast;
  const double min_y_contrast = on_seams(y, x, false) ? kMinContrastOnJpegBlocks : kMinContrast;
  const double aspect = x.pitch / y.pitch;
  const auto agrees = [&](const AxisFit& fit, double agreement) {
    return LinesAgree(fit, agreement, aspect);
  };
  grid.found = x.contrast >= min_x_contrast && y.contrast >= min_y_contrast && x.match >= kMinMeanMatch &&
               y.match >= kMinMeanMatch && agrees(x, x_agreement) && agrees(y, y_agreement);
  if (!grid.found) return grid;
  grid.pitch_x = x.pitch;
  grid.pitch_y = y.pitch;
  grid.left = x.phase + x.first * x.pitch;
  grid.top = y.phase + y.first * y.pitch;
  grid.columns = x.last - x.first;
  grid.rows = y.last - y.first;
  grid.right = grid.left + grid.columns * grid.pitch_x;
  grid.bottom = grid.top + grid.rows * grid.pitch_y;
  grid.phase_x = grid.left - std::floor(grid.left / grid.pitch_x) * grid.pitch_x;
  grid.phase_y = grid.top - std::floor(grid.top / grid.pitch_y) * grid.pitch_y;
  return grid;
}

}  // namespace petlehod
