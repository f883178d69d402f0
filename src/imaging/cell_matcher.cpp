#include "imaging/cell_matcher.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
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

// sRGB levels → CIE L*a*b* (D65).
float ToLinear(float v) {
  v /= 255.0f;
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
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

// Working memory of one thread, reused from cell to cell.
struct Scratch {
  std::vector<PixelRgb> pixels;
  std::vector<int> ink;
  std::vector<float> rows;  // the window's rows resampled across: height × kMapSize
  std::vector<float> profile_x, profile_y;
  std::vector<int> ring;
  AxisWeights across, down;
};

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

void DescribeCell(const PixelReader& reader, const Bitmap& image, const ChartGrid& grid, int column, int row,
                  Scratch& s, float* lab, std::uint8_t* map) {
  const Interior in = InteriorOf(grid, column, row);
  // The window read: the interior and the room to follow the ink, within the image.
  const int wx0 = std::max(0, static_cast<int>(std::floor(in.x0 - in.shift_x)));
  const int wy0 = std::max(0, static_cast<int>(std::floor(in.y0 - in.shift_y)));
  const int wx1 = std::min(image.Width(), static_cast<int>(std::ceil(in.x1 + in.shift_x)));
  const int wy1 = std::min(image.Height(), static_cast<int>(std::ceil(in.y1 + in.shift_y)));
  if (wx1 <= wx0 || wy1 <= wy0) {
    // Wholly outside the image: a blank cell of nothing.
    lab[0] = lab[1] = lab[2] = 0;
    std::fill(map, map + kMapBytes, std::uint8_t{128});
    return;
  }
  const int w = wx1 - wx0, h = wy1 - wy0;
  s.pixels.resize(static_cast<std::size_t>(w) * h);
  s.ink.resize(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    reader.Read(wy0 + y, wx0, wx1, &s.pixels[static_cast<std::size_t>(y) * w]);

  // The interior's pixels (their centres inside it), in window coordinates.
  const int ix0 = std::clamp(static_cast<int>(std::ceil(in.x0 - 0.5)) - wx0, 0, w - 1);
  const int iy0 = std::clamp(static_cast<int>(std::ceil(in.y0 - 0.5)) - wy0, 0, h - 1);
  const int ix1 = std::clamp(static_cast<int>(std::ceil(in.x1 - 0.5)) - wx0, ix0 + 1, w);
  const int iy1 = std::clamp(static_cast<int>(std::ceil(in.y1 - 0.5)) - wy0, iy0 + 1, h);

  // The background's lightness: the median of the window's outer ring, a pixel and a half wide, between
  // the grid lines' reach and the symbol (symbols keep to the middle 60 … 70 % of a cell).
  s.ring.clear();
  const float ring = 1.5f;
  for (int y = 0; y < h; ++y) {
    const PixelRgb* p = &s.pixels[static_cast<std::size_t>(y) * w];
    const double cy = wy0 + y + 0.5;
    const bool edge_row = cy - (in.y0 - in.shift_y) < ring || (in.y1 + in.shift_y) - cy < ring;
    for (int x = 0; x < w; ++x) {
      const double cx = wx0 + x + 0.5;
      if (edge_row || cx - (in.x0 - in.shift_x) < ring || (in.x1 + in.shift_x) - cx < ring)
        s.ring.push_back(Lightness(p[x]));
    }
  }
  std::nth_element(s.ring.begin(), s.ring.begin() + s.ring.size() / 2, s.ring.end());
  const int ring_lightness = s.ring[s.ring.size() / 2];

  // The background's colour: the mean of the window's pixels near that lightness (the ring's median
  // among them).
  long sum_r = 0, sum_g = 0, sum_b = 0, sum_l = 0, n = 0;
  for (int y = 0; y < h; ++y) {
    const PixelRgb* p = &s.pixels[static_cast<std::size_t>(y) * w];
    for (int x = 0; x < w; ++x) {
      const int l = Lightness(p[x]);
      if (std::abs(l - ring_lightness) > kBackgroundSpread) continue;
      sum_r += p[x].r, sum_g += p[x].g, sum_b += p[x].b, sum_l += l, ++n;
    }
  }
  const float fn = static_cast<float>(n);
  const std::array<float, 3> background = ToLab(sum_r / fn, sum_g / fn, sum_b / fn);
  std::copy(background.begin(), background.end(), lab);
  const int background_lightness = static_cast<int>(std::lround(sum_l / fn));

  // Ink: how much darker than the background each pixel is (negative: lighter); and where the symbol lies,
  // as the middle of its extent on each axis (between 5 % and 95 % of its ink), which keeps a T or a
  // triangle where it is drawn rather than pulling it towards its heavier part.
  s.profile_x.assign(w, 0.0f);
  s.profile_y.assign(h, 0.0f);
  float weight = 0;
  for (int y = 0; y < h; ++y) {
    const PixelRgb* p = &s.pixels[static_cast<std::size_t>(y) * w];
    int* ink = &s.ink[static_cast<std::size_t>(y) * w];
    const bool inside_y = y >= iy0 && y < iy1;
    for (int x = 0; x < w; ++x) {
      ink[x] = background_lightness - Lightness(p[x]);
      if (!inside_y || x < ix0 || x >= ix1) continue;
      const int strength = std::abs(ink[x]) - kInkThreshold;
      if (strength <= 0) continue;
      s.profile_x[x] += strength;
      s.profile_y[y] += strength;
      weight += strength;
    }
  }
  double dx = 0, dy = 0;
  if (weight > 4.0f * kInkThreshold) {
    dx = std::clamp(MiddleOfExtent(s.profile_x, weight) + wx0 - 0.5 * (in.x0 + in.x1), -in.shift_x, in.shift_x);
    dy = std::clamp(MiddleOfExtent(s.profile_y, weight) + wy0 - 0.5 * (in.y0 + in.y1), -in.shift_y, in.shift_y);
  }

  // The map: the interior, moved onto the ink's middle, resampled onto kMapSize × kMapSize by area.
  BuildWeights(in.x0 + dx, (in.x1 - in.x0) / kMapSize, wx0, w, s.across);
  BuildWeights(in.y0 + dy, (in.y1 - in.y0) / kMapSize, wy0, h, s.down);
  s.rows.resize(static_cast<std::size_t>(h) * kMapSize);
  for (int y = 0; y < h; ++y) {
    const int* ink = &s.ink[static_cast<std::size_t>(y) * w];
    float* out = &s.rows[static_cast<std::size_t>(y) * kMapSize];
    for (int k = 0; k < kMapSize; ++k) {
      const float* wk = &s.across.weights[s.across.offset[k]];
      float sum = 0;
      for (int x = s.across.begin[k]; x < s.across.end[k]; ++x)
        sum += *wk++ * static_cast<float>(ink[x]);
      out[k] = sum;
    }
  }
  // Resampled down, then smoothed by [1 2 1] on both axes, so that a stroke half a sample off its place
  // changes the map little.
  float resampled[kMapSize][kMapSize];
  for (int j = 0; j < kMapSize; ++j) {
    float* sum = resampled[j];
    std::fill(sum, sum + kMapSize, 0.0f);
    const float* wj = &s.down.weights[s.down.offset[j]];
    for (int y = s.down.begin[j]; y < s.down.end[j]; ++y, ++wj) {
      const float* in_row = &s.rows[static_cast<std::size_t>(y) * kMapSize];
      for (int k = 0; k < kMapSize; ++k)
        sum[k] += *wj * in_row[k];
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
      map[j * kMapSize + k] =
          static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(128.0f + 0.5f * v)), 0, 255));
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

// The chart's noise: for a sample of cells, the nearest colour among a larger sample of cells, and the
// nearest map among those of nearly the same colour, as a share of the cell's busyness; the medians of
// those. On a chart where most cells share their content with many others, the nearest is one of the same.
void MeasureNoise(CellDescriptors& cells) {
  const int count = cells.Count();
  const int probes = std::min(count, 256), others = std::min(count, 4096);
  std::vector<float> map_shares, colours;
  for (int p = 0; p < probes; ++p) {
    const int i = static_cast<int>((static_cast<long long>(p) * count) / probes);
    const std::uint8_t* map = &cells.maps[static_cast<std::size_t>(i) * kMapBytes];
    const float busy = Busyness(map);
    const float* lab = &cells.lab[3 * static_cast<std::size_t>(i)];
    int nearest_map = 1 << 30;
    float nearest_colour = 1e9f;
    for (int o = 0; o < others; ++o) {
      const int j = static_cast<int>((static_cast<long long>(o) * count) / others + 7 * p) % count;
      if (j == i) continue;
      const float* other = &cells.lab[3 * static_cast<std::size_t>(j)];
      const float dl = other[0] - lab[0], da = other[1] - lab[1], db = other[2] - lab[2];
      const float colour = dl * dl + da * da + db * db;
      nearest_colour = std::min(nearest_colour, colour);
      if (busy < 5 || colour > 9) continue;
      nearest_map = std::min(nearest_map, MapDistance(map, &cells.maps[static_cast<std::size_t>(j) * kMapBytes]));
    }
    if (nearest_colour < 1e9f) colours.push_back(std::sqrt(nearest_colour));
    if (nearest_map < (1 << 30)) map_shares.push_back(2.0f * nearest_map / kMapBytes / busy);
  }
  const auto median = [](std::vector<float>& values, float otherwise) {
    if (values.empty()) return otherwise;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
  };
  cells.map_noise = median(map_shares, 0.05f);
  cells.colour_noise = median(colours, 0.5f);
}

bool Cancelled(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// ---- Matching. ----

// Sum of absolute differences of two maps.
int MapDistance(const std::uint8_t* a, const std::uint8_t* b) {
#if defined(__SSE2__)
  static_assert(kMapBytes % 16 == 0);
  __m128i total = _mm_setzero_si128();
  for (int i = 0; i < kMapBytes; i += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    total = _mm_add_epi64(total, _mm_sad_epu8(va, vb));
  }
  return _mm_cvtsi128_si32(total) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(total, total));
#else
  int total = 0;
  for (int i = 0; i < kMapBytes; ++i)
    total += std::abs(a[i] - b[i]);
  return total;
#endif
}

// Where the cells like the picked one end on one feature's distances: the first empty stretch at least
// `gap` wide beyond the cluster at zero (its middle, at most `reach` past its start), or, when the
// distances run on without one, the emptiest place between `floor` and `cap`.
float GapThreshold(const std::vector<float>& distances, float bin, float floor, float cap, float gap,
                   float reach, float valley_cap) {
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
    // Wide enough, and as wide as the cluster before it: gaps between the cells of a busy symbol are
    // narrower than what they follow.
    if (end - start >= std::max(need, start)) {
      const float at = start * bin + std::min((end - start) * bin / 2, reach);
      return std::max(at, std::min(floor, end * bin - bin));
    }
    start = end;
  }
  // No clean gap: the least crowded place near the floor, counting neighbours, nearest the cluster on a
  // tie.
  const int floor_bin = std::max(1, static_cast<int>(floor / bin));
  const int valley_bin = std::min(cap_bin, std::max(floor_bin, static_cast<int>(valley_cap / bin)));
  int best = floor_bin;
  long best_count = -1;
  for (int b = floor_bin; b <= valley_bin; ++b) {
    const long count = 2L * histogram[b] + histogram[b - 1] + histogram[std::min(bins - 1, b + 1)];
    if (best_count < 0 || count < best_count) best = b, best_count = count;
  }
  return (best + 0.5f) * bin;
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
  MeasureNoise(cells);
  return cells;
}

CellMatch MatchCells(const CellDescriptors& cells, int column, int row) {
  CellMatch result;
  if (cells.Empty() || column < 0 || row < 0 || column >= cells.columns || row >= cells.rows) return result;
  const int count = cells.Count();
  const std::size_t picked = static_cast<std::size_t>(row) * cells.columns + column;
  const float* lab = &cells.lab[3 * picked];
  const std::uint8_t* map = &cells.maps[kMapBytes * picked];
  // Colour differences as CIE 1994 weighs them from the picked colour: chroma and hue count less the more
  // saturated the colour, as the eye sees them and as JPEG's halved colour resolution blurs them most.
  const float chroma = std::hypot(lab[1], lab[2]);
  const float chroma_weight = 1.0f / ((1.0f + 0.045f * chroma) * (1.0f + 0.045f * chroma));
  const float hue_weight = 1.0f / ((1.0f + 0.015f * chroma) * (1.0f + 0.015f * chroma));
  std::vector<float> colour(count), shape(count);
  for (int i = 0; i < count; ++i) {
    const float* other = &cells.lab[3 * static_cast<std::size_t>(i)];
    const float dl = other[0] - lab[0], da = other[1] - lab[1], db = other[2] - lab[2];
    const float dc = std::hypot(other[1], other[2]) - chroma;
    const float dh2 = std::max(0.0f, da * da + db * db - dc * dc);
    colour[i] = std::sqrt(dl * dl + chroma_weight * dc * dc + hue_weight * dh2);
    shape[i] = 2.0f * static_cast<float>(MapDistance(map, &cells.maps[kMapBytes * static_cast<std::size_t>(i)])) /
               kMapBytes;
  }
  // The colour first, over all cells; then the map over the cells of that colour.
  const float colour_floor = std::max(1.0f, 6.0f * cells.colour_noise);
  result.colour_tolerance = GapThreshold(colour, 0.1f, colour_floor, 10.0f, 0.5f, 4.0f, 2 * colour_floor);
  std::vector<float> same_colour;
  same_colour.reserve(count);
  for (int i = 0; i < count; ++i)
    if (colour[i] <= result.colour_tolerance) same_colour.push_back(shape[i]);
  // Below the chart's noise for a map this busy, cells are the same whatever the gaps between them.
  const float map_floor = std::max(3.0f, 4.0f * cells.map_noise * Busyness(map));
  result.map_tolerance =
      GapThreshold(same_colour, 0.5f, map_floor, std::max(40.0f, 2 * map_floor), 3.0f, 12.0f, 2 * map_floor);

  result.columns = cells.columns;
  result.rows = cells.rows;
  result.matches.assign(count, 0);
  for (int i = 0; i < count; ++i) {
    const bool match = colour[i] <= result.colour_tolerance && shape[i] <= result.map_tolerance;
    result.matches[i] = match;
    result.count += match;
  }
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
