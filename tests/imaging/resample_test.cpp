// The Lanczos-3 resampler against a plain double-precision evaluation of the same filter, on small
// chart-like images in every pixel format the view holds.
#include "imaging/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "imaging/render.h"
#include "support/test_helpers.h"

using namespace petlehod;

namespace {

// The same background goes to ConvertToRgb32 and to every resampler call, so the reference and the
// tested output see the source over one colour.
constexpr std::uint32_t kBackground = 0x3366CC;

// A chart in miniature: 6-pixel cells of a few colours, one-pixel grid lines, a darker line every fourth
// cell and scattered symbol pixels; sharp edges are where a resampler goes wrong.
Bitmap Chart(int w, int h, PixelFormat format = PixelFormat::ie24RGB) {
  // A fixed-seed linear congruential generator, so every run draws the same chart. Shifting out
  // the low 8 bits drops the bits whose period is shortest in a power-of-two modulus.
  std::uint32_t state = 12345;
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  const std::array<std::array<std::uint8_t, 3>, 5> colours = {
      {{245, 242, 235}, {200, 40, 60}, {30, 120, 210}, {250, 210, 20}, {20, 20, 20}}};
  // One colour per 6-pixel cell. The extra column and row cover a partial last cell: with w = 61,
  // x = 60 gives cell column 10 of 11.
  std::vector<int> cell_colour((w / 6 + 1) * (h / 6 + 1));
  for (int& c : cell_colour)
    c = static_cast<int>(next() % colours.size());
  Bitmap b;
  EXPECT_TRUE(b.Allocate(w, h, format));
  // Palette entries 0–4 are the five colours, 5 the grey grid and 6 the dark line, matching the
  // index handed to PutPixel alongside rgb.
  if (format == PixelFormat::ie8p) {
    for (const auto& c : colours)
      b.Palette().push_back({c[2], c[1], c[0]});
    b.Palette().push_back({150, 150, 150});
    b.Palette().push_back({40, 40, 40});
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int index = cell_colour[(y / 6) * (w / 6 + 1) + x / 6];
      // About one pixel in seven becomes the near-black colour 4.
      if (next() % 7 == 0) index = 4;  // a symbol's pixel
      std::array<std::uint8_t, 3> rgb = colours[index];
      // The later line wins: at x = 24 the pixel lies on both lines and ends dark.
      if (x % 6 == 0 || y % 6 == 0) rgb = {150, 150, 150}, index = 5;
      if (x % 24 == 0 || y % 24 == 0) rgb = {40, 40, 40}, index = 6;
      PutPixel(b, x, y, rgb, index);
    }
  }
  return b;
}

void AddAlpha(Bitmap& b) {
  // ASSERT_TRUE in a void function returns early, leaving the image without alpha values.
  ASSERT_TRUE(b.AllocateAlpha());
  for (int y = 0; y < b.Height(); ++y) {
    for (int x = 0; x < b.Width(); ++x)
      b.AlphaRow(y)[x] = static_cast<std::uint8_t>((x * 37 + y * 11) % 256);
  }
}

// The filter written out directly: each output pixel the normalised 2-D sum over the source pixels, with
// the kernel sinc(x)·sinc(x/3) stretched by 1/scale when reducing; the source seen as ConvertToRgb32
// shows it at 100 %.
struct Reference {
  using KernelFunction = double (*)(double);
  static double Kernel(double x) {
    // Handles the zero point separately to avoid 0/0. Beyond ±3 the kernel is cut off.
    if (x == 0) return 1;
    if (std::abs(x) >= 3) return 0;
    const double px = M_PI * x;
    return std::sin(px) / px * std::sin(px / 3) / (px / 3);
  }
  static double Tent(double x) { return std::max(0.0, 1 - std::abs(x)); }
  // Source indexes and weights of output j along an axis of `size` pixels.
  static std::vector<std::pair<int, double>> Axis(int j, double scale, int size, KernelFunction kernel) {
    // When reducing, the kernel argument is scaled by scale, so the support widens to 3/scale
    // source pixels. At 0.5 that is 6 pixels on each side. Enlarging leaves it at 3.
    const double f = std::min(scale, 1.0);
    // Pixel centres map to pixel centres. At scale 2, output 0 centres at source −0.25 and output
    // 1 at 0.25.
    const double centre = (j + 0.5) / scale - 0.5;
    std::vector<std::pair<int, double>> taps;
    double sum = 0;
    // Scans every source index. Taps falling outside the image simply do not exist, and the
    // renormalisation below keeps edges from darkening.
    for (int i = 0; i < size; ++i) {
      const double v = kernel((i - centre) * f);
      if (v != 0) taps.emplace_back(i, v), sum += v;
    }
    // Weights summing to 1 make a constant image map to the same constant.
    for (auto& t : taps)
      t.second /= sum;
    return taps;
  }
  static std::vector<std::uint32_t> Render(const Bitmap& src, double scale, int x, int y, int w, int h,
                                           KernelFunction kernel = Kernel) {
    std::vector<std::uint32_t> words(static_cast<std::size_t>(src.Width()) * src.Height());
    // The whole source is converted once. Channel c sits at bits 8c of each word.
    ConvertToRgb32(src, 0, 0, src.Width(), src.Height(), words.data(), src.Width(), kBackground);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(w) * h);
    for (int oy = 0; oy < h; ++oy) {
      const auto ry = Axis(y + oy, scale, src.Height(), kernel);
      for (int ox = 0; ox < w; ++ox) {
        // The full 2-D sum of products wy·wx, with no intermediate rounding between the passes.
        const auto rx = Axis(x + ox, scale, src.Width(), kernel);
        std::array<double, 3> acc{};
        for (const auto& [sy, wy] : ry) {
          for (const auto& [sx, wx] : rx) {
            const std::uint32_t p = words[static_cast<std::size_t>(sy) * src.Width() + sx];
            for (int c = 0; c < 3; ++c)
              acc[c] += wy * wx * ((p >> (8 * c)) & 0xFF);
          }
        }
        // Alpha is forced opaque. MaxDifference also compares byte 3, so the tested output must
        // carry 255 there within one level.
        std::uint32_t word = 0xFF000000u;
        for (int c = 0; c < 3; ++c)
          word |= static_cast<std::uint32_t>(std::clamp(std::lround(acc[c]), 0L, 255L)) << (8 * c);
        out[static_cast<std::size_t>(oy) * w + ox] = word;
      }
    }
    return out;
  }
};

std::vector<std::uint32_t> Render(const Bitmap& src, double scale, int x, int y, int w, int h,
                                  ResampleIsa isa = BestResampleIsa()) {
  // Zero-filled with stride w, so any pixel the resampler leaves unwritten fails the comparison.
  std::vector<std::uint32_t> out(static_cast<std::size_t>(w) * h, 0);
  ResampleLanczos3(src, scale, x, y, w, h, out.data(), w, kBackground, isa);
  return out;
}

// Every variant of the inner loops this processor can run.
std::vector<ResampleIsa> Isas() {
  std::vector<ResampleIsa> isas;
  for (const ResampleIsa isa : {ResampleIsa::kBaseline, ResampleIsa::kAvx2, ResampleIsa::kAvx512}) {
    // Relies on the enum's order, baseline below AVX2 below AVX-512, to keep each variant up to
    // the best one available.
    if (isa <= BestResampleIsa()) isas.push_back(isa);
  }
  return isas;
}

int ZoomedExtent(int size, double scale) {
  // Rounds to nearest. For example, 61 × 0.13 = 7.93 gives 8.
  return static_cast<int>(std::lround(size * scale));
}

// The largest difference of one channel between two renderings of the same size.
int MaxDifference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Covers all four bytes, alpha included. Both vectors must have a's size.
    for (int c = 0; c < 32; c += 8) {
      worst = std::max(worst,
                       std::abs(static_cast<int>((a[i] >> c) & 0xFF) - static_cast<int>((b[i] >> c) & 0xFF)));
    }
  }
  return worst;
}

struct Case {
  PixelFormat format;
  bool alpha;
  double scale;
};

class AgainstReference : public testing::TestWithParam<Case> {};

TEST_P(AgainstReference, WithinOneLevelPerChannel) {
  const Case c = GetParam();
  // 61 × 47 is a multiple of neither 6 nor 24, so the edges end in partial cells.
  Bitmap src = Chart(61, 47, c.format);
  if (c.alpha) AddAlpha(src);
  const int w = ZoomedExtent(src.Width(), c.scale), h = ZoomedExtent(src.Height(), c.scale);
  const std::vector<std::uint32_t> reference = Reference::Render(src, c.scale, 0, 0, w, h);
  for (const ResampleIsa isa : Isas())
    EXPECT_LE(MaxDifference(Render(src, c.scale, 0, 0, w, h, isa), reference), 1) << static_cast<int>(isa);
}

// The scales run from strong reduction (0.13) through exact fractions (0.375, 0.5) to enlargement
// (7.3). Every format appears, and two cases carry alpha.
INSTANTIATE_TEST_SUITE_P(
    Scales, AgainstReference,
    testing::Values(Case{PixelFormat::ie24RGB, false, 0.13}, Case{PixelFormat::ie24RGB, false, 0.375},
                    Case{PixelFormat::ie24RGB, false, 0.5}, Case{PixelFormat::ie24RGB, false, 0.77},
                    Case{PixelFormat::ie24RGB, false, 1.37}, Case{PixelFormat::ie24RGB, false, 2.5},
                    Case{PixelFormat::ie24RGB, false, 7.3}, Case{PixelFormat::ie32RGB, false, 0.6},
                    Case{PixelFormat::ie8g, false, 0.31}, Case{PixelFormat::ie8g, false, 1.9},
                    Case{PixelFormat::ie8p, false, 0.45}, Case{PixelFormat::ie1g, false, 1.6},
                    Case{PixelFormat::ie24RGB, true, 0.7}, Case{PixelFormat::ie8g, true, 3.1}));

TEST(Resample, AConstantImageStaysConstant) {
  for (const PixelFormat format : {PixelFormat::ie24RGB, PixelFormat::ie8g, PixelFormat::ie32RGB}) {
    Bitmap src;
    ASSERT_TRUE(src.Allocate(53, 41, format));
    src.FillColor(201, 17, 99);
    std::uint32_t expected = 0;
    // The expected word is whatever ConvertToRgb32 makes of pixel (0,0), so only the filter's
    // normalisation is under test, not format conversion.
    ConvertToRgb32(src, 0, 0, 1, 1, &expected, 1, kBackground);
    for (const double scale : {0.05, 0.26, 0.375, 0.9, 1.5, 2.5, 11.0}) {
      const int w = ZoomedExtent(53, scale), h = ZoomedExtent(41, scale);
      for (const ResampleIsa isa : Isas()) {
        // Exact equality: weights that drift from summing to 1, or rounding that differs between
        // taps, would show here.
        for (const std::uint32_t p : Render(src, scale, 0, 0, w, h, isa))
          ASSERT_EQ(p, expected) << static_cast<int>(format) << " at " << scale << " isa "
                                 << static_cast<int>(isa);
      }
    }
  }
}

// The quick frame's tent kernel, over the reductions it serves (less than twice, and 1:1, where it gives
// the source's own pixels back).
TEST(Resample, TheTentKernelAgainstItsReference) {
  for (const PixelFormat format : {PixelFormat::ie24RGB, PixelFormat::ie8g}) {
    const Bitmap src = Chart(90, 70, format);
    for (const double scale : {1.0, 0.97, 0.8, 0.55}) {
      const int w = ZoomedExtent(90, scale), h = ZoomedExtent(70, scale);
      std::vector<std::uint32_t> ours(static_cast<std::size_t>(w) * h);
      // Filters the chart with the quick frame's tent kernel at this scale.
      ResampleTent(src, scale, 0, 0, w, h, ours.data(), w, kBackground);
      const std::vector<std::uint32_t> reference = Reference::Render(src, scale, 0, 0, w, h, Reference::Tent);
      int worst = 0;
      for (std::size_t i = 0; i < ours.size(); ++i) {
        // Only the three colour channels are compared here; alpha is not.
        for (int c = 0; c < 3; ++c)
          worst = std::max(worst, std::abs(static_cast<int>((ours[i] >> (8 * c)) & 0xFF) -
                                           static_cast<int>((reference[i] >> (8 * c)) & 0xFF)));
      }
      // At scale 1 each centre falls exactly on a source pixel, where the tent is 1 and every
      // neighbour 0, so no difference at all is allowed.
      EXPECT_LE(worst, scale == 1.0 ? 0 : 1) << static_cast<int>(format) << " at " << scale;
    }
  }
}

// Rendering a rectangle in pieces gives exactly the pixels of rendering it whole, whatever the cuts.
class Seams : public testing::TestWithParam<ResampleIsa> {};

TEST_P(Seams, PiecesJoinWithoutASeam) {
  const ResampleIsa isa = GetParam();
  // Unsupported variants are reported as skipped rather than dropped from the suite.
  if (isa > BestResampleIsa()) GTEST_SKIP() << "the processor lacks these instructions";
  for (const PixelFormat format : {PixelFormat::ie24RGB, PixelFormat::ie8g, PixelFormat::ie8p}) {
    const Bitmap src = Chart(150, 110, format);
    for (const double scale : {0.07, 0.2, 0.375, 0.7, 0.8, 1.0, 2.5, 3.3}) {
      const int w = ZoomedExtent(src.Width(), scale), h = ZoomedExtent(src.Height(), scale);
      const std::vector<std::uint32_t> whole = Render(src, scale, 0, 0, w, h, isa);
      // Cuts at odd places, and pieces down to a single pixel.
      for (const int cut_x : {1, 7, w / 3, w - 1}) {
        for (const int cut_y : {1, 5, h / 2, h - 1}) {
          const std::array<std::array<int, 4>, 4> pieces = {{{0, 0, cut_x, cut_y},
                                                             {cut_x, 0, w - cut_x, cut_y},
                                                             {0, cut_y, cut_x, h - cut_y},
                                                             {cut_x, cut_y, w - cut_x, h - cut_y}}};
          for (const auto& [px, py, pw, ph] : pieces) {
            // Each piece is rendered from its absolute offset. Matching the whole means no output
            // depends on where its piece starts.
            const std::vector<std::uint32_t> piece = Render(src, scale, px, py, pw, ph, isa);
            for (int y = 0; y < ph; ++y) {
              for (int x = 0; x < pw; ++x) {
                // Exact match, with no tolerance: a seam would be a visible line.
                ASSERT_EQ(piece[static_cast<std::size_t>(y) * pw + x],
                          whole[static_cast<std::size_t>(py + y) * w + px + x])
                    << "scale " << scale << " cut " << cut_x << "," << cut_y << " at " << px + x << ","
                    << py + y;
              }
            }
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachInstructionSet, Seams,
                         testing::Values(ResampleIsa::kBaseline, ResampleIsa::kAvx2, ResampleIsa::kAvx512));

}  // namespace
