/*
 * Generates charts of coloured and symbol-filled cells with a known grid, fully determined by a
 * variant number. RandomSymbolChartStyle draws a style from its own seeded Random. MakeSymbolChart
 * then uses a second Random to pick a palette (ThreadPalette) and symbols and to lay out classes
 * in patches. It draws each pixel through a drifting copy of the nominal grid, with anti-aliased
 * signed-distance symbols and lines. Blur, noise and a JPEG round trip follow, and the result is
 * converted to the requested Bitmap format. The returned ChartGrid and cell classes describe the
 * undrifted grid, so drift, jitter and scan effects are not reflected in them.
 */
#include "support/symbol_corpus.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "support/jpeg_round_trip.h"

namespace petlehod {
namespace {

constexpr double kPi = 3.14159265358979323846;

// SplitMix64: small, fast and the same everywhere.
class Random {
 public:
  // The seed mixes the variant into the starting state; the same variant always gives the same
  // sequence.
  explicit Random(std::uint64_t variant) : state_(variant * 0x9E3779B97F4A7C15ull + 0x3C6EF372FE94F82Bull) {}
  std::uint64_t Next() {
    // Each call advances the state by a fixed step and scrambles it with shifts and multiplies, so
    // the output depends only on the seed and the number of calls.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Keeps the top 53 bits and scales them by 2^-53, giving a double in [0, 1) in which every value
  // is exactly representable.
  double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  double Uniform(double from, double to) { return from + (to - from) * Uniform(); }
  int Int(int from, int to) {
    // The range is inclusive: Int(2, 6) takes Next() modulo 5 and adds 2. Callers keep from ≤ to.
    return from + static_cast<int>(Next() % static_cast<std::uint64_t>(to - from + 1));
  }
  bool Chance(double p) { return Uniform() < p; }
  // Four uniforms minus their mean of 2 have a variance of 4/12 = 1/3, and multiplying by about √3
  // brings it to 1. The result approximates a standard normal but is bounded to about ±3.46.
  double Normal() { return (Uniform() + Uniform() + Uniform() + Uniform() - 2.0) * 1.7320508; }

 private:
  std::uint64_t state_;
};

struct Rgb {
  double r = 0, g = 0, b = 0;
};
struct Lab {
  double l = 0, a = 0, b = 0;
};

// Background of class 0 and of every cell on symbol-only charts; it is also the first entry that
// ThreadPalette keeps its colours away from.
constexpr Rgb kPaper{247, 245, 240};

// Linear blend: t = 0 gives a and t = 1 gives b. It is used for anti-aliasing coverage and to
// derive the line greys.
Rgb Mix(const Rgb& a, const Rgb& b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// CIE76 difference: the Euclidean distance in L*a*b*.
double DeltaE(const Lab& p, const Lab& q) {
  return std::sqrt((p.l - q.l) * (p.l - q.l) + (p.a - q.a) * (p.a - q.a) + (p.b - q.b) * (p.b - q.b));
}

// sRGB (0 … 255, D65) ↔ CIE L*a*b*. The generator has its own conversion so that it shares no mistake
// with the matcher's.
double ToLinear(double v) {
  // The sRGB transfer curve: a linear segment near black and a 2.4 power above it.
  v /= 255;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double FromLinear(double v) {
  v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  return 255 * v;
}
double LabF(double t) {
  // Cube root above the CIE threshold, a straight line below it.
  return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116;
}
double LabFInverse(double f) {
  return f * f * f > 216.0 / 24389 ? f * f * f : (116 * f - 16) * 27 / 24389;
}
constexpr double kWhiteX = 0.95047, kWhiteZ = 1.08883;

Lab ToLab(const Rgb& c) {
  const double r = ToLinear(c.r), g = ToLinear(c.g), b = ToLinear(c.b);
  // Linear sRGB to XYZ with the D65 matrix; dividing X and Z by the white point maps white to
  // about (1, 1, 1) before LabF.
  const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / kWhiteX;
  const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / kWhiteZ;
  const double fx = LabF(x), fy = LabF(y), fz = LabF(z);
  return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

// False when the colour lies outside sRGB.
bool ToRgb(const Lab& c, Rgb& out) {
  const double fy = (c.l + 16) / 116, fx = fy + c.a / 500, fz = fy - c.b / 200;
  const double x = LabFInverse(fx) * kWhiteX, y = LabFInverse(fy), z = LabFInverse(fz) * kWhiteZ;
  const double r = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
  const double g = -0.9692660 * x + 1.8760108 * y + 0.0415560 * z;
  const double b = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
  // Rejects colours whose linear channels fall outside 0.002 … 0.998, slightly inside the gamut,
  // so accepted colours keep a small margin from each channel's extremes.
  if (std::min({r, g, b}) < 0.002 || std::max({r, g, b}) > 0.998) return false;
  out = {FromLinear(r), FromLinear(g), FromLinear(b)};
  return true;
}

// Red, green, blue pixels, 3 bytes each, rows packed.
struct Canvas {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  // Pixels start zeroed (black); draw_rows in MakeSymbolChart writes every pixel before any is
  // read.
  Canvas(int w, int h) : width(w), height(h), rgb(static_cast<std::size_t>(w) * h * 3) {}
  // There is no bounds check: callers keep 0 ≤ x < width and 0 ≤ y < height, and Blur clamps its
  // indices for this.
  std::uint8_t* At(int x, int y) { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
  void Set(int x, int y, const Rgb& c) {
    std::uint8_t* p = At(x, y);
    // Each channel is rounded and clamped, so blends that overshoot 0 … 255 saturate instead of
    // wrapping.
    p[0] = static_cast<std::uint8_t>(std::clamp(std::lround(c.r), 0L, 255L));
    p[1] = static_cast<std::uint8_t>(std::clamp(std::lround(c.g), 0L, 255L));
    p[2] = static_cast<std::uint8_t>(std::clamp(std::lround(c.b), 0L, 255L));
  }
};

// ---- The symbols: signed distances (negative inside the ink) in units of the symbol's half-size. ----

double Segment(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  // Projects p onto the segment and clamps to its ends, so beyond them the distance is to the
  // nearest endpoint. The ends must differ, or the division is by zero; every call here passes
  // distinct ends.
  const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - ax - t * dx, py - ay - t * dy);
}

// A convex polygon given clockwise on screen (y down); exact inside, a little short near the outer corners.
template <std::size_t N>
double Polygon(double px, double py, const std::array<double, 2 * N>& v) {
  // Starts below any possible edge distance, so the first edge sets d.
  double d = -1e9;
  for (std::size_t i = 0; i < N; ++i) {
    const double ax = v[2 * i], ay = v[2 * i + 1];
    const double bx = v[2 * ((i + 1) % N)], by = v[2 * ((i + 1) % N) + 1];
    const double ex = bx - ax, ey = by - ay, length = std::hypot(ex, ey);
    // Outward normal of a clockwise polygon in screen coordinates.
    d = std::max(d, ((px - ax) * ey - (py - ay) * ex) / length);
  }
  // The largest edge distance, which is negative only when p lies inside every edge.
  return d;
}

double Box(double px, double py, double x0, double y0, double x1, double y1) {
  // An axis-aligned box, taken as the largest of its four signed edge distances; like Polygon, it
  // is exact inside and short near the outer corners.
  return std::max({x0 - px, px - x1, y0 - py, py - y1});
}

// Symbol ids run 1 … kSymbols − 1. Id 0 means no symbol, and any other id falls to the default
// case.
constexpr int kSymbols = 40;

// The distance from (x, y) to symbol `symbol`'s ink, everything in units of the half-size; `w` is the
// stroke's half-width in the same units.
double SymbolDistance(int symbol, double x, double y, double w) {
  const double r = std::hypot(x, y);
  // stroke thickens a centreline distance by w; ring gives the distance to a circle's stroke;
  // outline turns a filled shape's distance into a stroke along its border.
  const auto stroke = [w](double d) { return d - w; };
  const auto ring = [&](double radius) { return std::abs(r - radius) - w; };
  const auto outline = [w](double d) { return std::abs(d) - w; };
  const std::array<double, 6> up{0, -0.9, 0.95, 0.75, -0.95, 0.75};
  const std::array<double, 6> down{0.95, -0.75, 0, 0.9, -0.95, -0.75};
  const std::array<double, 6> left{-0.9, 0, 0.75, -0.95, 0.75, 0.95};
  const std::array<double, 6> right{-0.75, -0.95, 0.9, 0, -0.75, 0.95};
  const std::array<double, 8> diamond{0, -1, 1, 0, 0, 1, -1, 0};
  // These shared shapes are computed for every symbol, although only some cases use them.
  const double cross = std::min(Segment(x, y, -0.8, -0.8, 0.8, 0.8), Segment(x, y, -0.8, 0.8, 0.8, -0.8));
  const double plus = std::min(Segment(x, y, -1, 0, 1, 0), Segment(x, y, 0, -1, 0, 1));
  const double square = Box(x, y, -0.8, -0.8, 0.8, 0.8);
  switch (symbol) {
    case 1: return r - 0.32;                                       // dot
    case 2: return ring(0.45);                                     // small circle
    case 3: return ring(0.95);                                     // circle
    case 4: return r - 0.8;                                        // disc
    case 5: return stroke(cross);                                  // ×
    case 6: return stroke(plus);                                   // +
    case 7: return stroke(Segment(x, y, -0.8, 0.8, 0.8, -0.8));    // /
    case 8: return stroke(Segment(x, y, -0.8, -0.8, 0.8, 0.8));    // backslash
    case 9: return stroke(Segment(x, y, -1, 0, 1, 0));             // −
    case 10: return stroke(Segment(x, y, 0, -1, 0, 1));            // |
    case 11: return Polygon<3>(x, y, up);                          // ▲
    case 12: return Polygon<3>(x, y, down);                        // ▼
    case 13: return outline(Polygon<3>(x, y, up));                 // △
    case 14: return outline(Polygon<3>(x, y, down));               // ▽
    case 15: return Box(x, y, -0.6, -0.6, 0.6, 0.6);               // ■
    case 16: return outline(square);                               // □
    case 17: return Polygon<4>(x, y, diamond);                     // ◆
    case 18: return outline(Polygon<4>(x, y, diamond));            // ◇
    case 19: return stroke(std::min(cross, plus));                 // asterisk
    case 20: return std::min(ring(0.95), r - 0.25);                // ⊙
    case 21: return std::min(ring(0.95), stroke(std::min(Segment(x, y, -0.6, -0.6, 0.6, 0.6),
                                                         Segment(x, y, -0.6, 0.6, 0.6, -0.6))));  // ⊗
    case 22: return std::min(outline(square), r - 0.25);           // square with a dot
    case 23: return stroke(std::min(Segment(x, y, -0.9, -0.9, 0.9, -0.9), Segment(x, y, 0, -0.9, 0, 0.9)));
    case 24: return stroke(std::min(Segment(x, y, -0.8, -0.9, -0.8, 0.9), Segment(x, y, -0.8, 0.9, 0.9, 0.9)));
    case 25: return std::min(outline(square), Box(x, y, -0.8, -0.8, 0, 0.8));  // left half filled
    case 26: return std::min(outline(square), Box(x, y, -0.8, -0.8, 0.8, 0));  // top half filled
    case 27: return stroke(std::min(Segment(x, y, -0.9, -0.4, 0.9, -0.4), Segment(x, y, -0.9, 0.4, 0.9, 0.4)));
    case 28: return stroke(std::min(Segment(x, y, -0.4, -0.9, -0.4, 0.9), Segment(x, y, 0.4, -0.9, 0.4, 0.9)));
    case 29: return stroke(std::min(Segment(x, y, -0.9, -0.6, 0, 0.6), Segment(x, y, 0, 0.6, 0.9, -0.6)));  // V
    case 30: return stroke(std::min(Segment(x, y, -0.9, 0.6, 0, -0.6), Segment(x, y, 0, -0.6, 0.9, 0.6)));  // ^
    case 31: return stroke(std::min({Segment(x, y, -0.9, -0.4, 0.9, -0.4), Segment(x, y, -0.9, 0.4, 0.9, 0.4),
                                     Segment(x, y, -0.4, -0.9, -0.4, 0.9), Segment(x, y, 0.4, -0.9, 0.4, 0.9)}));
    case 32: return Box(x, y, -0.5, -0.5, 0.5, 0.5);               // small ■
    case 33: return std::min(outline(square), stroke(cross));      // ☒
    case 34: return Polygon<3>(x, y, left);                        // ◀
    case 35: return Polygon<3>(x, y, right);                       // ▶
    // The triangle is evaluated at doubled coordinates and the distance halved, which keeps it in
    // half-size units at half the size.
    case 36: return Polygon<3>(x * 2, y * 2, up) / 2;              // small ▲
    case 37: return std::min(ring(0.95), stroke(Segment(x, y, -0.95, 0, 0.95, 0)));  // θ
    // The intersection of a disc with y ≤ 0; screen y points down, so this is the upper half.
    case 38: return std::max(r - 0.85, y);                         // upper half disc
    case 39: return std::min(ring(0.95), stroke(std::min(Segment(x, y, -0.6, 0, 0.6, 0),
                                                         Segment(x, y, 0, -0.6, 0, 0.6))));  // ⊕
    // Unknown ids give a huge distance, which draws no ink.
    default: return 1e9;
  }
}

// Pairs that a matcher could mistake for each other: every chart of symbols holds a few of them.
constexpr std::array<std::array<int, 2>, 10> kAlike{{{1, 2},
                                                      {5, 6},
                                                      {11, 12},
                                                      {15, 16},
                                                      {13, 14},
                                                      {17, 18},
                                                      {21, 39},
                                                      {27, 28},
                                                      {29, 30},
                                                      {25, 26}}};

// ---- What a scan does. ----

void Blur(Canvas& canvas, double sigma) {
  // The kernel reaches 3σ on each side, with at least one tap: σ = 0.5 gives radius ceil(1.5) = 2
  // and 5 taps.
  const int radius = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
  std::vector<float> kernel(2 * radius + 1);
  float total = 0;
  for (int i = -radius; i <= radius; ++i)
    total += kernel[i + radius] = static_cast<float>(std::exp(-0.5 * i * i / (sigma * sigma)));
  // Normalised, so a flat area keeps its value.
  for (float& k : kernel)
    k /= total;
  const int w = canvas.width, h = canvas.height;
  const auto pass = [&](int from, int to, int length, auto at) {
    // Each line is copied before filtering, so values written back into the canvas never feed
    // later taps of the same line.
    std::vector<float> line(static_cast<std::size_t>(length) * 3);
    for (int j = from; j < to; ++j) {
      for (int i = 0; i < length; ++i)
        for (int c = 0; c < 3; ++c)
          line[i * 3 + c] = at(j, i)[c];
      for (int i = 0; i < length; ++i) {
        float sum[3] = {0, 0, 0};
        for (int d = -radius; d <= radius; ++d) {
          // Pixels at the edge are repeated beyond the border.
          const int s = std::clamp(i + d, 0, length - 1);
          for (int c = 0; c < 3; ++c)
            sum[c] += kernel[d + radius] * line[s * 3 + c];
        }
        for (int c = 0; c < 3; ++c)
          at(j, i)[c] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[c]), 0L, 255L));
      }
    }
  };
  // Runs one half of a pass on a helper thread and the other half here. The halves touch disjoint
  // rows or columns, and the join makes the horizontal pass finish before the vertical pass reads
  // columns.
  const auto both = [&](auto run_pass) {
    std::thread helper([&] { run_pass(0, 2); });
    run_pass(1, 2);
    helper.join();
  };
  // Horizontal pass over rows, split at h / 2.
  both([&](int part, int parts) {
    pass(h * part / parts, h * (part + 1) / parts, w, [&](int y, int x) { return canvas.At(x, y); });
  });
  // Vertical pass over columns; the two 1-D passes together make a separable 2-D Gaussian.
  both([&](int part, int parts) {
    pass(w * part / parts, w * (part + 1) / parts, h, [&](int x, int y) { return canvas.At(x, y); });
  });
}

void JpegRoundTrip(Canvas& canvas, int quality) {
  // The canvas holds red-green-blue bytes, hence bgr is false.
  petlehod::JpegRoundTrip(canvas.At(0, 0), canvas.width, canvas.height, false, quality);
}

Bitmap ToBitmap(const Canvas& canvas, PixelFormat format) {
  Bitmap bitmap;
  // A failed allocation becomes an exception.
  if (!bitmap.Allocate(canvas.width, canvas.height, format)) throw std::runtime_error("symbol chart too big");
  for (int y = 0; y < canvas.height; ++y) {
    std::uint8_t* row = bitmap.Row(y);
    for (int x = 0; x < canvas.width; ++x) {
      const std::uint8_t* p = &canvas.rgb[(static_cast<std::size_t>(y) * canvas.width + x) * 3];
      switch (format) {
        case PixelFormat::ie32RGB:
          // The canvas is red, green, blue; bitmap rows are written blue first, with a fourth byte
          // of 255.
          row[4 * x] = p[2], row[4 * x + 1] = p[1], row[4 * x + 2] = p[0], row[4 * x + 3] = 255;
          break;
        case PixelFormat::ie8g:
          // Integer luma with weights 77, 150 and 29, which sum to 256, so white stays white: (255
          // × 256) >> 8 = 255.
          row[x] = static_cast<std::uint8_t>((p[2] * 29 + p[1] * 150 + p[0] * 77) >> 8);
          break;
        default:
          // Every other format is written as 3 bytes per pixel, blue first.
          row[3 * x] = p[2], row[3 * x + 1] = p[1], row[3 * x + 2] = p[0];
          break;
      }
    }
  }
  bitmap.ZeroRowPadding();
  return bitmap;
}

// A palette like a thread maker's: colours at least 9 ΔE apart, and about a third of them with a sibling
// 5 … 8 ΔE away (two greens of neighbouring numbers).
std::vector<Rgb> ThreadPalette(int count, Random& random) {
  // Paper is the first entry, so every palette colour also keeps the main distance from the
  // background.
  std::vector<Lab> labs{ToLab(kPaper)};
  std::vector<Rgb> colours;
  const auto far_enough = [&](const Lab& c, double from_others, int except) {
    for (std::size_t i = 0; i < labs.size(); ++i)
      if (static_cast<int>(i) != except && DeltaE(c, labs[i]) < from_others) return false;
    return true;
  };
  // Main colours must lie at least 14 ΔE from every kept colour. The loop gives up after 200000
  // candidates, and the check below throws if the palette is still short.
  for (int tries = 0; static_cast<int>(colours.size()) < count && tries < 200000; ++tries) {
    // Candidates are drawn from a box in L*a*b*; ToRgb rejects those outside sRGB.
    const Lab c{random.Uniform(22, 90), random.Uniform(-55, 60), random.Uniform(-50, 65)};
    Rgb rgb;
    if (!ToRgb(c, rgb) || !far_enough(c, 14, -1)) continue;
    labs.push_back(c);
    colours.push_back(rgb);
    // A sibling is tried only while room remains, so the palette never grows past count.
    if (static_cast<int>(colours.size()) < count && random.Chance(0.35)) {
      for (int s = 0; s < 200; ++s) {
        const double distance = random.Uniform(5, 8);
        // Mostly lighter or darker, as neighbouring thread numbers are; sometimes a shift in hue.
        double dl = random.Normal(), da = random.Normal() * 0.6, db = random.Normal() * 0.6;
        // Normalising the weighted direction puts the sibling exactly `distance` (5 … 8 ΔE) from
        // its parent.
        const double norm = std::sqrt(dl * dl + da * da + db * db);
        const Lab sibling{c.l + distance * dl / norm, c.a + distance * da / norm, c.b + distance * db / norm};
        // The sibling must lie at least 9 ΔE from every kept colour except its parent, which is
        // the last entry of labs. After 200 failed tries, the parent stays without a sibling.
        if (!ToRgb(sibling, rgb) || !far_enough(sibling, 9, static_cast<int>(labs.size()) - 1)) continue;
        labs.push_back(sibling);
        colours.push_back(rgb);
        break;
      }
    }
  }
  // Reached when 200000 candidates could not fill the palette, for example when count is too large
  // to fit 14 ΔE apart.
  if (static_cast<int>(colours.size()) < count) throw std::runtime_error("no room for the palette");
  return colours;
}

}  // namespace

int SymbolCount() {
  // Ids 1 … 39; 0 is reserved for no symbol.
  return kSymbols - 1;
}

SymbolChartStyle RandomSymbolChartStyle(std::uint64_t variant) {
  // Seeded differently from MakeSymbolChart's Random(variant), so the style and the chart's
  // contents come from separate streams.
  Random random(variant ^ 0xC0FFEEull);
  SymbolChartStyle style;
  // Three kinds. Describe names them in this index order: symbols, colours, colours and symbols.
  style.kind = static_cast<SymbolChartKind>(random.Int(0, 2));
  // Symbols need room: below about 12 pixels a cell's symbol covers all of its background.
  style.pitch_x = style.kind == SymbolChartKind::kColours ? random.Uniform(8, 32) : random.Uniform(12, 32);
  // One style in five uses an integer pitch; the rest are fractional.
  if (random.Chance(0.2)) style.pitch_x = std::round(style.pitch_x);
  // 80 % of styles have square cells; otherwise pitch_y differs from pitch_x by up to 10 %.
  style.pitch_y = random.Chance(0.8) ? style.pitch_x : style.pitch_x * random.Uniform(0.9, 1.1);
  // Columns follow from a target width: 800 pixels at pitch 16 give 50 columns, then the count is
  // clamped to 20 … 100. Rows are clamped likewise to 16 … 90.
  style.columns = std::clamp(static_cast<int>(random.Uniform(500, 1100) / style.pitch_x), 20, 100);
  style.rows = std::clamp(static_cast<int>(random.Uniform(400, 900) / style.pitch_y), 16, 90);
  style.classes = random.Int(20, 40);
  // A symbols-only chart cannot have more classes than the 39 distinct symbols; the other kinds
  // keep up to 40 classes and repeat symbols.
  if (style.kind == SymbolChartKind::kSymbols) style.classes = std::min(style.classes, SymbolCount());
  style.empty_share = random.Uniform(0.02, 0.25);
  style.lines = random.Chance(0.75);
  style.margin = random.Int(4, 40);
  style.wander = random.Uniform(0, 1.0);
  style.jitter = random.Uniform(0, 0.5);
  style.blur = random.Chance(0.7) ? random.Uniform(0.3, 0.7) : 0.0;
  style.noise = random.Uniform(0, 2.5);
  // 90 % of styles get a JPEG round trip at quality 50 … 90.
  style.jpeg_quality = random.Chance(0.9) ? random.Int(50, 90) : 0;
  return style;
}

SymbolChart MakeSymbolChart(const SymbolChartStyle& style, std::uint64_t variant) {
  // Everything below draws from this one stream in a fixed order. Changing the order or the number
  // of draws changes every chart made after it for a given variant.
  Random random(variant);
  SymbolChart chart;
  chart.description = Describe(style);
  chart.columns = style.columns;
  chart.rows = style.rows;
  const bool symbols = style.kind != SymbolChartKind::kColours;
  const bool fills = style.kind != SymbolChartKind::kSymbols;
  const int classes = style.classes;

  // What each class draws: a fill colour (paper on a chart of symbols) and a symbol (none on a chart of
  // colours). A chart of symbols holds a few of the alike pairs.
  std::vector<Rgb> fill(classes + 1, kPaper);
  // Index 0 is the empty class, with paper and no symbol; real classes use 1 … classes.
  std::vector<int> symbol(classes + 1, 0);
  if (fills) {
    // ThreadPalette throws when the colours cannot be placed.
    const std::vector<Rgb> palette = ThreadPalette(classes, random);
    std::copy(palette.begin(), palette.end(), fill.begin() + 1);
  }
  if (symbols) {
    std::vector<int> pool(kSymbols - 1);
    std::iota(pool.begin(), pool.end(), 1);
    // Fisher–Yates shuffle of the ids 1 … 39.
    for (std::size_t i = pool.size() - 1; i > 0; --i)
      std::swap(pool[i], pool[random.Next() % (i + 1)]);
    // Alike pairs first, then the rest in the shuffled order.
    std::vector<int> chosen;
    for (const auto& pair : kAlike) {
      // Each pair is taken with a 70 % chance, while two more ids still fit within classes.
      if (static_cast<int>(chosen.size()) + 2 > classes || !random.Chance(0.7)) continue;
      chosen.push_back(pair[0]);
      chosen.push_back(pair[1]);
    }
    for (int s : pool)
      if (std::find(chosen.begin(), chosen.end(), s) == chosen.end()) chosen.push_back(s);
    // With more colours than symbols, symbols come round again (never on two colours of one chart here).
    for (int i = 1; i <= classes; ++i)
      symbol[i] = chosen[(i - 1) % chosen.size()];
  }

  // Which cell holds what: patches of one class with odd cells among them; some classes common, some rare.
  std::vector<double> weight(classes + 1);
  // Weights run from e^−2 to e^1, about 0.14 … 2.7, so one class can be about twenty times as
  // common as another.
  for (int i = 1; i <= classes; ++i)
    weight[i] = std::exp(random.Uniform(-2.0, 1.0));
  const double total = std::accumulate(weight.begin() + 1, weight.end(), 0.0);
  const auto pick_class = [&] {
    // A cell is empty with probability empty_share; otherwise a roulette over the weights picks
    // its class.
    if (random.Chance(style.empty_share)) return 0;
    double at = random.Uniform(0, total);
    for (int i = 1; i <= classes; ++i)
      if ((at -= weight[i]) <= 0) return i;
    // Reached only if rounding leaves `at` just above zero after the last weight.
    return classes;
  };
  const int patch = random.Int(2, 6);
  // Two spare patches per axis keep (c + 1) / patch in range: with 50 columns and patch 4, the
  // largest index is 50 / 4 = 12 and patches_x is 14.
  const int patches_x = style.columns / patch + 2, patches_y = style.rows / patch + 2;
  std::vector<int> patch_class(static_cast<std::size_t>(patches_x) * patches_y);
  for (int& c : patch_class)
    c = pick_class();
  chart.cell_class.resize(static_cast<std::size_t>(style.columns) * style.rows);
  for (int r = 0; r < style.rows; ++r) {
    for (int c = 0; c < style.columns; ++c) {
      // Shifting the lookup by 0 or 1 cell at random makes the patch edges ragged.
      const int pc = (c + random.Int(0, 1)) / patch, pr = (r + random.Int(0, 1)) / patch;
      int k = patch_class[static_cast<std::size_t>(pr) * patches_x + pc];
      // A quarter of the cells are re-picked on their own; these are the odd cells among the
      // patches.
      if (random.Chance(0.25)) k = pick_class();
      chart.cell_class[static_cast<std::size_t>(r) * style.columns + c] = k;
    }
  }
  // Every class somewhere, so that each can be picked.
  for (int i = 1; i <= classes; ++i)
    chart.cell_class[random.Next() % chart.cell_class.size()] = i;
  std::vector<double> jitter_x(chart.cell_class.size()), jitter_y(chart.cell_class.size());
  for (std::size_t i = 0; i < chart.cell_class.size(); ++i) {
    // Per-cell offset of the symbol's centre, in pixels, within ±jitter.
    jitter_x[i] = random.Uniform(-style.jitter, style.jitter);
    jitter_y[i] = random.Uniform(-style.jitter, style.jitter);
  }

  // The nominal grid.
  const double left = style.margin + random.Uniform();
  const double top = style.margin + random.Uniform();
  // Image size, for example: margin 10, left 10.4, 50 columns at 16.25 give ceil(822.9) = 823,
  // plus 10 = 833 pixels.
  const int width = static_cast<int>(std::ceil(left + style.columns * style.pitch_x)) + style.margin;
  const int height = static_cast<int>(std::ceil(top + style.rows * style.pitch_y)) + style.margin;
  ChartGrid& grid = chart.grid;
  grid.found = true;
  grid.pitch_x = style.pitch_x;
  grid.pitch_y = style.pitch_y;
  // The phase is where the lines fall modulo the pitch: left 10.4 at pitch 16.25 gives 10.4.
  grid.phase_x = std::fmod(left, style.pitch_x);
  grid.phase_y = std::fmod(top, style.pitch_y);
  grid.left = left;
  grid.top = top;
  // The grid reported is the nominal one; drift, jitter and scan effects are not in it.
  grid.right = left + style.columns * style.pitch_x;
  grid.bottom = top + style.rows * style.pitch_y;
  grid.columns = style.columns;
  grid.rows = style.rows;
  grid.confidence = 1;

  // Where the print put each point of the nominal grid: a smooth drift of up to `wander` pixels on each
  // axis, made of a wave along each axis so that it is cheap to evaluate.
  const auto wave = [&](int size) {
    // Wavelength of 250 … 900 pixels with a random phase; values lie in −1 … 1.
    const double length = random.Uniform(250, 900), phase = random.Uniform(0, 2 * kPi);
    std::vector<double> values(size);
    for (int i = 0; i < size; ++i)
      values[i] = std::sin(2 * kPi * i / length + phase);
    return values;
  };
  // Each drift component gets its own pair of waves: the x drift varies along both x and y, and so
  // does the y drift.
  const std::vector<double> drift_xx = wave(width), drift_xy = wave(height);
  const std::vector<double> drift_yx = wave(width), drift_yy = wave(height);

  const double min_pitch = std::min(style.pitch_x, style.pitch_y);
  const double half_size = 0.3 * min_pitch;                      // the symbol's half-size, pixels
  const double stroke = std::max(0.5, 0.055 * min_pitch);        // its stroke's half-width, pixels
  const double thin_width = 1.0;
  const double thick_width = std::clamp(0.12 * min_pitch, 2.0, 3.5);
  // Thin lines sit at 45 % of the paper's level, about 111 on the red channel; thick lines sit at
  // 10 %.
  const Rgb thin_colour = Mix({0, 0, 0}, kPaper, 0.45);
  const Rgb thick_colour = Mix({0, 0, 0}, kPaper, 0.1);
  const Rgb dark_ink{28, 28, 30}, light_ink{250, 250, 250};

  Canvas canvas(width, height);
  // Draws no random numbers, because everything random was drawn above. The two threads below
  // therefore give the same image for a variant whatever their timing, and each writes only its
  // own rows.
  const auto draw_rows = [&](int from, int to) {
    for (int y = from; y < to; ++y) {
      for (int x = 0; x < width; ++x) {
        // The pixel centre is moved by the drift; the weights 0.6 + 0.4 = 1 keep each axis within
        // ±wander pixels.
        const double u = x + 0.5 - style.wander * (0.6 * drift_xx[x] + 0.4 * drift_xy[y]);
        const double v = y + 0.5 - style.wander * (0.4 * drift_yx[x] + 0.6 * drift_yy[y]);
        const double gx = (u - left) / style.pitch_x, gy = (v - top) / style.pitch_y;
        Rgb colour = kPaper;
        const int cx = static_cast<int>(std::floor(gx)), cy = static_cast<int>(std::floor(gy));
        // Pixels outside the nominal chart stay paper, apart from lines.
        if (cx >= 0 && cy >= 0 && cx < style.columns && cy < style.rows) {
          const std::size_t cell = static_cast<std::size_t>(cy) * style.columns + cx;
          const int k = chart.cell_class[cell];
          colour = fill[k];
          if (symbol[k] != 0) {
            const double dx = u - (left + (cx + 0.5) * style.pitch_x) - jitter_x[cell];
            const double dy = v - (top + (cy + 0.5) * style.pitch_y) - jitter_y[cell];
            const double d = SymbolDistance(symbol[k], dx / half_size, dy / half_size, stroke / half_size);
            // One-pixel anti-aliasing ramp: a pixel on the edge (d = 0) gets 0.5 coverage, one
            // half a pixel inside gets 1, and one half a pixel outside gets 0.
            const double coverage = std::clamp(0.5 - d * half_size, 0.0, 1.0);
            if (coverage > 0) {
              // Dark ink goes on symbol-only charts and on fills lighter than L* 55; light ink
              // goes on darker fills.
              const Rgb ink = !fills || ToLab(fill[k]).l > 55 ? dark_ink : light_ink;
              colour = Mix(colour, ink, coverage);
            }
          }
        }
        // Lines are considered up to half a cell outside the chart, so the outer lines are drawn
        // at their full width.
        if (style.lines && gx > -0.5 && gy > -0.5 && gx < style.columns + 0.5 && gy < style.rows + 0.5) {
          // The nearest vertical and horizontal line, clipped to the chart: `across` is the place along the
          // line in cells of the other axis, which has `across_cells` of them.
          const auto line = [&](double g, double pitch, int cells, double across, int across_cells) {
            const int k = static_cast<int>(std::lround(g));
            if (k < 0 || k > cells || across < -0.01 || across > across_cells + 0.01) return 0.0;
            // The outer lines and every tenth line are thick.
            const bool thick = k == 0 || k == cells || k % 10 == 0;
            const double w = thick ? thick_width : thin_width;
            const double d = std::abs(g - k) * pitch;
            // Coverage falls over one pixel around the line's half-width: a thin line (w = 1)
            // covers 1 at distance 0, 0.5 at 0.5 and 0 at 1. The sign tells the caller whether the
            // line is thick or thin.
            return std::clamp(w / 2 + 0.5 - d, 0.0, 1.0) * (thick ? -1 : 1);
          };
          for (const double cover : {line(gx, style.pitch_x, style.columns, gy, style.rows),
                                     line(gy, style.pitch_y, style.rows, gx, style.columns)}) {
            // The vertical line is blended first and the horizontal one over it.
            if (cover > 0) colour = Mix(colour, thin_colour, cover);
            if (cover < 0) colour = Mix(colour, thick_colour, -cover);
          }
        }
        canvas.Set(x, y, colour);
      }
    }
  };
  {
    std::thread helper([&] { draw_rows(0, height / 2); });
    draw_rows(height / 2, height);
    helper.join();
  }

  // Scan effects are applied in a fixed order: blur, then noise, then JPEG.
  if (style.blur > 0) Blur(canvas, style.blur);
  if (style.noise > 0) {
    // Independent noise is added to every channel byte. It is drawn after the threads have joined,
    // so the single stream stays in order.
    for (std::uint8_t& byte : canvas.rgb)
      byte = static_cast<std::uint8_t>(std::clamp(std::lround(byte + style.noise * random.Normal()), 0L, 255L));
  }
  if (style.jpeg_quality > 0) JpegRoundTrip(canvas, style.jpeg_quality);
  // Conversion to the requested pixel format is the last step.
  chart.image = ToBitmap(canvas, style.format);
  return chart;
}

std::string Describe(const SymbolChartStyle& style) {
  static const char* const kKinds[] = {"symbols", "colours", "colours+symbols"};
  char text[256];
  // snprintf truncates any output beyond 255 characters.
  std::snprintf(text, sizeof text,
                "%s: %d classes, pitch %.3f x %.3f, %d x %d cells, %s, wander %.2f, jitter %.2f, blur %.2f, "
                "noise %.1f, jpeg %d, format %d",
                kKinds[static_cast<int>(style.kind)], style.classes, style.pitch_x, style.pitch_y, style.columns,
                style.rows, style.lines ? "lines" : "no lines", style.wander, style.jitter, style.blur,
                style.noise, style.jpeg_quality, static_cast<int>(style.format));
  return text;
}

}  // namespace petlehod
