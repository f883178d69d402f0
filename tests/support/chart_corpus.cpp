/*
 * Builds synthetic test images with known answers for a grid detector: charts of coloured cells
 * with grid lines, symbols, a title and a legend, plus smooth photo-like images and pure noise
 * that have no grid. RandomChartStyle turns a variant number into a ChartStyle, and MakeChart
 * draws it with a Random seeded by the same variant, so a variant gives the same draws on each
 * run. Drawing writes doubles into a byte BGR Canvas; per-pixel cell colours and line coverage
 * come from the per-axis tables of CoverAxis. Blur, uneven light, noise and a JPEG round trip then
 * degrade the canvas before ToBitmap converts it to the requested pixel format. GridMismatch
 * compares a detector's ChartGrid with the ChartTruth that MakeChart records and returns an empty
 * string on a match.
 */
#include "support/chart_corpus.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "support/jpeg_round_trip.h"

namespace petlehod {
namespace {

// SplitMix64: small, fast and the same everywhere.
class Random {
 public:
  explicit Random(std::uint64_t variant) : state_(variant * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Keeps the top 53 bits, so the result lies in [0, 1) and is a multiple of 2^-53.
  double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  double Uniform(double from, double to) { return from + (to - from) * Uniform(); }
  // Inclusive on both ends: Int(2, 8) takes Next() % 7 and yields 2 through 8.
  int Int(int from, int to) {
    return from + static_cast<int>(Next() % static_cast<std::uint64_t>(to - from + 1));
  }
  bool Chance(double p) { return Uniform() < p; }
  // Near enough to a standard normal for noise (the sum of four uniforms, scaled).
  double Normal() { return (Uniform() + Uniform() + Uniform() + Uniform() - 2.0) * 1.7320508; }

 private:
  std::uint64_t state_;
};

struct Colour {
  double b = 0, g = 0, r = 0;
};

constexpr Colour kPaper{236, 243, 246};

double Luma(const Colour& c) {
  return 0.114 * c.b + 0.587 * c.g + 0.299 * c.r;
}

// t = 0 gives a and t = 1 gives b; t is not clamped.
Colour Mix(const Colour& a, const Colour& b, double t) {
  return {a.b + (b.b - a.b) * t, a.g + (b.g - a.g) * t, a.r + (b.r - a.r) * t};
}

// BGR pixels, 3 bytes each, rows packed.
struct Canvas {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgr;
  Canvas(int w, int h) : width(w), height(h), bgr(static_cast<std::size_t>(w) * h * 3) {}
  // No bounds check: callers keep 0 ≤ x < width and 0 ≤ y < height.
  std::uint8_t* At(int x, int y) { return &bgr[(static_cast<std::size_t>(y) * width + x) * 3]; }
  // Rounds and clamps each channel to 0..255, so colours pushed out of range by noise or mixing
  // saturate instead of wrapping.
  void Set(int x, int y, const Colour& c) {
    std::uint8_t* p = At(x, y);
    p[0] = static_cast<std::uint8_t>(std::clamp(std::lround(c.b), 0L, 255L));
    p[1] = static_cast<std::uint8_t>(std::clamp(std::lround(c.g), 0L, 255L));
    p[2] = static_cast<std::uint8_t>(std::clamp(std::lround(c.r), 0L, 255L));
  }
  // Half-open [x0, x1) × [y0, y1), clipped to the canvas, so a rectangle reaching past an edge
  // draws only its visible part.
  void FillRect(int x0, int y0, int x1, int y1, const Colour& c) {
    for (int y = std::max(0, y0); y < std::min(height, y1); ++y)
      for (int x = std::max(0, x0); x < std::min(width, x1); ++x)
        Set(x, y, c);
  }
};

// Distance from p to the segment a–b.
double SegmentDistance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  // t is the projection of p onto the segment as a share of its length, clamped so that points
  // beyond either end measure to that end.
  const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - ax - t * dx, py - ay - t * dy);
}

enum class Glyph { kNone, kCross, kPlus, kDot, kCircle, kSlash, kBackslash };
constexpr int kGlyphs = 7;

// How much of a pixel whose centre lies (dx, dy) from a cell's centre a glyph of half-size s and stroke
// half-width w covers.
double GlyphCoverage(Glyph glyph, double dx, double dy, double s, double w) {
  double d = 1e9;
  switch (glyph) {
    case Glyph::kNone:
      return 0;
    case Glyph::kCross:
      d = std::min(SegmentDistance(dx, dy, -s, -s, s, s), SegmentDistance(dx, dy, -s, s, s, -s));
      break;
    case Glyph::kPlus:
      d = std::min(SegmentDistance(dx, dy, -s, 0, s, 0), SegmentDistance(dx, dy, 0, -s, 0, s));
      break;
    case Glyph::kDot:
      // A dot is a filled disc of radius 0.6 s: d is zero inside it, and w is cleared so that only
      // the half-pixel ramp softens its edge.
      d = std::max(0.0, std::hypot(dx, dy) - 0.6 * s);
      w = 0;
      break;
    case Glyph::kCircle:
      d = std::abs(std::hypot(dx, dy) - s);
      break;
    case Glyph::kSlash:
      d = SegmentDistance(dx, dy, -s, s, s, -s);
      break;
    case Glyph::kBackslash:
      d = SegmentDistance(dx, dy, -s, -s, s, s);
      break;
  }
  // Turns distance into antialiased coverage, which falls to 0 at distance w + 0.5 from the
  // centreline; e.g. w = 0.45 and d = 0.7 give 0.25.
  return std::clamp(w + 0.5 - d, 0.0, 1.0);
}

// For one axis: which cells each pixel overlaps and how much, and how much of it the grid lines cover.
struct AxisCover {
  std::vector<int> cell;         // cell under the pixel's start (−1: outside the chart)
  std::vector<int> next_cell;    // cell under its end
  std::vector<double> weight;    // share of the pixel in `cell`
  std::vector<int> centre_cell;  // cell under the pixel's centre
  std::vector<double> thin;      // coverage by thin lines
  std::vector<double> thick;     // coverage by thick lines
  std::vector<double> inside;    // share of the pixel within the chart, lines included
};

double Overlap(double a0, double a1, double b0, double b1) {
  return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
}

// For each pixel index along one axis, finds the one or two cells the pixel straddles and the
// share that falls in the first, so MakeChart can area-weight cell colours by combining the x and
// y tables. Grid line coverage is then added line by line; the outer lines (k = 0 and k = cells)
// and every thick_every-th line are thick.
AxisCover CoverAxis(int size, double origin, double pitch, int cells, int thick_every, double thin_width,
                    double thick_width) {
  AxisCover cover;
  cover.cell.resize(size);
  cover.next_cell.resize(size);
  cover.weight.resize(size);
  cover.centre_cell.resize(size);
  cover.thin.assign(size, 0.0);
  cover.thick.assign(size, 0.0);
  cover.inside.resize(size);
  const auto cell_at = [&](double x) {
    const double f = std::floor((x - origin) / pitch);
    return f < 0 || f >= cells ? -1 : static_cast<int>(f);
  };
  for (int i = 0; i < size; ++i) {
    // The 1e-9 nudges keep a pixel edge that lies exactly on a cell boundary from counting in the
    // neighbouring cell.
    cover.cell[i] = cell_at(i + 1e-9);
    cover.next_cell[i] = cell_at(i + 1 - 1e-9);
    cover.centre_cell[i] = cell_at(i + 0.5);
    if (cover.cell[i] == cover.next_cell[i]) {
      cover.weight[i] = 1;
    } else {
      // boundary is the cell edge inside the pixel; e.g. origin 10.5, pitch 8, pixel 18: 10.5 + 8
      // × floor(8.5 / 8) = 18.5, so weight 0.5 goes to cell 0 at the pixel's start and the rest to
      // cell 1.
      const double boundary = origin + pitch * std::floor((i + 1 - 1e-9 - origin) / pitch);
      cover.weight[i] = std::clamp(boundary - i, 0.0, 1.0);
    }
    // inside spans the chart from the outer edge of the first thick line to that of the last, so
    // lines are drawn only across the chart and end flush with its border.
    cover.inside[i] = Overlap(i, i + 1, origin - thick_width / 2, origin + cells * pitch + thick_width / 2);
  }
  for (int k = 0; k <= cells; ++k) {
    const bool thick = k == 0 || k == cells || (thick_every > 0 && k % thick_every == 0);
    const double width = thick ? thick_width : thin_width;
    const double at = origin + k * pitch;
    // Visits only pixels near the line; Overlap gives zero for any of them that the line doesn't
    // touch.
    for (int i = std::max(0, static_cast<int>(at - width) - 1);
         i < std::min(size, static_cast<int>(at + width) + 2); ++i) {
      // Coverage adds up, so it can exceed 1 where lines meet within a pixel; MakeChart caps it at
      // 1.
      const double o = Overlap(i, i + 1, at - width / 2, at + width / 2);
      (thick ? cover.thick : cover.thin)[i] += o;
    }
  }
  return cover;
}

// Separable Gaussian blur of the canvas, in place.
void Blur(Canvas& canvas, double sigma) {
  // The radius covers three sigma and is at least 1; the kernel is normalised to sum to 1 so that
  // flat areas keep their brightness.
  const int radius = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
  std::vector<double> kernel(2 * radius + 1);
  double total = 0;
  for (int i = -radius; i <= radius; ++i)
    total += kernel[i + radius] = std::exp(-0.5 * i * i / (sigma * sigma));
  for (double& k : kernel)
    k /= total;
  const int w = canvas.width, h = canvas.height;
  std::vector<double> line;
  // Filters `count` lines of `length` pixels reached through `at`. Each line is first copied to
  // doubles because results are written back in place, and samples past either end repeat the edge
  // pixel.
  const auto pass = [&](int count, int length, auto at) {
    line.resize(static_cast<std::size_t>(length) * 3);
    for (int j = 0; j < count; ++j) {
      for (int i = 0; i < length; ++i)
        for (int c = 0; c < 3; ++c)
          line[i * 3 + c] = at(j, i)[c];
      for (int i = 0; i < length; ++i) {
        double sum[3] = {0, 0, 0};
        for (int d = -radius; d <= radius; ++d) {
          const int s = std::clamp(i + d, 0, length - 1);
          for (int c = 0; c < 3; ++c)
            sum[c] += kernel[d + radius] * line[s * 3 + c];
        }
        for (int c = 0; c < 3; ++c)
          at(j, i)[c] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[c]), 0L, 255L));
      }
    }
  };
  // Rows first, then columns; the first pass rounds to bytes before the second reads them.
  pass(h, w, [&](int y, int x) { return canvas.At(x, y); });
  pass(w, h, [&](int x, int y) { return canvas.At(x, y); });
}

// Uneven light (a share `strength` lost towards one corner) and sensor noise.
void Scan(Canvas& canvas, double strength, double noise, Random& random) {
  const double angle = random.Uniform(0, 2 * 3.14159265358979);
  const double cx = std::cos(angle), cy = std::sin(angle);
  const double w = canvas.width, h = canvas.height;
  for (int y = 0; y < canvas.height; ++y) {
    for (int x = 0; x < canvas.width; ++x) {
      // t runs across the image along the random direction (cx, cy) and is 0.5 at the centre; e.g.
      // for a diagonal direction the factor 1.4142 brings t to 1 at the far corner, where the
      // light loses the full `strength`.
      const double t = 0.5 + 0.5 * ((x / w - 0.5) * cx + (y / h - 0.5) * cy) * 1.4142;
      const double light = 1 - strength * std::clamp(t, 0.0, 1.0);
      std::uint8_t* p = canvas.At(x, y);
      for (int c = 0; c < 3; ++c) {
        // Noise is added after the light falloff, with a fresh Normal draw for each channel.
        const double v = p[c] * light + (noise > 0 ? noise * random.Normal() : 0.0);
        p[c] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
    }
  }
}

void JpegRoundTrip(Canvas& canvas, int quality) {
  petlehod::JpegRoundTrip(canvas.At(0, 0), canvas.width, canvas.height, true, quality);
}

// The canvas in `format`: ie8p through a 6 × 7 × 6 colour cube, ie1g by a threshold at mid gray.
Bitmap ToBitmap(const Canvas& canvas, PixelFormat format) {
  Bitmap bitmap;
  // Throws when Allocate refuses the size, so a corpus image is never returned unallocated.
  if (!bitmap.Allocate(canvas.width, canvas.height, format)) throw std::runtime_error("corpus image too big");
  if (format == PixelFormat::ie8p) {
    // Palette order r, g, b with 6, 7 and 6 levels matches the index (r × 7 + g) × 6 + b used
    // below; green's levels step by 255 / 6.
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 7; ++g)
        for (int b = 0; b < 6; ++b)
          bitmap.Palette().push_back({static_cast<std::uint8_t>(b * 51),
                                      static_cast<std::uint8_t>(g * 255 / 6),
                                      static_cast<std::uint8_t>(r * 51)});
  }
  for (int y = 0; y < canvas.height; ++y) {
    std::uint8_t* row = bitmap.Row(y);
    // Bits are OR'd in below, so 1-bit rows have to start all zero.
    if (format == PixelFormat::ie1g) std::fill(row, row + bitmap.RowLength(), std::uint8_t{0});
    for (int x = 0; x < canvas.width; ++x) {
      const std::uint8_t* p = &canvas.bgr[(static_cast<std::size_t>(y) * canvas.width + x) * 3];
      // The integer weights sum to 256, so >> 8 gives a weighted average; white gives (255 × 256)
      // >> 8 = 255.
      const int luma = (p[0] * 29 + p[1] * 150 + p[2] * 77) >> 8;
      switch (format) {
        case PixelFormat::ie24RGB:
          std::copy(p, p + 3, row + 3 * x);
          break;
        case PixelFormat::ie32RGB:
          std::copy(p, p + 3, row + 4 * x);
          row[4 * x + 3] = 255;
          break;
        case PixelFormat::ie8g:
          row[x] = static_cast<std::uint8_t>(luma);
          break;
        case PixelFormat::ie8p: {
          // Each channel rounds to its nearest level; white gives b = 5, g = 6, r = 5 and index
          // (35 + 6) × 6 + 5 = 251, the last of the 252 entries.
          const int b = (p[0] + 25) / 51, g = (p[1] * 6 + 127) / 255, r = (p[2] + 25) / 51;
          row[x] = static_cast<std::uint8_t>((r * 7 + g) * 6 + b);
          break;
        }
        case PixelFormat::ie1g:
          // Bit 7 of each byte is the leftmost of its eight pixels; only light pixels set a bit.
          if (luma >= 128) row[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
          break;
        default:
          break;
      }
    }
  }
  bitmap.ZeroRowPadding();
  return bitmap;
}

// A line of made-up text: dark letter-sized blocks and word gaps, as a title or a legend entry shows.
void Text(Canvas& canvas, int x, int y, int height, int width, Random& random) {
  const Colour ink{30, 30, 30};
  // Words of 2 to 8 letters fill `width`. Each letter is a rectangle of random width that reaches
  // the baseline and either has full height or starts a quarter of the way down; a letter that
  // runs past the right end is clipped to it.
  for (int at = x; at < x + width;) {
    const int letters = random.Int(2, 8);
    for (int l = 0; l < letters && at < x + width; ++l) {
      const int w = random.Int(height / 4 + 1, height * 2 / 3 + 1);
      const int top = y + (random.Chance(0.3) ? 0 : height / 4);
      canvas.FillRect(at, top, std::min(at + w, x + width), y + height, ink);
      at += w + std::max(1, height / 6);
    }
    at += height / 2 + 2;
  }
}

}  // namespace

ChartStyle RandomChartStyle(std::uint64_t variant) {
  // Seeds with the variant XOR a constant, so the style's draws differ from those of MakeChart,
  // which seeds with the variant itself.
  Random random(variant ^ 0x5EEDull);
  ChartStyle style;
  // The pitch is log-uniform between 6 and 48 px, so each doubling of pitch is equally likely; 30%
  // of draws are rounded to whole pixels.
  style.pitch_x = std::exp(random.Uniform(std::log(6.0), std::log(48.0)));
  if (random.Chance(0.3)) style.pitch_x = std::round(style.pitch_x);
  // A quarter of styles get a different vertical pitch, within ±25% and kept in 6..48.
  style.pitch_y =
      random.Chance(0.25) ? std::clamp(style.pitch_x * random.Uniform(0.75, 1.25), 6.0, 48.0) : style.pitch_x;
  // Cell counts aim at a chart 300–900 px wide and 250–800 px high, clamped to 10..120 cells; e.g.
  // pitch 20 and a draw of 610 give 30 columns.
  style.columns = std::clamp(static_cast<int>(random.Uniform(300, 900) / style.pitch_x), 10, 120);
  style.rows = std::clamp(static_cast<int>(random.Uniform(250, 800) / style.pitch_y), 10, 120);
  style.lines = random.Chance(0.65);
  style.thick_every = style.lines ? std::array{0, 5, 10}[random.Int(0, 2)] : 0;
  // Every chart without lines gets fills.
  style.fills = !style.lines || random.Chance(0.6);
  style.symbols = random.Chance(0.6);
  style.surroundings = random.Chance(0.8);
  // 60% of styles are degraded as a scan would be; the rest keep ChartStyle's initial values for
  // these fields.
  if (random.Chance(0.6)) {
    style.blur = random.Chance(0.5) ? random.Uniform(0.4, 1.2) : 0.0;
    style.gradient = random.Uniform(0.05, 0.35);
    style.noise = random.Uniform(0.5, 4);
    style.jpeg_quality = random.Chance(0.8) ? random.Int(40, 90) : 0;
  }
  // 10% of styles are 8-bit gray, 5% are 32-bit and the remaining 85% are 24-bit.
  const double format = random.Uniform();
  style.format = format < 0.1    ? PixelFormat::ie8g
                 : format < 0.15 ? PixelFormat::ie32RGB
                                 : PixelFormat::ie24RGB;
  return style;
}

// Draws one chart of `style` and records its true grid: the origin (left, top), the pitches and
// the cell counts. Every random choice comes from one Random seeded by `variant` and is taken in a
// fixed order, so reordering the draws changes the image a variant gives.
CorpusImage MakeChart(const ChartStyle& style, std::uint64_t variant) {
  Random random(variant);
  CorpusImage result;
  result.description = Describe(style);
  const double chart_width = style.columns * style.pitch_x;
  const double chart_height = style.rows * style.pitch_y;
  const double min_pitch = std::min(style.pitch_x, style.pitch_y);

  // Where the chart lies and what surrounds it.
  double left = 0, top = 0;
  int width = 0, height = 0;
  int title_height = 0, legend_x = 0, legend_y = 0, legend_width = 0, legend_height = 0;
  // A margin beside the chart: more than a cell, or it would read as a column of blank cells.
  const auto margin = [&](double pitch) {
    return random.Int(static_cast<int>(pitch) + 4, static_cast<int>(pitch) + 40);
  };
  if (style.surroundings) {
    title_height = random.Int(14, 28);
    // The gap below the title is two vertical pitches or 12 px, whichever is more, plus up to 20
    // px.
    const int title_gap = static_cast<int>(std::max(2 * style.pitch_y, 12.0)) + random.Int(0, 20);
    // Uniform() adds a fractional part, so the grid's origin generally falls between pixel edges;
    // `top` gets one too.
    left = random.Int(static_cast<int>(std::max(2 * style.pitch_x, 10.0)),
                      static_cast<int>(4 * style.pitch_x) + 24) +
           random.Uniform();
    top = 8 + title_height + title_gap + random.Uniform();
    const bool legend_right = random.Chance(0.5);
    const int gap = static_cast<int>(2 * min_pitch) + random.Int(10, 30);
    // A legend on the right is at most as tall as the chart, and a legend below it at most as
    // wide.
    if (legend_right) {
      legend_width = random.Int(120, 200);
      legend_height = std::min(static_cast<int>(chart_height), random.Int(120, 300));
      legend_x = static_cast<int>(left + chart_width) + gap;
      legend_y = static_cast<int>(top);
      width = legend_x + legend_width + random.Int(8, 40);
      height = static_cast<int>(top + chart_height) + margin(style.pitch_y);
    } else {
      legend_width = std::min(static_cast<int>(chart_width), random.Int(200, 500));
      legend_height = random.Int(50, 110);
      legend_x = static_cast<int>(left);
      legend_y = static_cast<int>(top + chart_height) + gap;
      width = static_cast<int>(left + chart_width) + margin(style.pitch_x);
      height = legend_y + legend_height + random.Int(8, 40);
    }
  } else {
    // The chart fills the image: its outer lines lie on the image's edges.
    width = static_cast<int>(std::lround(chart_width));
    height = static_cast<int>(std::lround(chart_height));
  }

  // The cells' colours: a few patches of colour, with single odd cells, as a stitched picture has.
  std::vector<Colour> palette;
  // Colour 0 is paper: it never carries a symbol, and the legend starts at colour 1.
  const int colours = random.Int(6, 14);
  for (int i = 0; i < colours; ++i)
    palette.push_back(
        i == 0 ? kPaper : Colour{random.Uniform(20, 250), random.Uniform(20, 250), random.Uniform(20, 250)});
  // 1 + (i + k) % 6 always lies in 1..6, so a symbol chart gives each colour one of the six drawn
  // glyphs and never kNone.
  std::vector<Glyph> glyph_of(colours);
  for (int i = 0; i < colours; ++i)
    glyph_of[i] =
        style.symbols ? static_cast<Glyph>(1 + (i + random.Int(0, kGlyphs)) % (kGlyphs - 1)) : Glyph::kNone;
  const int patch = random.Int(3, 7);
  // Two spare patches per axis cover the +1 wander below: the last column's pc is at most columns
  // / patch.
  const int patches_x = style.columns / patch + 2, patches_y = style.rows / patch + 2;
  std::vector<int> patch_colour(static_cast<std::size_t>(patches_x) * patches_y);
  for (int& c : patch_colour)
    c = random.Int(0, colours - 1);
  std::vector<int> cell_colour(static_cast<std::size_t>(style.columns) * style.rows);
  for (int r = 0; r < style.rows; ++r) {
    for (int c = 0; c < style.columns; ++c) {
      // Patch edges wander so that the patches are not rectangles on a coarser grid.
      const int pc = (c + random.Int(0, 1)) / patch, pr = (r + random.Int(0, 1)) / patch;
      int colour = patch_colour[static_cast<std::size_t>(pr) * patches_x + pc];
      // One cell in five on average takes a random colour instead of its patch's.
      if (random.Chance(0.2)) colour = random.Int(0, colours - 1);
      cell_colour[static_cast<std::size_t>(r) * style.columns + c] = colour;
    }
  }

  // Thin lines are 1 px wide unless cells are at least 20 px; thick lines are 10–16% of the
  // smaller pitch, kept within 2..4 px.
  const double thin_width = min_pitch >= 20 ? random.Uniform(1, 1.6) : 1.0;
  const double thick_width = std::clamp(min_pitch * random.Uniform(0.1, 0.16), 2.0, 4.0);
  // Thin lines are a gray between black and paper, while thick ones are nearly black.
  const Colour thin_colour = Mix({0, 0, 0}, kPaper, random.Uniform(0.25, 0.6));
  const Colour thick_colour = Mix({0, 0, 0}, kPaper, random.Uniform(0.0, 0.15));
  const int thick_every = style.lines ? style.thick_every : 0;
  const AxisCover xs =
      CoverAxis(width, left, style.pitch_x, style.columns, thick_every, thin_width, thick_width);
  const AxisCover ys =
      CoverAxis(height, top, style.pitch_y, style.rows, thick_every, thin_width, thick_width);
  // Symbols scale with the smaller pitch; e.g. 20 px cells give half-size 5.6 and a stroke
  // half-width of 1.
  const double glyph_size = 0.28 * min_pitch;
  const double stroke = std::max(0.45, 0.05 * min_pitch);

  Canvas canvas(width, height);
  // Pixels outside the chart (cell −1) and all cells of charts without fills are paper.
  const auto cell_fill = [&](int cx, int cy) {
    if (cx < 0 || cy < 0) return kPaper;
    if (!style.fills) return kPaper;
    return palette[cell_colour[static_cast<std::size_t>(cy) * style.columns + cx]];
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The cells under the pixel, by area.
      const double wx = xs.weight[x], wy = ys.weight[y];
      Colour fill{};
      const int cxs[2] = {xs.cell[x], xs.next_cell[x]};
      const int cys[2] = {ys.cell[y], ys.next_cell[y]};
      const double wxs[2] = {wx, 1 - wx}, wys[2] = {wy, 1 - wy};
      for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
          const double weight = wxs[i] * wys[j];
          // The four cell combinations are weighted by area, and zero weights are skipped; e.g. wx
          // = 0.5 and wy = 1 blend two horizontal neighbours equally.
          if (weight <= 0) continue;
          const Colour c = cell_fill(cxs[i], cys[j]);
          fill.b += weight * c.b, fill.g += weight * c.g, fill.r += weight * c.r;
        }
      }
      // The symbol of the cell under the pixel's centre.
      const int cx = xs.centre_cell[x], cy = ys.centre_cell[y];
      if (cx >= 0 && cy >= 0) {
        const int colour = cell_colour[static_cast<std::size_t>(cy) * style.columns + cx];
        const Glyph glyph = colour == 0 ? Glyph::kNone : glyph_of[colour];
        if (glyph != Glyph::kNone) {
          const double dx = x + 0.5 - (left + (cx + 0.5) * style.pitch_x);
          const double dy = y + 0.5 - (top + (cy + 0.5) * style.pitch_y);
          const double coverage = GlyphCoverage(glyph, dx, dy, glyph_size, stroke);
          // Symbols are dark on light cells (luma above 110) and on charts without fills, and
          // light on dark cells.
          const Colour ink =
              Luma(palette[colour]) > 110 || !style.fills ? Colour{25, 25, 25} : Colour{250, 250, 250};
          fill = Mix(fill, ink, coverage);
        }
      }
      if (style.lines) {
        // Horizontal and vertical lines combine as 1 − (1 − a)(1 − b), so a pixel where they cross
        // isn't darkened twice; each direction counts only across the chart's extent on the other
        // axis.
        const double thin = 1 - (1 - std::min(1.0, xs.thin[x]) * ys.inside[y]) *
                                    (1 - std::min(1.0, ys.thin[y]) * xs.inside[x]);
        const double thick = 1 - (1 - std::min(1.0, xs.thick[x]) * ys.inside[y]) *
                                     (1 - std::min(1.0, ys.thick[y]) * xs.inside[x]);
        // Thick lines are laid over thin ones.
        fill = Mix(Mix(fill, thin_colour, thin), thick_colour, thick);
      }
      canvas.Set(x, y, fill);
    }
  }

  if (style.surroundings) {
    // The title starts at the chart's left edge, 8 px from the top, and stops at least 4 px short
    // of the image's right edge.
    Text(canvas, static_cast<int>(left), 8, title_height,
         std::min(width - static_cast<int>(left) - 4, random.Int(150, 500)), random);
    // The legend: a swatch with its symbol and a line of text per colour.
    const int swatch = 14;
    // One entry per non-paper colour, 20 px apart, until the next swatch would run past
    // legend_height.
    for (int i = 1, y = legend_y; i < colours && y + swatch <= legend_y + legend_height;
         ++i, y += swatch + 6) {
      canvas.FillRect(legend_x, y, legend_x + swatch, y + swatch, {20, 20, 20});
      canvas.FillRect(legend_x + 1, y + 1, legend_x + swatch - 1, y + swatch - 1, palette[i]);
      Text(canvas, legend_x + swatch + 6, y + 3, 9, std::max(10, legend_width - swatch - 10), random);
    }
  }

  // Degradations run in a fixed order (blur, then light and noise, then JPEG) and leave the
  // recorded truth as drawn.
  if (style.blur > 0) Blur(canvas, style.blur);
  if (style.gradient > 0 || style.noise > 0) Scan(canvas, style.gradient, style.noise, random);
  if (style.jpeg_quality > 0) JpegRoundTrip(canvas, style.jpeg_quality);
  result.image = ToBitmap(canvas, style.format);

  result.truth.has_grid = true;
  result.truth.pitch_x = style.pitch_x;
  result.truth.pitch_y = style.pitch_y;
  result.truth.left = left;
  result.truth.top = top;
  result.truth.columns = style.columns;
  result.truth.rows = style.rows;
  return result;
}

// Draws a grid-free image: a bilinear field of (fx + 1) × (fy + 1) random colours, soft elliptical
// blobs over it, a horizontal brightness ramp and per-channel noise.
CorpusImage MakePhoto(int width, int height, std::uint64_t variant, int jpeg_quality) {
  Random random(variant);
  CorpusImage result;
  result.description = "photo " + std::to_string(width) + "x" + std::to_string(height) +
                       (jpeg_quality ? " jpeg q" + std::to_string(jpeg_quality) : "");
  // Smooth colour: a coarse field of random colours, interpolated, over a ramp.
  const int fx = random.Int(3, 7), fy = random.Int(3, 6);
  std::vector<Colour> field(static_cast<std::size_t>(fx + 1) * (fy + 1));
  for (Colour& c : field)
    c = {random.Uniform(30, 230), random.Uniform(30, 230), random.Uniform(30, 230)};
  struct Blob {
    double x, y, rx, ry, softness;
    Colour colour;
  };
  std::vector<Blob> blobs(random.Int(4, 16));
  for (Blob& b : blobs)
    b = {random.Uniform(0, width),
         random.Uniform(0, height),
         random.Uniform(10, width / 4.0 + 10),
         random.Uniform(10, height / 4.0 + 10),
         random.Uniform(0.02, 0.3),
         {random.Uniform(0, 255), random.Uniform(0, 255), random.Uniform(0, 255)}};
  const double ramp = random.Uniform(-60, 60);
  const double noise = random.Uniform(3, 8);
  Canvas canvas(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width * fx, v = static_cast<double>(y) / height * fy;
      // i and j pick the field cell whose four corners are mixed; s and t are the position inside
      // it.
      const int i = std::min(static_cast<int>(u), fx - 1), j = std::min(static_cast<int>(v), fy - 1);
      const double s = u - i, t = v - j;
      const auto at = [&](int a, int b) { return field[static_cast<std::size_t>(b) * (fx + 1) + a]; };
      Colour c = Mix(Mix(at(i, j), at(i + 1, j), s), Mix(at(i, j + 1), at(i + 1, j + 1), s), t);
      for (const Blob& b : blobs) {
        const double d = std::hypot((x - b.x) / b.rx, (y - b.y) / b.ry);
        // A blob's weight is 1 well inside its ellipse and falls to 0 at the rim (d = 1); e.g.
        // softness 0.2 at d = 0.9 gives 0.5.
        c = Mix(c, b.colour, std::clamp((1 - d) / b.softness, 0.0, 1.0));
      }
      // The ramp grows from 0 at the left edge to `ramp` at the right and shifts all three
      // channels alike.
      const double shift = ramp * x / width;
      c = {c.b + shift + noise * random.Normal(), c.g + shift + noise * random.Normal(),
           c.r + shift + noise * random.Normal()};
      canvas.Set(x, y, c);
    }
  }
  if (jpeg_quality > 0) JpegRoundTrip(canvas, jpeg_quality);
  result.image = ToBitmap(canvas, PixelFormat::ie24RGB);
  return result;
}

CorpusImage MakeNoise(int width, int height, std::uint64_t variant) {
  Random random(variant);
  CorpusImage result;
  result.description = "noise " + std::to_string(width) + "x" + std::to_string(height);
  Canvas canvas(width, height);
  for (std::uint8_t& byte : canvas.bgr)
    byte = static_cast<std::uint8_t>(random.Next() >> 56);
  result.image = ToBitmap(canvas, PixelFormat::ie24RGB);
  return result;
}

std::string Describe(const ChartStyle& style) {
  char text[256];
  // snprintf truncates the text to the buffer if it runs long.
  std::snprintf(
      text, sizeof text,
      "pitch %.3f x %.3f, %d x %d cells, %s%s%s%s%s, blur %.2f, light %.2f, noise %.1f, jpeg %d, format %d",
      style.pitch_x, style.pitch_y, style.columns, style.rows, style.lines ? "lines" : "no lines",
      style.lines && style.thick_every ? (style.thick_every == 5 ? " thick/5" : " thick/10") : "",
      style.fills ? ", fills" : "", style.symbols ? ", symbols" : "",
      style.surroundings ? ", surroundings" : ", no margins", style.blur, style.gradient, style.noise,
      style.jpeg_quality, static_cast<int>(style.format));
  return text;
}

// Returns an empty string when the found grid matches the truth, and a description of the mismatch
// otherwise; when the truth has no grid, only finding one is a mismatch.
std::string GridMismatch(const ChartGrid& grid, const ChartTruth& truth) {
  char text[256];
  if (!truth.has_grid) {
    if (!grid.found) return {};
    std::snprintf(text, sizeof text, "a grid where there is none: pitch %.3f x %.3f, %d x %d cells",
                  grid.pitch_x, grid.pitch_y, grid.columns, grid.rows);
    return text;
  }
  if (!grid.found) return "no grid found";
  // The line nearest to the expected one, wherever the found grid counts from.
  const auto line_error = [](double found, double expected, double pitch) {
    // Reduces the offset to within half a pitch of zero, so a grid counted from any line still
    // matches; e.g. found 72.0, expected 12.5, pitch 20: fmod gives 19.5, which wraps to −0.5,
    // error 0.5.
    const double d = std::fmod(found - expected, pitch);
    return std::abs(d > pitch / 2 ? d - pitch : d < -pitch / 2 ? d + pitch : d);
  };
  const double pitch_error =
      std::max(std::abs(grid.pitch_x / truth.pitch_x - 1), std::abs(grid.pitch_y / truth.pitch_y - 1));
  const double phase_error = std::max(line_error(grid.phase_x, truth.left, truth.pitch_x),
                                      line_error(grid.phase_y, truth.top, truth.pitch_y));
  const double extent_error =
      std::max({std::abs(grid.left - truth.left), std::abs(grid.top - truth.top),
                std::abs(grid.right - truth.Right()), std::abs(grid.bottom - truth.Bottom())});
  // A match needs a pitch within 0.2%, lines within half a pixel, exact cell counts and all four
  // edges within 1 px.
  if (pitch_error <= 0.002 && phase_error <= 0.5 && grid.columns == truth.columns &&
      grid.rows == truth.rows && extent_error <= 1.0)
    return {};
  std::snprintf(
      text, sizeof text,
      "found pitch %.4f x %.4f (error %.3f %%), lines off by %.2f px, %d x %d cells from (%.2f, %.2f); "
      "expected from (%.2f, %.2f)",
      grid.pitch_x, grid.pitch_y, 100 * pitch_error, phase_error, grid.columns, grid.rows, grid.left,
      grid.top, truth.left, truth.top);
  return text;
}

}  // namespace petlehod
