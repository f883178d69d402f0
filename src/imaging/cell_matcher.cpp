#include "imaging/cell_matcher.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace petlehod {
namespace {

constexpr int kMapSize = CellDescriptors::kMapSize;
constexpr int kMapBytes = CellDescriptors::kMapBytes;

// ---- Reading pixels of any held format as red, green, blue and a lightness. ----

struct PixelRgb {
  std::uint8_t r, g, b;
};

// The image's pixels as red, green and blue, whatever the format: palette colours for ie8p (black beyond
// the palette), gray for ie8g and ie1g.
class PixelReader {
 public:
  explicit PixelReader(const Bitmap& image) : image_(image), format_(image.Format()) {
    for (std::size_t i = 0; i < image.Palette().size() && i < 256; ++i) {
      const PaletteEntry& entry = image.Palette()[i];
      palette_[i] = {entry.r, entry.g, entry.b};
    }
  }

  // Pixels x0 … x1 − 1 of row y into `out`.
  void Read(int y, int x0, int x1, PixelRgb* out) const {
    const std::uint8_t* row = image_.Row(y);
    switch (format_) {
      case PixelFormat::ie24RGB:
        for (int x = x0; x < x1; ++x, ++out)
          *out = {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
        break;
      case PixelFormat::ie32RGB:
        for (int x = x0; x < x1; ++x, ++out)
          *out = {row[4 * x + 2], row[4 * x + 1], row[4 * x]};
        break;
      case PixelFormat::ie8g:
        for (int x = x0; x < x1; ++x, ++out)
          *out = {row[x], row[x], row[x]};
        break;
      case PixelFormat::ie8p:
        for (int x = x0; x < x1; ++x, ++out)
          *out = palette_[row[x]];
        break;
      case PixelFormat::ie1g:
        for (int x = x0; x < x1; ++x, ++out) {
          const std::uint8_t v = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
          *out = {v, v, v};
        }
        break;
      default:
        for (int x = x0; x < x1; ++x, ++out)
          *out = {0, 0, 0};
        break;
    }
  }

 private:
  const Bitmap& image_;
  PixelFormat format_;
  std::array<PixelRgb, 256> palette_{};  // entries beyond the palette stay black
};

int Lightness(const PixelRgb& p) {
  return (p.r * 77 + p.g * 150 + p.b * 29) >> 8;
}

// sRGB levels → CIE L*a*b* (D65). Linear light from a table of the 256 levels, between them linearly (a
// cell's colour is a mean, so fractional).
const std::array<float, 257>& LinearTable() {
  static const std::array<float, 257> table = [] {
    std::array<float, 257> t{};
    for (int i = 0; i < 256; ++i) {
      const double v = i / 255.0;
      t[i] = static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
    t[256] = t[255];
    return t;
  }();
  return table;
}

float ToLinear(float v) {
  const std::array<float, 257>& table = LinearTable();
  v = std::clamp(v, 0.0f, 255.0f);
  const int i = static_cast<int>(v);
  return table[i] + (v - static_cast<float>(i)) * (table[i + 1] - table[i]);
}

float LabF(float t) {
  return t > 216.0f / 24389.0f ? std::cbrt(t) : (24389.0f / 27.0f * t + 16.0f) / 116.0f;
}

std::array<float, 3> ToLab(float r, float g, float b) {
  const float lr = ToLinear(r), lg = ToLinear(g), lb = ToLinear(b);
  const float x = (0.4124564f * lr + 0.3575761f * lg + 0.1804375f * lb) / 0.95047f;
  const float y = 0.2126729f * lr + 0.7151522f * lg + 0.0721750f * lb;
  const float z = (0.0193339f * lr + 0.1191920f * lg + 0.9503041f * lb) / 1.08883f;
  const float fx = LabF(x), fy = LabF(y), fz = LabF(z);
  return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

// ---- One cell. ----

// A pixel's lightness may differ this much from the background's and still count as background.
constexpr int kBackgroundSpread = 24;

// Windows this many rows high and more sum the background's colour over every other row.
constexpr int kColourHalfRows = 20;

// Ink counts towards a symbol's centre only beyond this difference from the background (levels).
constexpr int kInkThreshold = 20;

// The part of a cell that is described, in continuous image coordinates: the cell inset from its lines.
struct Interior {
  double x0, y0, x1, y1;
  double shift_x, shift_y;  // how far the map may follow the ink off the interior's centre
};

// How far the map may follow a symbol off the cell's centre: a scan's shift of a pixel and a little more,
// less in small cells.
double ShiftRoom(double pitch) {
  return std::min(1.2, 0.06 * pitch);
}

// The inset: room for a thick line (a fourteenth of the pitch on each side of it, at least a pixel), for
// blur and JPEG's ringing beside it, and for the map following the symbol; at most 35 % of the pitch.
double Inset(double pitch) {
  return std::min(std::max(1.0, 0.07 * pitch) + 0.7 + ShiftRoom(pitch), 0.35 * pitch);
}

Interior InteriorOf(const ChartGrid& grid, int column, int row) {
  const double mx = Inset(grid.pitch_x), my = Inset(grid.pitch_y);
  const double x0 = grid.left + column * grid.pitch_x, y0 = grid.top + row * grid.pitch_y;
  return {x0 + mx, y0 + my, x0 + grid.pitch_x - mx, y0 + grid.pitch_y - my, ShiftRoom(grid.pitch_x),
          ShiftRoom(grid.pitch_y)};
}

// The box filter that resamples [from, from + kMapSize · step) onto kMapSize samples, over pixels
// first … first + count − 1: per sample, its first pixel, how many and their weights (summing to 1).
struct AxisWeights {
  std::array<int, kMapSize> begin{};
  std::array<int, kMapSize> end{};
  std::vector<float> weights;  // per sample, end − begin weights, one after the other
  std::array<int, kMapSize> offset{};
};

void BuildWeights(double from, double step, int first, int count, AxisWeights& axis) {
  axis.weights.clear();
  for (int k = 0; k < kMapSize; ++k) {
    double a = from + k * step, b = a + step;
    a = std::clamp(a, static_cast<double>(first), static_cast<double>(first + count));
    b = std::clamp(b, static_cast<double>(first), static_cast<double>(first + count));
    if (b - a < 1e-3) {
      // The sample fell off the window (a cell on the image's edge): take the nearest pixel.
      const int p = std::clamp(static_cast<int>(std::floor(a)), first, first + count - 1) - first;
      axis.begin[k] = p;
      axis.end[k] = p + 1;
      axis.offset[k] = static_cast<int>(axis.weights.size());
      axis.weights.push_back(1.0f);
      continue;
    }
    const int p0 = static_cast<int>(std::floor(a)), p1 = static_cast<int>(std::ceil(b));
    axis.begin[k] = p0 - first;
    axis.end[k] = p1 - first;
    axis.offset[k] = static_cast<int>(axis.weights.size());
    for (int p = p0; p < p1; ++p)
      axis.weights.push_back(
          static_cast<float>((std::min<double>(b, p + 1) - std::max<double>(a, p)) / (b - a)));
  }
}

// The middle between where 5 % and 95 % of a profile's mass `total` is reached, in the profile's pixel
// coordinates (pixel i covering [i, i + 1)).
double MiddleOfExtent(const std::vector<float>& profile, float total) {
  const auto reach = [&](float share) {
    float sum = 0;
    for (std::size_t i = 0; i < profile.size(); ++i) {
      if (sum + profile[i] >= share * total) return i + (share * total - sum) / std::max(profile[i], 1e-6f);
      sum += profile[i];
    }
    return static_cast<float>(profile.size());
  };
  return 0.5 * (reach(0.05f) + reach(0.95f));
}

// Working memory of one thread, reused from cell to cell.
struct Scratch {
  std::vector<PixelRgb> line;      // one row of the window, for formats without a fast path
  std::vector<std::uint8_t> light;  // the window's lightness, w × h
  std::vector<float> rows;          // the window's rows resampled across: height × kMapSize
  std::vector<float> profile_x, profile_y;
  AxisWeights across, down;
};

// Lightness of 24- and 32-bit pixels (blue, green, red in memory), straight from the row.
template <int kBytes>
void RowLightness(const std::uint8_t* p, int count, std::uint8_t* out) {
  for (int x = 0; x < count; ++x, p += kBytes)
    out[x] = static_cast<std::uint8_t>((p[2] * 77 + p[1] * 150 + p[0] * 29) >> 8);
}

// Sums of red, green and blue of the pixels x0 … x1 − 1 of a row whose lightness lies within `band` of
// `centre`.
struct ColourSum {
  long r = 0, g = 0, b = 0, n = 0;
};
// Without branches: whether a pixel is near is as often one as the other where a symbol's strokes cross.
template <int kBytes>
void SumNear(const std::uint8_t* p, const std::uint8_t* light, int count, int centre, int band, ColourSum& sum) {
  int r = 0, g = 0, b = 0, n = 0;
  for (int x = 0; x < count; ++x, p += kBytes) {
    const int near = -static_cast<int>(std::abs(light[x] - centre) <= band);  // all ones or zero
    r += p[2] & near, g += p[1] & near, b += p[0] & near, n -= near;
  }
  sum.r += r, sum.g += g, sum.b += b, sum.n += n;
}
void SumNear(const PixelRgb* p, const std::uint8_t* light, int count, int centre, int band, ColourSum& sum) {
  for (int x = 0; x < count; ++x) {
    if (std::abs(light[x] - centre) > band) continue;
    sum.r += p[x].r, sum.g += p[x].g, sum.b += p[x].b, ++sum.n;
  }
}

void DescribeCell(const PixelReader& reader, const Bitmap& image, const ChartGrid& grid, int column, int row,
                  Scratch& s, float* lab, std::uint8_t* map) {
  const Interior in = InteriorOf(grid, column, row);
  // The window read: the interior and the room to follow the ink, within the image.
  const double wl = in.x0 - in.shift_x, wt = in.y0 - in.shift_y, wr = in.x1 + in.shift_x, wb = in.y1 + in.shift_y;
  const int wx0 = std::max(0, static_cast<int>(std::floor(wl)));
  const int wy0 = std::max(0, static_cast<int>(std::floor(wt)));
  const int wx1 = std::min(image.Width(), static_cast<int>(std::ceil(wr)));
  const int wy1 = std::min(image.Height(), static_cast<int>(std::ceil(wb)));
  if (wx1 <= wx0 || wy1 <= wy0) {
    // Wholly outside the image: a blank cell of nothing.
    lab[0] = lab[1] = lab[2] = 0;
    std::fill(map, map + kMapBytes, std::uint8_t{128});
    return;
  }
  const int w = wx1 - wx0, h = wy1 - wy0;
  const PixelFormat format = image.Format();
  const bool direct = format == PixelFormat::ie24RGB || format == PixelFormat::ie32RGB;
  const int bytes = format == PixelFormat::ie32RGB ? 4 : 3;
  s.light.resize(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* out = &s.light[static_cast<std::size_t>(y) * w];
    if (format == PixelFormat::ie24RGB) {
      RowLightness<3>(image.Row(wy0 + y) + 3 * wx0, w, out);
    } else if (format == PixelFormat::ie32RGB) {
      RowLightness<4>(image.Row(wy0 + y) + 4 * wx0, w, out);
    } else if (format == PixelFormat::ie8g) {
      std::copy(image.Row(wy0 + y) + wx0, image.Row(wy0 + y) + wx1, out);
    } else {
      s.line.resize(w);
      reader.Read(wy0 + y, wx0, wx1, s.line.data());
      for (int x = 0; x < w; ++x)
        out[x] = static_cast<std::uint8_t>(Lightness(s.line[x]));
    }
  }

  // The interior's pixels (their centres inside it), in window coordinates.
  const int ix0 = std::clamp(static_cast<int>(std::ceil(in.x0 - 0.5)) - wx0, 0, w - 1);
  const int iy0 = std::clamp(static_cast<int>(std::ceil(in.y0 - 0.5)) - wy0, 0, h - 1);
  const int ix1 = std::clamp(static_cast<int>(std::ceil(in.x1 - 0.5)) - wx0, ix0 + 1, w);
  const int iy1 = std::clamp(static_cast<int>(std::ceil(in.y1 - 0.5)) - wy0, iy0 + 1, h);

  // The background's lightness: where most of the window's outer ring lies, a pixel and a half wide,
  // between the grid lines' reach and the symbol (symbols keep to the middle 60 … 70 % of a cell). Paper or
  // a fill keeps within a few levels while a grid line reaching in (a thick one, or in a small cell) spreads
  // over many with its blurred edges: the densest band of the ring's lightness, not its median, which such a
  // line moves once it covers a third of the ring.
  const int ring_left = std::clamp(static_cast<int>(std::ceil(wl + 1.0)) - wx0, 1, w);
  const int ring_right = std::clamp(static_cast<int>(std::floor(wr - 2.0)) + 1 - wx0, 0, w - 1);
  const int ring_top = std::clamp(static_cast<int>(std::ceil(wt + 1.0)) - wy0, 1, h);
  const int ring_bottom = std::clamp(static_cast<int>(std::floor(wb - 2.0)) + 1 - wy0, 0, h - 1);
  std::array<int, 256> histogram{};
  const auto count_ring = [&](int y, int x0, int x1) {
    const std::uint8_t* l = &s.light[static_cast<std::size_t>(y) * w];
    for (int x = x0; x < x1; ++x)
      ++histogram[l[x]];
  };
  for (int y = 0; y < h; ++y) {
    if (y < ring_top || y >= ring_bottom) {
      count_ring(y, 0, w);
    } else {
      count_ring(y, 0, ring_left);
      count_ring(y, std::max(ring_left, ring_right), w);
    }
  }
  int ring_lightness = 0;
  {
    constexpr int kHalf = kBackgroundSpread / 2;
    int in_band = 0, most = -1;
    for (int v = 0; v <= kHalf; ++v)
      in_band += histogram[v];
    for (int v = 0; v < 256; ++v) {
      if (v > 0) {
        if (v + kHalf <= 255) in_band += histogram[v + kHalf];
        if (v - kHalf - 1 >= 0) in_band -= histogram[v - kHalf - 1];
      }
      if (in_band > most) most = in_band, ring_lightness = v;
    }
  }

  // The background's colour: the mean of the window's pixels near that lightness; then the mean of those
  // within a third of that band of the first mean's lightness. The first takes in part of the blurred edge
  // of a line or a stroke, which moves a plain colour by a few ΔE where the cell lies a little off the grid
  // (near colours were told apart in one part of a chart and not in another).
  const auto sum_rows = [&](int centre, int band, int first_row, int step, ColourSum& sum) {
    for (int y = first_row; y < h; y += step) {
      const std::uint8_t* l = &s.light[static_cast<std::size_t>(y) * w];
      if (direct) {
        const std::uint8_t* p = image.Row(wy0 + y) + bytes * wx0;
        if (bytes == 3)
          SumNear<3>(p, l, w, centre, band, sum);
        else
          SumNear<4>(p, l, w, centre, band, sum);
      } else {
        s.line.resize(w);
        reader.Read(wy0 + y, wx0, wx1, s.line.data());
        SumNear(s.line.data(), l, w, centre, band, sum);
      }
    }
  };
  const auto lightness_of = [](const ColourSum& sum) {
    return static_cast<int>((77 * sum.r + 150 * sum.g + 29 * sum.b) / (256 * sum.n));
  };
  // In a large cell every other row is plenty: the mean is of hundreds of pixels still.
  const int step = h >= kColourHalfRows ? 2 : 1;
  ColourSum sum;
  sum_rows(ring_lightness, kBackgroundSpread, 0, step, sum);
  if (sum.n == 0) sum_rows(ring_lightness, kBackgroundSpread, 1, 2, sum);
  // Ink is measured from the first: a symbol's own edge is part of what sets it apart.
  const int background_lightness = lightness_of(sum);
  ColourSum near;
  sum_rows(background_lightness, kBackgroundSpread / 3, 0, step, near);
  if (near.n > 0) sum = near;
  const float fn = static_cast<float>(sum.n);
  const std::array<float, 3> background = ToLab(sum.r / fn, sum.g / fn, sum.b / fn);
  std::copy(background.begin(), background.end(), lab);

  // Ink: how much darker than the background each pixel is (negative: lighter); and where the symbol lies,
  // as the middle of its extent on each axis (between 5 % and 95 % of its ink), which keeps a T or a
  // triangle where it is drawn rather than pulling it towards its heavier part.
  s.profile_x.assign(w, 0.0f);
  s.profile_y.assign(h, 0.0f);
  float weight = 0;
  for (int y = iy0; y < iy1; ++y) {
    const std::uint8_t* l = &s.light[static_cast<std::size_t>(y) * w];
    float row_weight = 0;
    int row_strength = 0;
    for (int x = ix0; x < ix1; ++x) {
      const int strength = std::max(0, std::abs(background_lightness - l[x]) - kInkThreshold);
      s.profile_x[x] += static_cast<float>(strength);
      row_strength += strength;
    }
    row_weight = static_cast<float>(row_strength);
    s.profile_y[y] = row_weight;
    weight += row_weight;
  }
  double dx = 0, dy = 0;
  if (weight > 4.0f * kInkThreshold) {
    dx = std::clamp(MiddleOfExtent(s.profile_x, weight) + wx0 - 0.5 * (in.x0 + in.x1), -in.shift_x, in.shift_x);
    dy = std::clamp(MiddleOfExtent(s.profile_y, weight) + wy0 - 0.5 * (in.y0 + in.y1), -in.shift_y, in.shift_y);
  }

  // The map: the interior, moved onto the ink's middle, resampled onto kMapSize × kMapSize by area.
  BuildWeights(in.x0 + dx, (in.x1 - in.x0) / kMapSize, wx0, w, s.across);
  BuildWeights(in.y0 + dy, (in.y1 - in.y0) / kMapSize, wy0, h, s.down);
  // Only the rows the map reaches.
  const int y_first = s.down.begin[0], y_last = s.down.end[kMapSize - 1];
  s.rows.resize(static_cast<std::size_t>(h) * kMapSize);
  const float bg = static_cast<float>(background_lightness);
  for (int y = y_first; y < y_last; ++y) {
    const std::uint8_t* l = &s.light[static_cast<std::size_t>(y) * w];
    float* out = &s.rows[static_cast<std::size_t>(y) * kMapSize];
    for (int k = 0; k < kMapSize; ++k) {
      const float* wk = &s.across.weights[s.across.offset[k]];
      float total = 0;
      for (int x = s.across.begin[k]; x < s.across.end[k]; ++x)
        total += *wk++ * static_cast<float>(l[x]);
      out[k] = bg - total;  // the weights sum to 1
    }
  }
  // Resampled down, then smoothed by [1 2 1] on both axes, so that a stroke half a sample off its place
  // changes the map little.
  float resampled[kMapSize][kMapSize];
  for (int j = 0; j < kMapSize; ++j) {
    float* total = resampled[j];
    std::fill(total, total + kMapSize, 0.0f);
    const float* wj = &s.down.weights[s.down.offset[j]];
    for (int y = s.down.begin[j]; y < s.down.end[j]; ++y, ++wj) {
      const float* in_row = &s.rows[static_cast<std::size_t>(y) * kMapSize];
      for (int k = 0; k < kMapSize; ++k)
        total[k] += *wj * in_row[k];
    }
  }
  float across[kMapSize][kMapSize];
  for (int j = 0; j < kMapSize; ++j)
    for (int k = 0; k < kMapSize; ++k)
      across[j][k] = 0.5f * resampled[j][k] + 0.25f * (resampled[j][std::max(k - 1, 0)] +
                                                       resampled[j][std::min(k + 1, kMapSize - 1)]);
  for (int j = 0; j < kMapSize; ++j)
    for (int k = 0; k < kMapSize; ++k) {
      const float v = 0.5f * across[j][k] +
                      0.25f * (across[std::max(j - 1, 0)][k] + across[std::min(j + 1, kMapSize - 1)][k]);
      // Rounded by adding a half: the level is above zero once clamped.
      map[j * kMapSize + k] =
          static_cast<std::uint8_t>(static_cast<int>(std::clamp(128.5f + 0.5f * v, 0.0f, 255.0f)));
    }
}

// The mean difference between neighbouring samples of a map, in levels: how much a shift changes it.
float Busyness(const std::uint8_t* map) {
  int sum = 0;
  for (int j = 0; j < kMapSize; ++j)
    for (int k = 0; k < kMapSize; ++k) {
      const int v = map[j * kMapSize + k];
      if (k + 1 < kMapSize) sum += std::abs(v - map[j * kMapSize + k + 1]);
      if (j + 1 < kMapSize) sum += std::abs(v - map[(j + 1) * kMapSize + k]);
    }
  return 2.0f * static_cast<float>(sum) / kMapBytes;
}

int MapDistance(const std::uint8_t* a, const std::uint8_t* b);
float MapLevels(int distance);

// Map distances (root mean square, levels) beyond this are far from alike whatever the shift; below it a
// shift is looked for.
constexpr float kShiftBelow = 80.0f;
// The same as a MapDistance: kMapBytes · (levels / 2)².
constexpr int kShiftBelowDistance = static_cast<int>(kMapBytes * (kShiftBelow / 2) * (kShiftBelow / 2));

// A map to compare others with, and its slopes: the distance of a cell's map from it is what remains of
// their difference once the best shift of up to a sample on each axis is taken out, to first order (the
// slopes times the shift). The centring on the ink's extent leaves a symbol up to a pixel off where JPEG,
// blur and the pixel grid move its edges; cells of one symbol then differ mostly by such a shift.
class ShiftableMap {
 public:
  explicit ShiftableMap(const std::uint8_t* map) {
    std::int64_t xx = 0, xy = 0, yy = 0;
    for (int y = 0; y < kMapSize; ++y)
      for (int x = 0; x < kMapSize; ++x) {
        const int k = y * kMapSize + x;
        level_[k] = map[k];
        // Twice the slopes, to stay in whole numbers.
        const int sx = map[y * kMapSize + std::min(x + 1, kMapSize - 1)] - map[y * kMapSize + std::max(x - 1, 0)];
        const int sy = map[std::min(y + 1, kMapSize - 1) * kMapSize + x] - map[std::max(y - 1, 0) * kMapSize + x];
        slope_x_[k] = static_cast<std::int16_t>(sx);
        slope_y_[k] = static_cast<std::int16_t>(sy);
        xx += sx * sx;
        xy += sx * sy;
        yy += sy * sy;
      }
    xx_ = 0.25f * static_cast<float>(xx);
    xy_ = 0.25f * static_cast<float>(xy);
    yy_ = 0.25f * static_cast<float>(yy);
    determinant_ = xx_ * yy_ - xy_ * xy_;
  }

  // The sum of squared differences from `other` left after the best shift of at most a sample on each axis
  // (the same units as MapDistance).
  int Distance(const std::uint8_t* other) const {
    int total = 0, along_x2 = 0, along_y2 = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i t = zero, ax = zero, ay = zero;
    for (int k = 0; k < kMapBytes; k += 16) {
      const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(other + k));
      for (int half = 0; half < 2; ++half) {
        const __m128i wide = half == 0 ? _mm_unpacklo_epi8(o, zero) : _mm_unpackhi_epi8(o, zero);
        const int at = k + 8 * half;
        const __m128i d = _mm_sub_epi16(wide, _mm_load_si128(reinterpret_cast<const __m128i*>(&level_[at])));
        t = _mm_add_epi32(t, _mm_madd_epi16(d, d));
        ax = _mm_add_epi32(ax, _mm_madd_epi16(d, _mm_load_si128(reinterpret_cast<const __m128i*>(&slope_x_[at]))));
        ay = _mm_add_epi32(ay, _mm_madd_epi16(d, _mm_load_si128(reinterpret_cast<const __m128i*>(&slope_y_[at]))));
      }
    }
    const auto sum = [](__m128i v) {
      v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
      v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
      return _mm_cvtsi128_si32(v);
    };
    total = sum(t), along_x2 = sum(ax), along_y2 = sum(ay);
#else
    for (int k = 0; k < kMapBytes; ++k) {
      const int d = other[k] - level_[k];
      total += d * d;
      along_x2 += d * slope_x_[k];
      along_y2 += d * slope_y_[k];
    }
#endif
    // A blank map has no slopes to shift along.
    if (determinant_ <= 1e-3f * (xx_ * yy_ + 1.0f)) return total;
    const float along_x = 0.5f * static_cast<float>(along_x2), along_y = 0.5f * static_cast<float>(along_y2);
    const float a = std::clamp((yy_ * along_x - xy_ * along_y) / determinant_, -1.0f, 1.0f);
    const float b = std::clamp((xx_ * along_y - xy_ * along_x) / determinant_, -1.0f, 1.0f);
    const float left = static_cast<float>(total) - 2 * (a * along_x + b * along_y) + a * a * xx_ +
                       2 * a * b * xy_ + b * b * yy_;
    return static_cast<int>(std::max(0.0f, left));
  }

 private:
  alignas(16) std::array<std::int16_t, kMapBytes> level_{};
  alignas(16) std::array<std::int16_t, kMapBytes> slope_x_{};
  alignas(16) std::array<std::int16_t, kMapBytes> slope_y_{};
  float xx_ = 0, xy_ = 0, yy_ = 0, determinant_ = 0;
};

// The distance of `other` from a map, a shift forgiven when it could matter.
int ShiftedDistance(const std::uint8_t* map, const ShiftableMap& shiftable, const std::uint8_t* other) {
  const int plain = MapDistance(map, other);
  return plain < kShiftBelowDistance ? std::min(plain, shiftable.Distance(other)) : plain;
}

// The cells the chart's noise is measured on: probe p of `probes`, and other o of `others` that each probe
// is compared with, both spread evenly over the chart's `count` cells (the others a little further on for
// each probe).
int ProbeCell(int p, int probes, int count) {
  return static_cast<int>((static_cast<long long>(p) * count) / probes);
}
int OtherCell(int o, int others, int p, int count) {
  return static_cast<int>((static_cast<long long>(o) * count) / others + 7 * p) % count;
}

// The median distance of a cell's colour to the nearest other cell's, for a sample of cells, in whatever
// coordinates `colours` holds (three per cell).
float NearestColourMedian(const std::vector<float>& colours, int count) {
  const int probes = std::min(count, 256), others = std::min(count, 4096);
  std::vector<float> nearest;
  for (int p = 0; p < probes; ++p) {
    const int i = ProbeCell(p, probes, count);
    const float* a = &colours[3 * static_cast<std::size_t>(i)];
    float best = 1e9f;
    for (int o = 0; o < others; ++o) {
      const int j = OtherCell(o, others, p, count);
      if (j == i) continue;
      const float* b = &colours[3 * static_cast<std::size_t>(j)];
      best = std::min(best, (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
    }
    if (best < 1e9f) nearest.push_back(std::sqrt(best));
  }
  if (nearest.empty()) return 0.5f;
  std::nth_element(nearest.begin(), nearest.begin() + nearest.size() / 2, nearest.end());
  return nearest[nearest.size() / 2];
}

// The chart's noise: for a sample of cells, the nearest colour among a larger sample of cells, and the
// nearest map among those of nearly the same colour, as a share of the cell's busyness; the medians of
// those. On a chart where most cells share their content with many others, the nearest is one of the same.
void MeasureNoise(CellDescriptors& cells) {
  const int count = cells.Count();
  const int probes = std::min(count, 256), others = std::min(count, 4096);
  std::vector<float> map_shares;
  for (int p = 0; p < probes; ++p) {
    const int i = ProbeCell(p, probes, count);
    const std::uint8_t* map = &cells.maps[static_cast<std::size_t>(i) * kMapBytes];
    const float busy = Busyness(map);
    if (busy < 5) continue;
    const ShiftableMap shiftable(map);
    const float* lab = &cells.lab[3 * static_cast<std::size_t>(i)];
    int nearest_map = 1 << 30;
    for (int o = 0; o < others; ++o) {
      const int j = OtherCell(o, others, p, count);
      if (j == i) continue;
      const float* other = &cells.lab[3 * static_cast<std::size_t>(j)];
      const float dl = other[0] - lab[0], da = other[1] - lab[1], db = other[2] - lab[2];
      if (dl * dl + da * da + db * db > 9) continue;
      nearest_map = std::min(nearest_map, ShiftedDistance(map, shiftable, &cells.maps[static_cast<std::size_t>(j) * kMapBytes]));
    }
    if (nearest_map < (1 << 30)) map_shares.push_back(MapLevels(nearest_map) / busy);
  }
  const auto median = [](std::vector<float>& values, float otherwise) {
    if (values.empty()) return otherwise;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
  };
  cells.map_noise = median(map_shares, 0.05f);
  cells.colour_noise = NearestColourMedian(cells.lab, count);
}

// A cell's rows lie a whole image row apart, too many streams for the processor to foresee: the pixels of
// the cell this many ahead are asked for while one is described.
constexpr int kPrefetchAhead = 2;

void PrefetchCell(const Bitmap& image, const ChartGrid& grid, int column, int row) {
#if defined(__SSE2__)
  const int bytes = image.Format() == PixelFormat::ie32RGB ? 4 : image.Format() == PixelFormat::ie24RGB ? 3 : 1;
  const int x0 = std::clamp(static_cast<int>(grid.left + column * grid.pitch_x), 0, image.Width() - 1);
  const int x1 = std::clamp(static_cast<int>(grid.left + (column + 1) * grid.pitch_x), 0, image.Width() - 1);
  const int y0 = std::clamp(static_cast<int>(grid.top + row * grid.pitch_y), 0, image.Height());
  const int y1 = std::clamp(static_cast<int>(grid.top + (row + 1) * grid.pitch_y), 0, image.Height());
  for (int y = y0; y < y1; ++y) {
    const char* line = reinterpret_cast<const char*>(image.Row(y));
    for (int x = bytes * x0; x <= bytes * x1; x += 64)
      _mm_prefetch(line + x, _MM_HINT_T0);
    _mm_prefetch(line + bytes * x1, _MM_HINT_T0);
  }
#else
  (void)image, (void)grid, (void)column, (void)row;
#endif
}

bool Cancelled(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// ---- Matching. ----

// Rounds of matching: against the picked cell, then against the mean of what the round before found, until
// that no longer changes. A picked cell far off its kind's middle (its symbol a pixel off, in a small cell)
// first finds only the nearest of its kind, and each mean reaches further in.
constexpr int kMatchRounds = 5;
// A round of a plain colour that finds more than this many times the cells of the round before is looked at
// for another colour among its new cells.
constexpr int kColourGrowth = 2;
// The found cells may hold several alike symbols (in small cells after JPEG, the heavy ones all look alike):
// the half kept of two alike ones (DropAlikeHalf) is split again, up to this many times in all, until its
// halves no longer lie apart.
constexpr int kAlikeSplits = 8;
// A picked map this busy (Busyness) holds a symbol, unless it lies as near a blank map as alike maps lie
// (MapFloor): such a busyness is JPEG's or a line's blur in a small plain cell.
constexpr float kBusyMap = 5.0f;
// Maps nearer than this many times the chart's map noise (for the picked map's busyness) are the same.
constexpr float kMapNoiseFloor = 4.0f;
// Without a clean gap, the map's tolerance is the emptiest place between that floor and this many times it.
constexpr float kMapValley = 2.0f;
// Found cells whose two halves' mean maps lie this many times further apart than the cells scatter around
// them hold two symbols (both with a shift forgiven, which takes most of one symbol's scatter away).
constexpr float kAlikeSplit = 3.0f;
// ... and at least this far apart (levels per sample, root mean square): the cells of one symbol drawn at
// two phases of the pixel grid, or on both sides of JPEG's blocks, fall into two tight kinds this close.
constexpr float kAlikeApart = 6.0f;
// ... and at least this far when they hold the same ink (InkCosine below kAlongInk): the halves of one
// symbol's cells drawn at two phases of the pixel grid lie up to about 15 apart, strokes sharp in some and
// spread over two pixels in others, while alike symbols of the same ink (× and +, triangles up and down)
// lie further apart.
constexpr float kAlikeApartSameInk = 15.0f;
// ... or, of at least kAlongMinimumCells cells, when their halves lie this many times their scatter along
// the line between their means apart on it; or this many times when the line's samples sum to at least
// kAlongInk of a map of even ink (as a cosine), as two symbols' maps do and one symbol's at two phases of the
// pixel grid do not.
constexpr std::size_t kAlongMinimumCells = 40;
constexpr double kAlongApart = 7.0;
constexpr double kAlongApartByInk = 4.3;
constexpr double kAlongInk = 0.25;
// A rare symbol beside a common alike one, told apart by halves started at all the found cells' mean
// (DropAlikeHalf): the picked cell's half holds at least kRareFewest cells and fewer than 1 / kRareShare of
// them. Over the symbol charts the constants were chosen on, such splits with the picked half larger, or of
// fewer cells, halved one symbol by the phases of the pixel grid more often than they told two apart.
constexpr std::size_t kRareFewest = 4;
constexpr std::size_t kRareShare = 4;
// ... and their means may lie nearer than kAlikeApart, down to this (a symbol of 5 cells beside an alike one
// of 95 lay 5.65 apart, 10 times their scatter along the line between them). Nearer than kAlikeApart, the
// halves lie apart along that line by kAlongApart times their scatter whatever their ink: one symbol's
// cells halved by the phases of the pixel grid, the picked cell among the few, lay 4.6 times apart with ink.
constexpr float kRareAlikeApart = 5.0f;
// Halves whose cells lie along the line between them as their phases on the pixel grid say, by at least
// this share (PhaseExplained), are one symbol. Over the symbol charts the constants were chosen on, the
// splits of two symbols were so explained by 0.78 at most, 17 of the 103 splits of one symbol by 0.84 to
// 0.99 (most by little: their cells' phases drift with the scan); on charts drawn at 12.25, 12.5 and 13.2
// pixels a cell, every split of one symbol by 0.84 or more.
constexpr double kPhaseExplained = 0.8;
// The same for the found cells' colours (on the axes of even noise), when the picked cell holds no
// symbol, their scatter taken along the line between the two means: one colour's cells cut in two by a
// line lie about 2.7 times their scatter along it apart, while one colour's scatter still differs from
// direction to direction (cells beside a thick line, or the chart's edge).
constexpr float kNearColourSplit = 3.5f;
// ... or this many times their scatter in all directions, when they also lie this many times their scatter
// along the line apart: one colour whose noise is wide along one direction and narrow across it, cut in two
// along the wide one, lies far apart by its whole scatter, but no further than about 3 times by the scatter
// along the line (over the colour charts the constants were chosen on, every such cut below 3.3 halved one
// colour, none split off another); and when they lie more than this far apart, as the near colours of a
// thread maker's palette do: nearer, such splits halved one colour, its cells beside other colours taken
// for a near colour (over the colour charts the constants were chosen on, 1 188 of the cells they dropped
// were the picked colour's, 4 another's).
constexpr float kNearColourWhole = 2.5f;
constexpr float kNearColourWholeAlong = 3.2f;
constexpr float kNearColourWholeApart = 5.0f;
// Of two near colours fitted in unequal shares, the smaller holds at least this many cells, and their means
// lie further apart than this: one colour's cells split so too, by the phase of JPEG's blocks they fall on,
// up to about 4.5 apart, while the near colours of a thread maker's palette lie 5 ΔE or more apart.
constexpr std::size_t kNearColourFewest = 10;
constexpr float kNearColourApartByShares = 5.0f;
// Two near colours' means lie more than this far apart (on the axes of even noise, of about ΔE's size): over
// the colour charts the constants were chosen on, the splits between 3 and 3.25 halved one colour in 701 of
// the cells they dropped and split off another in 12.
constexpr float kNearColourApart = 3.25f;
// A gap in the maps' distances counts when at least this share of the cluster before it wide: maps of one
// symbol scatter with the scan more evenly than colours do.
constexpr float kMapGapWidth = 0.5f;
// A symbol's maps are the same below this many times the distance to the (kNearestMaps + 1)-th nearest map
// (the picked cell's own the nearest, in the first round), when that lies below the chart's noise: a heavy
// symbol (a filled triangle in 12-pixel cells) scatters far less than the chart's noise scaled by its ink
// says, and an alike heavy symbol may lie within that.
constexpr int kNearestMaps = 4;
constexpr float kNearestMapsReach = 2.5f;
// Colours further apart than this (ΔE, or on the axes of even noise) are never the same.
constexpr float kColourCap = 10.0f;
// A plain cell's colour takes in cells up to an empty stretch of the distances only within this many times
// the floor below: a rare colour beside a common near one has no such stretch before the common one's
// cells, and the first past them lay beyond a dozen colours (a colour of 15 cells lit 680).
constexpr float kColourGapReach = 3.0f;
// Colours nearer than this many times the chart's colour noise are the same.
constexpr float kColourNoiseFloor = 6.0f;
// The same on the axes of even noise, where the nearest cell's colour is nearer for the same scatter.
constexpr float kEvenColourNoiseFloor = 12.0f;
// ... and nearer than this many times their scatter there: a large field of one colour holds so many cells
// that the nearest one's colour lies far nearer than the scatter of its cells (a field of 1 093 cells, its
// cells up to 6 from their mean, the floor above at 1.2, lit 780).
constexpr float kEvenColourScatterFloor = 3.0f;

// How far apart maps as busy as `busy` may lie and still be the same (levels, root mean square).
float MapFloor(const CellDescriptors& cells, float busy) {
  return std::max(3.0f, kMapNoiseFloor * cells.map_noise * busy);
}

// Sum of squared differences of two maps. Squares rather than absolute differences: alike symbols (a dot
// and a small triangle) differ in a few samples by much, while noise spreads little over all of them.
int MapDistance(const std::uint8_t* a, const std::uint8_t* b) {
#if defined(__SSE2__)
  static_assert(kMapBytes % 16 == 0);
  const __m128i zero = _mm_setzero_si128();
  __m128i total = _mm_setzero_si128();
  for (int i = 0; i < kMapBytes; i += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero));
    const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero));
    total = _mm_add_epi32(total, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
  }
  total = _mm_add_epi32(total, _mm_shuffle_epi32(total, _MM_SHUFFLE(1, 0, 3, 2)));
  total = _mm_add_epi32(total, _mm_shuffle_epi32(total, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(total);
#else
  int total = 0;
  for (int i = 0; i < kMapBytes; ++i)
    total += (a[i] - b[i]) * (a[i] - b[i]);
  return total;
#endif
}

// The map distance in lightness levels per sample, root mean square (a map's level is half a lightness
// level).
float MapLevels(int distance) {
  return 2.0f * std::sqrt(static_cast<float>(distance) / kMapBytes);
}

// Where a valley without a clean gap is cut among its equally empty places: nearest the cluster, or in the
// middle of their longest run. A colour's cells beside other colours trail off past its own in
// ones and twos, with short empty stretches between them: the nearest of those cut the trail off at the
// floor (a colour of 80 cells, its nearest other colour 10 ΔE away, lit 65), while the longest run lies
// past the trail, or between a rare colour and a common near one where no cell of either falls.
enum class ValleyCut { kNearest, kMiddleOfLongestRun };

// Where the cells like the picked one end on one feature's distances: the first empty stretch at least
// `gap` wide, and `width` times the cluster's own, beyond the cluster at zero (its middle, at most `reach`
// past its start), or, when the distances run on without one, the emptiest place between `floor` and `cap`.
float GapThreshold(const std::vector<float>& distances, float bin, float floor, float cap, float gap,
                   float reach, float valley_cap, float width = 1.0f, ValleyCut valley = ValleyCut::kNearest) {
  const int bins = static_cast<int>(std::ceil(2 * cap / bin)) + 1;
  std::vector<int> histogram(bins, 0);
  for (const float d : distances)
    ++histogram[std::min(bins - 1, static_cast<int>(d / bin))];
  const int need = std::max(1, static_cast<int>(std::lround(gap / bin)));
  const int cap_bin = static_cast<int>(cap / bin);
  for (int start = std::max(1, static_cast<int>(floor / bin)); start <= cap_bin; ++start) {
    if (histogram[start] != 0) continue;
    int end = start;
    while (end < bins - 1 && histogram[end] == 0)
      ++end;
    // Wide enough, and at least `width` times as wide as the cluster before it: gaps between the cells of
    // a busy symbol are narrower than what they follow.
    if (end - start >= std::max(need, static_cast<int>(width * start))) {
      // Past the cluster by no more than half its own width: the cells like the picked one scatter about as
      // far as those seen, while an alike kind may sit just beyond.
      const float at = start * bin + std::min({(end - start) * bin / 2, reach, std::max(gap, 0.5f * start * bin)});
      return std::max(at, std::min(floor, end * bin - bin));
    }
    start = end;
  }
  // No clean gap: the least crowded place near the floor, counting neighbours; on a tie, as `valley` says.
  const int floor_bin = std::max(1, static_cast<int>(floor / bin));
  const int valley_bin = std::min(cap_bin, std::max(floor_bin, static_cast<int>(valley_cap / bin)));
  const auto crowd = [&](int b) {
    return 2L * histogram[b] + histogram[b - 1] + histogram[std::min(bins - 1, b + 1)];
  };
  int best = floor_bin;
  long best_count = -1;
  for (int b = floor_bin; b <= valley_bin; ++b) {
    const long count = crowd(b);
    if (best_count < 0 || count < best_count) best = b, best_count = count;
  }
  float run = 1;
  if (valley == ValleyCut::kMiddleOfLongestRun) {
    for (int b = best, length = 0; b <= valley_bin; ++b) {
      length = crowd(b) == best_count ? length + 1 : 0;
      if (length > run) run = static_cast<float>(length), best = b - length + 1;
    }
  }
  return (best + 0.5f * run) * bin;
}

// How much the line from one map to another changes the amount of ink: the cosine between their difference
// and a map of even ink (0: the same ink, moved about).
double InkCosine(const std::uint8_t* mean0, const std::uint8_t* mean1) {
  double length2 = 0, sum = 0;
  for (int k = 0; k < kMapBytes; ++k) {
    const double d = static_cast<double>(mean1[k]) - static_cast<double>(mean0[k]);
    length2 += d * d;
    sum += d;
  }
  return length2 > 0 ? std::abs(sum) / std::sqrt(length2 * kMapBytes) : 0.0;
}

// Whether two halves of many found cells lie apart along the line between their mean maps by many times
// their scatter along it (fewer times when `by_ink` and the line changes the ink), even though not by
// `split` times their whole scatter. Small symbols in small cells (a dot and a small triangle in 12 pixels,
// with JPEG) scatter in every sample about as far as they differ, yet lie far apart along the line between
// them. One symbol's cells drawn at two phases of the pixel grid split as cleanly along theirs, but hold the
// same ink: that line's samples sum to about nothing, while an alike symbol holds more ink or less.
// A cell's place along the line is how much nearer it lies to one mean than to the other: `nearer`, the
// difference of its squared distances to them. Without shifts that is its projection on the line (twice
// it, plus a constant); with each distance forgiving a shift, a symbol a pixel off its kind's middle is
// not taken for a cell between the two kinds.
bool ApartAlongTheirLine(const std::vector<double>& nearer, const std::vector<std::uint8_t>& side,
                         const std::uint8_t* mean0, const std::uint8_t* mean1, bool by_ink) {
  if (nearer.size() < kAlongMinimumCells) return false;
  // Per half, the sum and the sum of squares of the places.
  double s1[2] = {0, 0}, s2[2] = {0, 0};
  long n[2] = {0, 0};
  for (std::size_t m = 0; m < nearer.size(); ++m) {
    const int h = side[m];
    s1[h] += nearer[m], s2[h] += nearer[m] * nearer[m], ++n[h];
  }
  if (n[0] < 2 || n[1] < 2) return false;
  const double within = (s2[0] - s1[0] * s1[0] / n[0] + s2[1] - s1[1] * s1[1] / n[1]) / (n[0] + n[1] - 2);
  const double gap = std::abs(s1[1] / n[1] - s1[0] / n[0]);
  const double ratio = gap / std::sqrt(std::max(within, 1e-9));
  return ratio >= kAlongApart ||
         (by_ink && ratio >= kAlongApartByInk && InkCosine(mean0, mean1) >= kAlongInk);
}

// How much of where found cells lie along the line between two halves' means (`place`) their cells'
// phases on the pixel grid explain: the share of its variance between cells of nearly the same phase (an
// eighth of a pixel on each axis) that lies between those groups, adjusted for their number; 0 when too
// few cells share a phase to tell. One symbol's cells halved by the pixel grid's phases lie along the line
// as their phases say, two symbols' cells whatever their phases.
double PhaseExplained(const CellDescriptors& cells, const std::vector<int>& members,
                      const std::vector<double>& place) {
  constexpr int kBins = 8;
  const auto phase_bin = [](double at) {
    return std::min(kBins - 1, static_cast<int>((at - std::floor(at)) * kBins));
  };
  std::array<double, kBins * kBins> n{}, sum{}, squares{};
  double total_sum = 0, total_squares = 0;
  for (std::size_t m = 0; m < members.size(); ++m) {
    const int column = members[m] % cells.columns, row = members[m] / cells.columns;
    const int bin = phase_bin(cells.first_middle_x + column * cells.pitch_x) * kBins +
                    phase_bin(cells.first_middle_y + row * cells.pitch_y);
    n[bin] += 1;
    sum[bin] += place[m];
    squares[bin] += place[m] * place[m];
    total_sum += place[m];
    total_squares += place[m] * place[m];
  }
  const double total = static_cast<double>(members.size());
  double within = 0;
  int groups = 0;
  for (int b = 0; b < kBins * kBins; ++b) {
    if (n[b] == 0) continue;
    ++groups;
    within += squares[b] - sum[b] * sum[b] / n[b];
  }
  const double all = total_squares - total_sum * total_sum / total;
  // Fewer than two cells to a phase on average: too few to tell.
  if (all <= 0 || total - groups < 0.5 * total) return 0;
  return 1 - (within / (total - groups)) / (all / (total - 1));
}

// The mean of `n` maps from the sum of their samples, rounded.
using MapSum = std::array<std::uint32_t, kMapBytes>;
void MeanMap(const MapSum& sum, std::size_t n, std::uint8_t* mean) {
  for (int k = 0; k < kMapBytes; ++k)
    mean[k] = static_cast<std::uint8_t>((2 * sum[k] + n) / (2 * n));
}

// Two alike symbols taken in together: the found cells split in two around two means (the picked map and
// `other_start`, a few rounds of each cell to its nearer mean). When the means lie further apart than
// `split` times how far the cells scatter around them (or far apart along the line between them:
// ApartAlongTheirLine), and more than `least_apart` (kAlikeApart, or kRareAlikeApart), the halves hold two
// symbols: true, with each cell's half in `side` and the picked cell's in `picked_side`. The cells of one
// symbol split only along their noise, whose means lie close. Distances forgive a shift as the matching's
// do: otherwise one symbol's cells split along where the centring left them, and two alike symbols' split
// hides among those. `far_by_ink`, when given, tells whether the means lie kAlikeApartSameInk or further
// apart and differ in ink (InkCosine at least kAlongInk), as only two symbols' do.
bool SplitAlike(const CellDescriptors& cells, const std::vector<int>& members, std::size_t picked,
                const std::uint8_t* other_start, float split, float least_apart,
                std::vector<std::uint8_t>& side, std::uint8_t& picked_side, bool* far_by_ink = nullptr) {
  const auto map_of = [&](int i) { return &cells.maps[kMapBytes * static_cast<std::size_t>(i)]; };
  const std::uint8_t* own = map_of(static_cast<int>(picked));
  alignas(16) std::array<std::uint8_t, kMapBytes> mean[2];
  std::copy_n(own, kMapBytes, mean[0].begin());
  std::copy_n(other_start, kMapBytes, mean[1].begin());
  side.assign(members.size(), 0);
  // The means from at most a few hundred of the cells, evenly taken; then every cell to its nearer one.
  const std::size_t step = std::max<std::size_t>(1, members.size() / 384);
  for (int round = 0; round < 4; ++round) {
    const ShiftableMap to0(mean[0].data()), to1(mean[1].data());
    MapSum sum[2]{};
    int n[2] = {0, 0};
    for (std::size_t m = 0; m < members.size(); m += step) {
      const std::uint8_t* map = map_of(members[m]);
      const int h = ShiftedDistance(mean[1].data(), to1, map) < ShiftedDistance(mean[0].data(), to0, map);
      ++n[h];
      for (int k = 0; k < kMapBytes; ++k)
        sum[h][k] += map[k];
    }
    if (n[0] == 0 || n[1] == 0) return false;
    for (int h = 0; h < 2; ++h)
      MeanMap(sum[h], static_cast<std::size_t>(n[h]), mean[h].data());
  }
  const ShiftableMap to0(mean[0].data()), to1(mean[1].data());
  double scatter = 0;
  std::vector<double> nearer(members.size());
  for (std::size_t m = 0; m < members.size(); ++m) {
    const std::uint8_t* map = map_of(members[m]);
    const int d0 = ShiftedDistance(mean[0].data(), to0, map), d1 = ShiftedDistance(mean[1].data(), to1, map);
    side[m] = d1 < d0;
    scatter += std::min(d0, d1);
    nearer[m] = static_cast<double>(d0) - d1;
  }
  // The picked cell's side: the nearer mean's, whether the rounds found it again or not (it is lit anyway).
  picked_side = ShiftedDistance(mean[1].data(), to1, own) < ShiftedDistance(mean[0].data(), to0, own);
  const int apart = ShiftedDistance(mean[0].data(), to0, mean[1].data());
  if (far_by_ink != nullptr)
    *far_by_ink =
        MapLevels(apart) >= kAlikeApartSameInk && InkCosine(mean[0].data(), mean[1].data()) >= kAlongInk;
  if (MapLevels(apart) <= least_apart) return false;
  // Both per sample, root mean square. Each half's mean takes up about one cell's share of the scatter:
  // without counting that, three cells of one symbol (one against two) always seem to be two.
  const double scatter_per_cell = scatter / static_cast<double>(members.size() - 2);
  // Halves of the same ink nearer than kAlikeApartSameInk are one symbol drawn at two phases of the pixel
  // grid, however cleanly they split. A thin-stroked symbol's halves lie further apart still; of enough
  // cells to tell, halves of the same ink are taken for two symbols only when they also lie apart along
  // the line between them, as two symbols' do and one symbol's, spread along it by every phase between
  // the two, do not.
  const bool same_ink = InkCosine(mean[0].data(), mean[1].data()) < kAlongInk;
  const bool apart_by_scatter =
      std::sqrt(static_cast<float>(apart)) > split * std::sqrt(static_cast<float>(scatter_per_cell)) &&
      (!same_ink || (MapLevels(apart) >= kAlikeApartSameInk && members.size() < kAlongMinimumCells));
  const bool by_ink = MapLevels(apart) > kAlikeApart;
  if (!apart_by_scatter && !ApartAlongTheirLine(nearer, side, mean[0].data(), mean[1].data(), by_ink))
    return false;
  // Halves of one symbol drawn at the pixel grid's phases, in a chart drawn at a pitch of a fraction of a
  // pixel, lie apart as cleanly as two symbols, and as far apart as alike ones (+ in 12.5-pixel cells: 7.3
  // apart, 6.9 times their scatter along their line, changing the ink by a cosine of 0.49).
  return members.size() < kAlongMinimumCells || MapLevels(apart) >= kAlikeApartSameInk ||
         PhaseExplained(cells, members, nearer) < kPhaseExplained;
}

// Two alike symbols taken in together (SplitAlike): the half without the picked cell is dropped. The other
// half starts at the found cell farthest from the picked one, which finds an alike symbol that came along
// with the picked one's cells. When the picked symbol is the rare one, most found cells are the alike
// symbol's, and halves so started split that symbol's own noise (a symbol of 10 cells lit with an alike one
// of 202); the other half then starts at the found cells' mean, nearly the common symbol's. As halves so
// started split one symbol's cells by the phases of the pixel grid as readily, that split counts only when
// the picked cell's half is a rare symbol's: at least kRareFewest cells, and fewer than 1 / kRareShare of
// the found ones; or when the halves lie further apart than one symbol's do and differ in ink. The farthest
// cell may also be one whose map is off its kind's (a ring beside a thick line in 12.25-pixel cells, its
// background taken from the line's edge), and halves started there split nothing (rings and squares lit
// together; started at the mean, their halves lay 19.8 apart).
void DropAlikeHalf(const CellDescriptors& cells, std::size_t picked, float split, CellMatch& result) {
  std::vector<int> members;
  for (int i = 0; i < cells.Count(); ++i)
    if (result.matches[i]) members.push_back(i);
  if (members.size() < 3 || members.size() > 20000) return;
  const auto map_of = [&](int i) { return &cells.maps[kMapBytes * static_cast<std::size_t>(i)]; };
  const std::uint8_t* own = map_of(static_cast<int>(picked));
  const ShiftableMap from_own(own);
  int farthest = members[0], far_distance = -1;
  for (const int i : members) {
    const int d = ShiftedDistance(own, from_own, map_of(i));
    if (d > far_distance) far_distance = d, farthest = i;
  }
  std::vector<std::uint8_t> side;
  std::uint8_t picked_side = 0;
  if (!SplitAlike(cells, members, picked, map_of(farthest), split, kAlikeApart, side, picked_side)) {
    // Too few found cells for a rare symbol's half among them.
    const std::size_t n = members.size();
    if (n <= kRareFewest * kRareShare) return;
    MapSum sum{};
    for (const int i : members)
      for (int k = 0; k < kMapBytes; ++k)
        sum[k] += map_of(i)[k];
    alignas(16) std::array<std::uint8_t, kMapBytes> mean;
    MeanMap(sum, n, mean.data());
    bool far_by_ink = false;
    if (!SplitAlike(cells, members, picked, mean.data(), split, kRareAlikeApart, side, picked_side,
                    &far_by_ink))
      return;
    const auto kept = static_cast<std::size_t>(std::count(side.begin(), side.end(), picked_side));
    if (kept < kRareFewest || (kept * kRareShare >= n && !far_by_ink)) return;
  }
  for (std::size_t m = 0; m < members.size(); ++m)
    if (side[m] != picked_side) {
      result.matches[members[m]] = 0;
      --result.count;
    }
}

// The eigenvalues (on the diagonal of `m`, which they replace) and eigenvectors (columns of `v`) of a
// symmetric 3 × 3 matrix, by Jacobi rotations.
void SymmetricEigen(double (&m)[3][3], double (&v)[3][3]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      v[r][c] = r == c;
  for (int sweep = 0; sweep < 12; ++sweep)
    for (int p = 0; p < 2; ++p)
      for (int q = p + 1; q < 3; ++q) {
        if (std::abs(m[p][q]) < 1e-12) continue;
        const double theta = 0.5 * std::atan2(2 * m[p][q], m[q][q] - m[p][p]);
        const double c = std::cos(theta), s = std::sin(theta);
        for (int k = 0; k < 3; ++k) {
          const double kp = m[k][p], kq = m[k][q];
          m[k][p] = c * kp - s * kq;
          m[k][q] = s * kp + c * kq;
        }
        for (int k = 0; k < 3; ++k) {
          const double pk = m[p][k], qk = m[q][k];
          m[p][k] = c * pk - s * qk;
          m[q][k] = s * pk + c * qk;
        }
        for (int k = 0; k < 3; ++k) {
          const double kp = v[k][p], kq = v[k][q];
          v[k][p] = c * kp - s * kq;
          v[k][q] = s * kp + c * kq;
        }
      }
}

// The squared distance between a cell's colour and a mean.
float ColourDistance2(const float* a, const std::array<float, 3>& b) {
  return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
}

// Found cells cut in two by colour: the sides' means, how far apart those lie, and how widely the cells
// scatter about their own side's mean.
struct ColourCut {
  std::array<float, 3> mean[2];
  std::vector<std::uint8_t> side;  // per member
  float apart = 0;  // between the means
  float along = 0;  // the cells' scatter around their own side's mean, along the line between the means
  float whole = 0;  // ... and in all directions
};

// Measures `cut` of `members` from its sides; false when a side is empty or the means coincide.
bool MeasureColourCut(const std::vector<float>& colours, const std::vector<int>& members, ColourCut& cut) {
  const auto lab_of = [&](int i) { return &colours[3 * static_cast<std::size_t>(i)]; };
  double sum[2][3] = {};
  int n[2] = {0, 0};
  for (std::size_t m = 0; m < members.size(); ++m) {
    ++n[cut.side[m]];
    for (int c = 0; c < 3; ++c)
      sum[cut.side[m]][c] += lab_of(members[m])[c];
  }
  if (n[0] == 0 || n[1] == 0) return false;
  for (int h = 0; h < 2; ++h)
    for (int c = 0; c < 3; ++c)
      cut.mean[h][c] = static_cast<float>(sum[h][c] / n[h]);
  cut.apart = std::sqrt(ColourDistance2(cut.mean[0].data(), cut.mean[1]));
  if (cut.apart <= 0) return false;
  double along = 0, whole = 0;
  for (std::size_t m = 0; m < members.size(); ++m) {
    const float* lab = lab_of(members[m]);
    const std::array<float, 3>& own_mean = cut.mean[cut.side[m]];
    float t = 0;
    for (int c = 0; c < 3; ++c)
      t += (lab[c] - own_mean[c]) * (cut.mean[1][c] - cut.mean[0][c]);
    along += (t / cut.apart) * (t / cut.apart);
    whole += ColourDistance2(lab, own_mean);
  }
  cut.along = std::sqrt(static_cast<float>(along / members.size()));
  cut.whole = std::sqrt(static_cast<float>(whole / members.size()));
  return true;
}

// Whether the cells `grown` found beyond those `before` found are another colour: their colours lie apart
// from the others' as two near colours in unequal shares do.
bool GrewIntoAnotherColour(const std::vector<float>& colours, const CellMatch& before, const CellMatch& grown) {
  ColourCut cut;
  std::vector<int> members;
  for (int i = 0; i < static_cast<int>(grown.matches.size()); ++i)
    if (grown.matches[i]) {
      members.push_back(i);
      cut.side.push_back(before.matches[i] ? 0 : 1);
    }
  return MeasureColourCut(colours, members, cut) && cut.apart > kNearColourApartByShares &&
         cut.apart > kNearColourSplit * cut.along;
}

// As DropAlikeHalf, for two near colours taken in together: the found cells' colours split around two means,
// once from the picked colour and the one found farthest from it, once from either side of the found colours'
// widest direction (the farthest may be a stray cell off to another side), the cut whose halves lie apart by
// most of their scatter kept.
void DropNearColourHalf(const CellDescriptors& cells, std::size_t picked, float split, CellMatch& result) {
  using Lab = std::array<float, 3>;
  std::vector<int> members;
  for (int i = 0; i < cells.Count(); ++i)
    if (result.matches[i]) members.push_back(i);
  if (members.size() < 3) return;
  // The picked cell is lit whatever the rounds found (one whose map JPEG made busier than its kind's may not
  // be found again from their mean): it is cut with them.
  auto at = std::lower_bound(members.begin(), members.end(), static_cast<int>(picked));
  if (at == members.end() || *at != static_cast<int>(picked)) {
    at = members.insert(at, static_cast<int>(picked));
    result.matches[picked] = 1;
    ++result.count;
  }
  const std::size_t picked_at = static_cast<std::size_t>(at - members.begin());
  const std::vector<float>& colours = cells.even_colour.size() == cells.lab.size() ? cells.even_colour : cells.lab;
  const auto lab_of = [&](int i) { return &colours[3 * static_cast<std::size_t>(i)]; };
  const auto measure = [&](ColourCut& cut) { return MeasureColourCut(colours, members, cut); };
  // A few rounds of each cell to the nearer mean, from the means given.
  const auto cut_from = [&](const Lab& from0, const Lab& from1, ColourCut& cut) {
    cut.mean[0] = from0;
    cut.mean[1] = from1;
    cut.side.assign(members.size(), 0);
    for (int round = 0; round < 6; ++round) {
      double sum[2][3] = {};
      int n[2] = {0, 0};
      for (std::size_t m = 0; m < members.size(); ++m) {
        const float* lab = lab_of(members[m]);
        cut.side[m] = ColourDistance2(lab, cut.mean[1]) < ColourDistance2(lab, cut.mean[0]);
        ++n[cut.side[m]];
        for (int c = 0; c < 3; ++c)
          sum[cut.side[m]][c] += lab[c];
      }
      if (n[0] == 0 || n[1] == 0) return false;
      for (int h = 0; h < 2; ++h)
        for (int c = 0; c < 3; ++c)
          cut.mean[h][c] = static_cast<float>(sum[h][c] / n[h]);
    }
    return measure(cut);
  };
  const float* own = lab_of(static_cast<int>(picked));
  int farthest = members[0];
  float far_distance = -1;
  Lab centre{};
  for (const int i : members) {
    const float d = ColourDistance2(lab_of(i), Lab{own[0], own[1], own[2]});
    if (d > far_distance) far_distance = d, farthest = i;
    for (int c = 0; c < 3; ++c)
      centre[c] += lab_of(i)[c] / static_cast<float>(members.size());
  }
  ColourCut best;
  const bool from_farthest = cut_from(Lab{own[0], own[1], own[2]},
                                      Lab{lab_of(farthest)[0], lab_of(farthest)[1], lab_of(farthest)[2]}, best);
  // The widest direction: the eigenvector of the found colours' covariance with the largest eigenvalue,
  // their variance along it. The cut starts from the means that far (its square root) to either side of
  // their centre.
  double covariance[3][3] = {}, axes[3][3];
  for (const int i : members)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        covariance[r][c] += (lab_of(i)[r] - centre[r]) * (lab_of(i)[c] - centre[c]) / members.size();
  SymmetricEigen(covariance, axes);
  int widest_axis = 0;
  for (int k = 1; k < 3; ++k)
    if (covariance[k][k] > covariance[widest_axis][widest_axis]) widest_axis = k;
  ColourCut widest;
  bool from_widest = false;
  if (covariance[widest_axis][widest_axis] > 0) {
    const float reach = static_cast<float>(std::sqrt(covariance[widest_axis][widest_axis]));
    Lab low, high;
    for (int c = 0; c < 3; ++c) {
      low[c] = centre[c] - reach * static_cast<float>(axes[c][widest_axis]);
      high[c] = centre[c] + reach * static_cast<float>(axes[c][widest_axis]);
    }
    from_widest = cut_from(low, high, widest);
  }
  // A small colour near a large one: the cuts above halve the large one, as halves of equal scatter fit
  // best. Two colours of one scatter in unequal shares are fitted to the found colours instead (a few
  // rounds of expectation and maximisation), from the picked colour and the found colours' centre, and
  // each cell goes to the likelier.
  ColourCut from_centre;
  const bool centred = [&] {
    Lab mean[2] = {Lab{own[0], own[1], own[2]}, centre};
    double share[2] = {0.5, 0.5}, variance = 0;
    for (const int i : members)
      variance += ColourDistance2(lab_of(i), centre) / (3.0 * members.size());
    if (!(variance > 0)) return false;
    std::vector<float> second(members.size());
    for (int round = 0; round < 12; ++round) {
      double weight[2] = {}, sum[2][3] = {}, spread = 0;
      for (std::size_t m = 0; m < members.size(); ++m) {
        const float* lab = lab_of(members[m]);
        const double d0 = ColourDistance2(lab, mean[0]), d1 = ColourDistance2(lab, mean[1]);
        const double e = std::exp(std::clamp((d0 - d1) / (2 * variance), -50.0, 50.0));
        const double r = share[1] * e / (share[0] + share[1] * e);
        second[m] = static_cast<float>(r);
        weight[0] += 1 - r;
        weight[1] += r;
        for (int c = 0; c < 3; ++c) {
          sum[0][c] += (1 - r) * lab[c];
          sum[1][c] += r * lab[c];
        }
        spread += (1 - r) * d0 + r * d1;
      }
      if (weight[0] < 1 || weight[1] < 1) return false;
      for (int h = 0; h < 2; ++h) {
        share[h] = weight[h] / members.size();
        for (int c = 0; c < 3; ++c)
          mean[h][c] = static_cast<float>(sum[h][c] / weight[h]);
      }
      variance = std::max(1e-3, spread / (3.0 * members.size()));
    }
    from_centre.side.assign(members.size(), 0);
    std::size_t seconds = 0;
    for (std::size_t m = 0; m < members.size(); ++m)
      seconds += from_centre.side[m] = second[m] > 0.5f;
    // A few cells off on their own are a colour's stray cells (beside the chart's edge), not another colour.
    if (std::min(seconds, members.size() - seconds) < kNearColourFewest) return false;
    return measure(from_centre) && from_centre.apart > kNearColourApartByShares;
  }();
  if (from_widest && (!from_farthest || widest.apart * best.along > best.apart * widest.along))
    best = std::move(widest);
  else if (!from_farthest && !centred)
    return;
  if (centred && (!(from_widest || from_farthest) || from_centre.apart * best.along > best.apart * from_centre.along))
    best = std::move(from_centre);
  // Apart by more than the noise of paper and JPEG's drift on a plain colour, whatever their scatter; and
  // by more than `split` times the cells' scatter along the line between the means, or kNearColourWhole
  // times their whole scatter and kNearColourWholeAlong times the scatter along the line when more than
  // kNearColourWholeApart apart.
  if (best.apart <= kNearColourApart) return;
  if (best.apart <= split * best.along &&
      (best.apart <= kNearColourWhole * best.whole || best.apart < kNearColourWholeAlong * best.along ||
       best.apart <= kNearColourWholeApart))
    return;
  const std::uint8_t other = best.side[picked_at] ^ 1;
  for (std::size_t m = 0; m < members.size(); ++m)
    if (best.side[m] == other) {
      result.matches[members[m]] = 0;
      --result.count;
    }
}

// ---- Colours on axes of even noise. ----

// Two cells nearer than this (ΔE) are taken for one colour when the chart's colour noise is measured: near
// colours of a chart lie further apart, and its noise reaches this far only along its widest line.
constexpr float kSameColourRadius = 3.0f;
// Added to the noise's variance along every axis (ΔE²): a lightness that barely moves from cell to cell
// still moves this much with a cell's place beside a line or a scan's uneven light, which even axes would
// otherwise magnify.
constexpr double kEvenAxesVarianceFloor = 0.07;
// Rounds of taking the pairs again within kNoiseShapeReach widths of the noise measured so far (in every
// direction), and the share of a three-dimensional normal noise's variance kept within that reach.
constexpr int kNoiseShapeRounds = 10;
constexpr double kNoiseShapeReach = 2.5;
constexpr double kNoiseShapeKept = 0.797;
// The widest difference of a pair kept for that (ΔE).
constexpr double kNoiseShapeWidest = 16.0;

// The inverse of a symmetric 3 × 3 matrix; false when it is singular.
bool Invert(const double (&m)[3][3], double (&inverse)[3][3]) {
  const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  const double determinant = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  if (!(std::abs(determinant) > 1e-12)) return false;
  inverse[0][0] = c00 / determinant;
  inverse[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / determinant;
  inverse[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / determinant;
  inverse[1][0] = c01 / determinant;
  inverse[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / determinant;
  inverse[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / determinant;
  inverse[2][0] = c02 / determinant;
  inverse[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / determinant;
  inverse[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / determinant;
  return true;
}

// The cells' colours on axes along which the chart's colour noise is even. The noise is how the colours
// of pairs of cells nearer than kSameColourRadius differ, over a sample of cells without a symbol (all
// cells when too few are plain): such pairs are nearly all of one colour. Where the noise reaches past
// that radius, it is measured again within a few of its own widths. The axes are L*a*b* turned onto the
// noise's own directions and scaled by it, then scaled back as a whole to the noise's mean size, so that
// they stay near ΔE where the noise is even already.
void MeasureEvenColours(CellDescriptors& cells) {
  const int count = cells.Count();
  const int probes = std::min(count, 512), others = std::min(count, 4096);
  std::vector<std::int8_t> plain(count, -1);  // −1: not looked at yet
  const auto is_plain = [&](int i) {
    if (plain[i] < 0) plain[i] = Busyness(&cells.maps[static_cast<std::size_t>(i) * kMapBytes]) < kBusyMap;
    return plain[i] == 1;
  };
  using Difference = std::array<float, 3>;
  const auto within = [](const Difference& d, double radius) {
    return d[0] * d[0] + d[1] * d[1] + d[2] * d[2] <= radius * radius;
  };
  // Each pair of the sample's cells within `radius` of each other, of plain cells only or of any, to `take`.
  const auto each_pair = [&](bool plain_only, double radius, const auto& take) {
    long pairs = 0;
    for (int p = 0; p < probes; ++p) {
      const int i = ProbeCell(p, probes, count);
      if (plain_only && !is_plain(i)) continue;
      const float* a = &cells.lab[3 * static_cast<std::size_t>(i)];
      for (int o = 0; o < others; ++o) {
        const int j = OtherCell(o, others, p, count);
        if (j == i) continue;
        const float* b = &cells.lab[3 * static_cast<std::size_t>(j)];
        const Difference d{a[0] - b[0], a[1] - b[1], a[2] - b[2]};
        if (!within(d, radius)) continue;
        if (plain_only && !is_plain(j)) continue;
        take(d);
        ++pairs;
      }
    }
    return pairs;
  };
  double noise[3][3] = {};
  const auto add = [&](const Difference& d) {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        noise[r][c] += d[r] * d[c];
  };
  bool plain_only = true;
  long pairs = each_pair(plain_only, kSameColourRadius, add);
  if (pairs < 50) {
    plain_only = false;
    pairs += each_pair(plain_only, kSameColourRadius, add);
  }
  double turn[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  if (pairs >= 50) {
    // The difference of two cells of one colour holds the noise twice.
    double m[3][3], v[3][3];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        m[r][c] = noise[r][c] / (2.0 * pairs);
    // A noise wide enough along some direction for the radius to cut it short there (the colour of small
    // cells after JPEG): the pairs are taken again within a few of the noise's own widths in every
    // direction, and the share of the noise cut off so is added back, until its shape settles. A narrower
    // noise is left as measured: its pairs hold a scan's stray cells (beside a line) that a cut by its own
    // width would leave out.
    double widest[3][3], unused[3][3];
    std::copy(&m[0][0], &m[0][0] + 9, &widest[0][0]);
    SymmetricEigen(widest, unused);
    const double widest_variance = std::max({widest[0][0], widest[1][1], widest[2][2]});
    const double cut_short = kSameColourRadius / (kNoiseShapeReach * std::sqrt(2.0));
    if (widest_variance > cut_short * cut_short) {
      std::vector<Difference> differences;
      each_pair(plain_only, kNoiseShapeWidest, [&](const Difference& d) { differences.push_back(d); });
      for (int round = 0; round < kNoiseShapeRounds; ++round) {
        double inverse[3][3], sum[3][3] = {};
        if (!Invert(m, inverse)) break;
        long taken = 0;
        for (const Difference& d : differences) {
          double q = 0;
          for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
              q += d[r] * inverse[r][c] * d[c];
          if (q > 2 * kNoiseShapeReach * kNoiseShapeReach) continue;
          for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
              sum[r][c] += d[r] * d[c];
          ++taken;
        }
        if (taken < 50) break;
        for (int r = 0; r < 3; ++r)
          for (int c = 0; c < 3; ++c)
            m[r][c] = sum[r][c] / (2.0 * taken * kNoiseShapeKept);
      }
    }
    for (int r = 0; r < 3; ++r)
      m[r][r] += kEvenAxesVarianceFloor;
    const double size = std::sqrt((m[0][0] + m[1][1] + m[2][2]) / 3);
    // The turn below scales the noise to this size along every axis.
    cells.even_colour_scatter = static_cast<float>(size);
    SymmetricEigen(m, v);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        turn[r][c] = 0;
        for (int k = 0; k < 3; ++k)
          turn[r][c] += size * v[r][k] * v[c][k] / std::sqrt(std::max(m[k][k], 1e-6));
      }
  }
  cells.even_colour.resize(cells.lab.size());
  for (std::size_t i = 0; i < cells.lab.size(); i += 3)
    for (int r = 0; r < 3; ++r)
      cells.even_colour[i + r] = static_cast<float>(turn[r][0] * cells.lab[i] + turn[r][1] * cells.lab[i + 1] +
                                                    turn[r][2] * cells.lab[i + 2]);
  cells.even_colour_noise = NearestColourMedian(cells.even_colour, count);
}

}  // namespace

bool CellAt(const ChartGrid& grid, double x, double y, int& column, int& row) {
  if (!grid.found || grid.pitch_x <= 0 || grid.pitch_y <= 0) return false;
  const double c = std::floor((x - grid.left) / grid.pitch_x), r = std::floor((y - grid.top) / grid.pitch_y);
  if (c < 0 || r < 0 || c >= grid.columns || r >= grid.rows) return false;
  column = static_cast<int>(c);
  row = static_cast<int>(r);
  return true;
}

CellDescriptors DescribeCells(const Bitmap& image, const ChartGrid& grid, const std::atomic<bool>* cancel) {
  CellDescriptors cells;
  if (!grid.found || grid.columns <= 0 || grid.rows <= 0 || grid.pitch_x < 2 || grid.pitch_y < 2 ||
      image.IsEmpty() || !IsHeldFormat(image.Format()))
    return cells;
  const std::size_t count = static_cast<std::size_t>(grid.columns) * grid.rows;
  cells.lab.resize(3 * count);
  cells.maps.resize(kMapBytes * count);
  const PixelReader reader(image);
  std::atomic<bool> stopped{false};
  // Rows of cells taken in turn by each thread, so that both share the chart's busy and plain parts.
  const auto describe = [&](int part, int parts) {
    Scratch scratch;
    for (int r = part; r < grid.rows; r += parts) {
      if (Cancelled(cancel)) {
        stopped = true;
        return;
      }
      for (int c = 0; c < grid.columns; ++c) {
        if (c + kPrefetchAhead < grid.columns) PrefetchCell(image, grid, c + kPrefetchAhead, r);
        const std::size_t i = static_cast<std::size_t>(r) * grid.columns + c;
        DescribeCell(reader, image, grid, c, r, scratch, &cells.lab[3 * i], &cells.maps[kMapBytes * i]);
      }
    }
  };
  if (count >= 2000) {
    std::thread helper(describe, 1, 2);
    describe(0, 2);
    helper.join();
  } else {
    describe(0, 1);
  }
  if (stopped || Cancelled(cancel)) return {};
  cells.columns = grid.columns;
  cells.rows = grid.rows;
  cells.first_middle_x = grid.left + 0.5 * grid.pitch_x;
  cells.first_middle_y = grid.top + 0.5 * grid.pitch_y;
  cells.pitch_x = grid.pitch_x;
  cells.pitch_y = grid.pitch_y;
  MeasureNoise(cells);
  MeasureEvenColours(cells);
  return cells;
}

CellMatch MatchCells(const CellDescriptors& cells, int column, int row) {
  CellMatch result;
  if (cells.Empty() || column < 0 || row < 0 || column >= cells.columns || row >= cells.rows) return result;
  const int count = cells.Count();
  const std::size_t picked = static_cast<std::size_t>(row) * cells.columns + column;
  alignas(16) std::array<std::uint8_t, kMapBytes> map;
  std::copy_n(&cells.maps[kMapBytes * picked], kMapBytes, map.begin());
  const float busy = Busyness(map.data());
  std::array<std::uint8_t, kMapBytes> blank;
  blank.fill(128);
  const bool plain = busy < kBusyMap || MapLevels(MapDistance(map.data(), blank.data())) < MapFloor(cells, busy);
  // A plain cell's colour is compared on the chart's axes of even noise; a symbol's background in L*a*b*,
  // as there is too little of it in a small cell to have shown the noise's directions.
  const bool even = plain && cells.even_colour.size() == cells.lab.size();
  const std::vector<float>& colours = even ? cells.even_colour : cells.lab;
  // What is matched against: first the picked cell, then the mean of the cells found like it, which holds
  // less of one cell's noise, so that the cells of its kind gather closer to it and the gap to the next
  // kind widens.
  std::array<float, 3> lab{colours[3 * picked], colours[3 * picked + 1], colours[3 * picked + 2]};
  std::vector<float> colour(count), shape(count);
  std::vector<float> same_colour;
  same_colour.reserve(count);
  result.matches.assign(count, 0);
  // The round before, found nearer the picked cell.
  CellMatch previous;
  for (int round = 0; round < kMatchRounds; ++round) {
    if (round > 0) previous = result;
    // In L*a*b*, colour differences as CIE 1994 weighs them from the matched colour: chroma and hue count
    // less the more saturated the colour, as the eye sees them and as JPEG's halved colour resolution blurs
    // them most.
    const float chroma = std::hypot(lab[1], lab[2]);
    const float chroma_weight = 1.0f / ((1.0f + 0.045f * chroma) * (1.0f + 0.045f * chroma));
    const float hue_weight = 1.0f / ((1.0f + 0.015f * chroma) * (1.0f + 0.015f * chroma));
    const ShiftableMap reference(map.data());
    for (int i = 0; i < count; ++i) {
      const float* other = &colours[3 * static_cast<std::size_t>(i)];
      const float dl = other[0] - lab[0], da = other[1] - lab[1], db = other[2] - lab[2];
      if (even) {
        colour[i] = std::sqrt(dl * dl + da * da + db * db);
      } else {
        const float dc = std::hypot(other[1], other[2]) - chroma;
        const float dh2 = std::max(0.0f, da * da + db * db - dc * dc);
        colour[i] = std::sqrt(dl * dl + chroma_weight * dc * dc + hue_weight * dh2);
      }
      shape[i] = MapLevels(ShiftedDistance(map.data(), reference, &cells.maps[kMapBytes * static_cast<std::size_t>(i)]));
    }
    // Below the chart's noise for a map this busy, cells are the same whatever the gaps between them. The
    // same against the found cells' mean as against the picked cell: the mean holds less noise than one
    // cell, but a symbol drawn at drifting phases of the pixel grid (thin strokes in cells of 12 or 13
    // pixels) differs from its mean, a blend of all its phases, by its own phase's sharpness as much as
    // from another of its cells.
    float map_floor = MapFloor(cells, busy);
    if (!plain && count > kNearestMaps) {
      // The kNearestMaps + 1 least distances, in order.
      std::array<float, kNearestMaps + 1> least;
      least.fill(std::numeric_limits<float>::infinity());
      for (const float d : shape) {
        if (d >= least.back()) continue;
        std::size_t k = least.size() - 1;
        for (; k > 0 && least[k - 1] > d; --k)
          least[k] = least[k - 1];
        least[k] = d;
      }
      map_floor = std::min(map_floor, std::max(3.0f, kNearestMapsReach * least.back()));
    }
    const float map_cap = std::max(40.0f, 2 * map_floor);
    const float colour_floor = even ? std::max({1.0f, kEvenColourNoiseFloor * cells.even_colour_noise,
                                                kEvenColourScatterFloor * cells.even_colour_scatter})
                                    : std::max(1.0f, kColourNoiseFloor * cells.colour_noise);
    same_colour.clear();
    if (!plain) {
      // A symbol: the map first, over all cells; then the colour over the cells of that symbol. A heavy
      // symbol in a small cell leaves little of the background, whose colour then varies from cell to cell
      // more than the backgrounds of different symbols do on paper.
      result.map_tolerance = GapThreshold(shape, 0.5f, map_floor, map_cap, 3.0f, 12.0f, kMapValley * map_floor, kMapGapWidth);
      for (int i = 0; i < count; ++i)
        if (shape[i] <= result.map_tolerance) same_colour.push_back(colour[i]);
      result.colour_tolerance = GapThreshold(same_colour, 0.1f, colour_floor, kColourCap, 0.5f, 4.0f, 2 * colour_floor,
                                             1.0f, ValleyCut::kMiddleOfLongestRun);
      // When no other cell of the symbol shares the picked cell's background, the picked cell is the odd one
      // (beside a thick line in a small cell, where the line's edge is most of the background seen): the
      // symbol's cells are taken whatever their background up to the cap, and the next round's mean sets
      // the colour.
      if (round == 0 && same_colour.size() >= 3 &&
          std::count_if(same_colour.begin(), same_colour.end(),
                        [&](float c) { return c <= result.colour_tolerance; }) <= 1) {
        for (const float c : same_colour)
          if (c <= kColourCap) result.colour_tolerance = std::max(result.colour_tolerance, c);
      }
    } else {
      // The colour first, over all cells; then the map over the cells of that colour.
      const auto colour_cut = [&](const std::vector<float>& distances) {
        return GapThreshold(distances, 0.1f, colour_floor, std::min(kColourCap, kColourGapReach * colour_floor),
                            0.5f, 4.0f, 2 * colour_floor, 1.0f, ValleyCut::kMiddleOfLongestRun);
      };
      result.colour_tolerance = colour_cut(colour);
      for (int i = 0; i < count; ++i)
        if (colour[i] <= result.colour_tolerance) same_colour.push_back(shape[i]);
      result.map_tolerance = GapThreshold(same_colour, 0.5f, map_floor, map_cap, 3.0f, 12.0f, kMapValley * map_floor, kMapGapWidth);
      // On a chart of symbols on one paper, every symbol's background holds an empty cell's colour: the
      // colours of all cells run on without a gap, and the cut falls within the empty cells' own noise.
      // Among the cells whose map is like the picked one's the gap shows; the wider cut of the two is kept.
      std::vector<float>& like_map = same_colour;
      like_map.clear();
      for (int i = 0; i < count; ++i)
        if (shape[i] <= result.map_tolerance) like_map.push_back(colour[i]);
      result.colour_tolerance = std::max(result.colour_tolerance, colour_cut(like_map));
    }
    bool changed = false;
    result.count = 0;
    std::array<double, 3> lab_sum{};
    MapSum map_sum{};
    for (int i = 0; i < count; ++i) {
      const bool match = colour[i] <= result.colour_tolerance && shape[i] <= result.map_tolerance;
      changed |= result.matches[i] != match;
      result.matches[i] = match;
      if (!match) continue;
      ++result.count;
      for (int c = 0; c < 3; ++c)
        lab_sum[c] += colours[3 * static_cast<std::size_t>(i) + c];
      const std::uint8_t* m = &cells.maps[kMapBytes * static_cast<std::size_t>(i)];
      for (int k = 0; k < kMapBytes; ++k)
        map_sum[k] += m[k];
    }
    // A plain colour's round that took in many more cells than the one before, beyond them as another colour
    // lies, found a common near colour beside a rare one (a colour of 7 cells found alone, whose mean then
    // took in 217 cells of a colour 7 apart): the round before stands.
    if (plain && round > 0 && previous.count >= 2 && result.count > kColourGrowth * previous.count &&
        GrewIntoAnotherColour(colours, previous, result)) {
      result = std::move(previous);
      break;
    }
    // The rounds follow the found cells' mean only while it still finds what the picked cell holds (its
    // map for a symbol, its colour for a plain cell). When it no longer does, the cells found were mostly
    // another kind's (a rare symbol or colour beside a common alike one, whose mean theirs became), and the
    // round before stands. A symbol whose background alone strays keeps following: its kind's cells were
    // found, and the picked cell is the odd one among them.
    const bool lost = plain ? colour[picked] > result.colour_tolerance : shape[picked] > result.map_tolerance;
    if (round > 0 && lost && previous.matches[picked]) {
      result = std::move(previous);
      break;
    }
    // Settled: the next round's means would be these again.
    if (result.count < 2 || (round > 0 && !changed)) break;
    for (int c = 0; c < 3; ++c)
      lab[c] = static_cast<float>(lab_sum[c] / result.count);
    MeanMap(map_sum, static_cast<std::size_t>(result.count), map.data());
  }
  if (!plain) {
    for (int split = 0; split < kAlikeSplits; ++split) {
      const int before = result.count;
      DropAlikeHalf(cells, picked, kAlikeSplit, result);
      if (result.count == before) break;
    }
  } else {
    DropNearColourHalf(cells, picked, kNearColourSplit, result);
  }
  result.columns = cells.columns;
  result.rows = cells.rows;
  if (!result.matches[picked]) {
    result.matches[picked] = 1;
    ++result.count;
  }
  return result;
}

CellMatch MatchCells(const Bitmap& image, const ChartGrid& grid, int column, int row,
                     const std::atomic<bool>* cancel) {
  return MatchCells(DescribeCells(image, grid, cancel), column, row);
}

ColourMask MatchColour(const Bitmap& image, int x, int y, double tolerance, const std::atomic<bool>* cancel) {
  ColourMask mask;
  if (image.IsEmpty() || !IsHeldFormat(image.Format()) || x < 0 || y < 0 || x >= image.Width() ||
      y >= image.Height())
    return mask;
  const PixelReader reader(image);
  const int width = image.Width(), height = image.Height();
  // The picked colour: the mean of the 3 × 3 pixels around (x, y) within the image.
  int sum[3] = {0, 0, 0}, n = 0;
  std::vector<PixelRgb> line(width);
  for (int yy = std::max(0, y - 1); yy <= std::min(height - 1, y + 1); ++yy) {
    const int x0 = std::max(0, x - 1), x1 = std::min(width, x + 2);
    reader.Read(yy, x0, x1, line.data());
    for (int i = 0; i < x1 - x0; ++i)
      sum[0] += line[i].r, sum[1] += line[i].g, sum[2] += line[i].b, ++n;
  }
  const int r0 = (2 * sum[0] + n) / (2 * n), g0 = (2 * sum[1] + n) / (2 * n), b0 = (2 * sum[2] + n) / (2 * n);
  const long limit = static_cast<long>(std::floor(std::max(0.0, tolerance) * std::max(0.0, tolerance)));
  mask.width = width;
  mask.height = height;

  std::atomic<bool> stopped{false};
  // Each thread keeps the runs of its own half of the rows; the halves are joined in order.
  const auto scan = [&](int from, int to, std::vector<ColourRun>& runs, std::int64_t& pixels) {
    std::vector<PixelRgb> row(width);
    for (int yy = from; yy < to; ++yy) {
      if ((yy & 63) == 0 && Cancelled(cancel)) {
        stopped = true;
        return;
      }
      reader.Read(yy, 0, width, row.data());
      int begin = -1;
      for (int xx = 0; xx <= width; ++xx) {
        bool inside = false;
        if (xx < width) {
          const int dr = row[xx].r - r0, dg = row[xx].g - g0, db = row[xx].b - b0;
          inside = dr * dr + dg * dg + db * db <= limit;
        }
        if (inside && begin < 0) begin = xx;
        if (!inside && begin >= 0) {
          runs.push_back({yy, begin, xx});
          pixels += xx - begin;
          begin = -1;
        }
      }
    }
  };
  std::vector<ColourRun> second;
  std::int64_t second_pixels = 0;
  if (static_cast<std::int64_t>(width) * height >= (1 << 20)) {
    std::thread helper([&] { scan(height / 2, height, second, second_pixels); });
    scan(0, height / 2, mask.runs, mask.pixels);
    helper.join();
    mask.runs.insert(mask.runs.end(), second.begin(), second.end());
    mask.pixels += second_pixels;
  } else {
    scan(0, height, mask.runs, mask.pixels);
  }
  if (stopped || Cancelled(cancel)) return {};
  return mask;
}

}  // namespace petlehod
