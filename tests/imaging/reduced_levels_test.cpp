// The reduced levels: which one a zoom draws from, their formats, how close they and the frames drawn from
// them come to the exact Lanczos-3 of the whole image, and building them.
#include "imaging/reduced_levels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "imaging/render.h"
#include "imaging/resample.h"
#include "support/test_helpers.h"

using namespace petlehod;

namespace {

constexpr std::uint32_t kBackground = 0x3366CC;

// A chart in miniature: cells of a few colours with symbol pixels, grid lines every 7 pixels and darker ones
// every 35; sharp edges at every scale are what shows a filter's faults.
Bitmap Chart(int w, int h, PixelFormat format = PixelFormat::ie24RGB) {
  static const std::array<std::array<std::uint8_t, 3>, 7> kColours = {{{245, 242, 235},
                                                                        {200, 40, 60},
                                                                        {30, 120, 210},
                                                                        {250, 210, 20},
                                                                        {20, 20, 20},
                                                                        {150, 150, 150},
                                                                        {40, 40, 40}}};
  std::uint32_t state = 777;
  const auto next = [&] { return (state = state * 1664525u + 1013904223u) >> 8; };
  std::vector<int> cells((w / 7 + 1) * (h / 7 + 1));
  for (int& c : cells)
    c = static_cast<int>(next() % 4);
  Bitmap b;
  EXPECT_TRUE(b.Allocate(w, h, format));
  if (format == PixelFormat::ie8p) {
    for (const auto& c : kColours)
      b.Palette().push_back({c[2], c[1], c[0]});
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int index = cells[(y / 7) * (w / 7 + 1) + x / 7];
      if (next() % 5 == 0) index = 4;
      if (x % 7 == 0 || y % 7 == 0) index = 5;
      if (x % 35 == 0 || y % 35 == 0) index = 6;
      const auto& rgb = kColours[index];
      PutPixel(b, x, y, rgb, index);
    }
  }
  b.ZeroRowPadding();
  return b;
}

std::vector<std::uint32_t> Frame(const Bitmap& src, double scale, int x, int y, int w, int h) {
  std::vector<std::uint32_t> out(static_cast<std::size_t>(w) * h);
  ResampleLanczos3(src, scale, x, y, w, h, out.data(), w, kBackground);
  return out;
}

// The whole bitmap as screen words, as the view shows it at 100 %.
std::vector<std::uint32_t> Words(const Bitmap& b) {
  std::vector<std::uint32_t> out(static_cast<std::size_t>(b.Width()) * b.Height());
  ConvertToRgb32(b, 0, 0, b.Width(), b.Height(), out.data(), b.Width(), kBackground);
  return out;
}

double Psnr(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  EXPECT_EQ(a.size(), b.size());
  return WordsPsnr(a, b);
}

TEST(LevelShiftFor, TheSmallestLevelStillTwiceTheZoomAndTheStandInOnceTheZoom) {
  struct Case {
    double scale;
    int first, last;
    int expected;
    int stand_in;  // the coarser level drawn first while the frame's own takes too long
  };
  const Case cases[] = {
      {2.0, 1, 4, 0, 0},     // enlarged: the image, and nothing coarser to draw
      {0.6, 1, 4, 0, 0},     // 1/2 would be enlarged
      {0.5, 1, 4, 0, 1},     // 1/2 would not be reduced twice more; 1:1 it stands in
      {0.3, 1, 4, 0, 1},     // nor here: no level reaches 0.6
      {0.25, 1, 4, 1, 2},    // 1/2 is exactly twice the zoom
      {0.2, 1, 4, 1, 2},     // 1/4 is less than 0.4
      {0.125, 1, 4, 2, 3},   //
      {0.1, 1, 4, 2, 3},     // 1/4 ≥ 0.2 > 1/8
      {0.0625, 1, 4, 3, 4},  //
      {0.05, 1, 4, 3, 4},    // 1/16 is the last level
      {0.001, 1, 4, 4, 0},   // below every level: the smallest there is, and none coarser
      {0.001, 3, 3, 3, 0},   // a single level
      {0.2, 3, 5, 0, 0},     // levels from 1/8 (a 1-bit image's) are too small for 20 %
      {0.1, 3, 5, 0, 3},     // 1/8 ≥ 0.1 stands in for the image
      {0.05, 3, 5, 3, 4},    // 1/8 ≥ 0.1 > 1/16
      {0.05, 2, 1, 0, 0},    // no levels
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StandInShiftFor(c.scale, c.first, c.last), c.stand_in)
        << "stand-in at scale " << c.scale << ", levels " << c.first << " … " << c.last;
    EXPECT_EQ(LevelShiftFor(c.scale, c.first, c.last), c.expected)
        << "scale " << c.scale << ", levels " << c.first << " … " << c.last;
  }
}

TEST(FirstFrameShift, TheDecodersSmallestReductionStillDrawnNoLarger) {
  const struct {
    double scale;
    int expected;
  } cases[] = {
      {2.5, 1},    // enlarged: 1/2 all the same, soon replaced
      {1.0, 1},    //
      {0.5, 1},    // 1/2 drawn 1:1
      {0.3, 1},    // 1/4 would be drawn enlarged
      {0.25, 2},   // 1/4 drawn 1:1
      {0.2, 2},    //
      {0.125, 3},  // 1/8 drawn 1:1
      {0.01, 3},   // the decoder reduces no further
  };
  for (const auto& c : cases)
    EXPECT_EQ(FirstFrameShift(c.scale), c.expected) << "scale " << c.scale;
}

TEST(ReducedLevels, FormatAndFirstLevelKeepALevelChainWithinAThirdOfTheImage) {
  struct Case {
    PixelFormat format;
    bool gray_palette;
    bool alpha;
    PixelFormat level;
    int first_shift;
  };
  const Case cases[] = {
      {PixelFormat::ie24RGB, false, false, PixelFormat::ie24RGB, 1},
      {PixelFormat::ie24RGB, false, true, PixelFormat::ie24RGB, 1},
      {PixelFormat::ie32RGB, false, false, PixelFormat::ie32RGB, 1},
      {PixelFormat::ie8g, false, false, PixelFormat::ie8g, 1},
      {PixelFormat::ie8p, false, false, PixelFormat::ie24RGB, 2},  // 24 bits from 8: from 1/4 on
      {PixelFormat::ie8p, true, false, PixelFormat::ie8g, 1},
      {PixelFormat::ie1g, false, false, PixelFormat::ie8g, 3},  // 8 bits from 1: from 1/8 on
  };
  for (const Case& c : cases) {
    Bitmap image;
    ASSERT_TRUE(image.Allocate(64, 48, c.format));
    if (c.format == PixelFormat::ie8p) {
      image.Palette() = {{10, 10, 10}, {200, 200, 200}};
      if (!c.gray_palette) image.Palette().push_back({10, 20, 30});
    }
    if (c.alpha) ASSERT_TRUE(image.AllocateAlpha());
    EXPECT_EQ(LevelFormat(image), c.level) << static_cast<int>(c.format);
    EXPECT_EQ(FirstLevelShift(image), c.first_shift) << static_cast<int>(c.format);
  }
}

TEST(ReducedLevels, ALevelComesCloseToTheDirectReductionOfTheImage) {
  // Level 2 is made from level 1; against the image reduced by 4 in one go. Odd sizes put the edges'
  // half-covered pixels to the test.
  for (const PixelFormat format : {PixelFormat::ie24RGB, PixelFormat::ie8g, PixelFormat::ie8p}) {
    const Bitmap image = Chart(643, 487, format);
    const ReducedLevels levels = ReducedLevels::Build(image, 40, 30, 2);
    ASSERT_FALSE(levels.Empty());
    const auto level = std::find_if(levels.Levels().begin(), levels.Levels().end(),
                                    [](const ReducedLevels::Level& l) { return l.shift == 3; });
    ASSERT_NE(level, levels.Levels().end());
    ASSERT_EQ(level->bitmap.Width(), 81);  // ⌈643 / 8⌉
    ASSERT_EQ(level->bitmap.Height(), 61);
    const std::vector<std::uint32_t> direct = Frame(image, 0.125, 0, 0, 81, 61);
    EXPECT_GE(Psnr(Words(level->bitmap), direct), 40.0) << static_cast<int>(format);
  }
}

TEST(ReducedLevels, ALevelWithAlphaIsTheAverageOfTheImageBlendedOverAnyBackground) {
  Bitmap image = Chart(37, 23);
  ASSERT_TRUE(image.AllocateAlpha());
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x)
      image.AlphaRow(y)[x] = static_cast<std::uint8_t>((x * 53 + y * 29) % 256);
  }
  const Bitmap level = Reduce(image, 2);
  ASSERT_EQ(level.Width(), 10);
  ASSERT_EQ(level.Height(), 6);
  ASSERT_TRUE(level.HasAlpha());
  for (const std::uint32_t background : {0x000000u, 0xFFFFFFu, 0x3366CCu}) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(image.Width()) * image.Height());
    ConvertToRgb32(image, 0, 0, image.Width(), image.Height(), pixels.data(), image.Width(), background);
    std::vector<std::uint32_t> shown(static_cast<std::size_t>(level.Width()) * level.Height());
    ConvertToRgb32(level, 0, 0, level.Width(), level.Height(), shown.data(), level.Width(), background);
    for (int m = 0; m < level.Height(); ++m) {
      for (int n = 0; n < level.Width(); ++n) {
        for (int c = 0; c < 3; ++c) {
          double sum = 0;
          int count = 0;
          for (int y = 4 * m; y < std::min(4 * m + 4, image.Height()); ++y) {
            for (int x = 4 * n; x < std::min(4 * n + 4, image.Width()); ++x, ++count)
              sum += (pixels[static_cast<std::size_t>(y) * image.Width() + x] >> (8 * c)) & 0xFF;
          }
          const int got = (shown[static_cast<std::size_t>(m) * level.Width() + n] >> (8 * c)) & 0xFF;
          EXPECT_NEAR(got, sum / count, 1.5) << n << ", " << m << " channel " << c;
        }
      }
    }
  }
}

TEST(ReducedLevels, FramesFromTheLevelsLookLikeTheExactFrames) {
  // The middle of the zoomed image, as the view would show it, at the zooms that draw from a level and at
  // the one that fits the image into a 320 x 200 view.
  const Bitmap image = Chart(2401, 1603);
  const ReducedLevels levels = ReducedLevels::Build(image, 160, 100, 2);
  for (const double scale : {0.25, 0.2, 0.125, 0.0625, std::min(320.0 / 2401, 200.0 / 1603)}) {
    const ReducedLevels::Level* level = levels.For(scale);
    ASSERT_NE(level, nullptr) << scale;
    const int zw = static_cast<int>(std::lround(2401 * scale)), zh = static_cast<int>(std::lround(1603 * scale));
    const int w = std::min(zw, 320), h = std::min(zh, 200);
    const int x = (zw - w) / 2, y = (zh - h) / 2;
    const double psnr =
        Psnr(Frame(level->bitmap, std::ldexp(scale, level->shift), x, y, w, h), Frame(image, scale, x, y, w, h));
    EXPECT_GE(psnr, 40.0) << "zoom " << scale * 100 << " % from 1/" << (1 << level->shift);
  }
}

TEST(ReducedLevels, BuiltDownToTheFirstThatFits) {
  const Bitmap image = Chart(1000, 300, PixelFormat::ie8g);
  const ReducedLevels levels = ReducedLevels::Build(image, 130, 200, 1);
  std::vector<std::pair<int, int>> sizes;
  for (const ReducedLevels::Level& level : levels.Levels()) {
    EXPECT_EQ(level.bitmap.Format(), PixelFormat::ie8g);
    sizes.emplace_back(level.bitmap.Width(), level.bitmap.Height());
  }
  EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{500, 150}, {250, 75}, {125, 38}}));
  EXPECT_EQ(levels.ByteSize(), 500u * 150 + 252u * 75 + 128u * 38);
  // An image that fits needs none.
  EXPECT_TRUE(ReducedLevels::Build(image, 1000, 300, 1).Empty());
}

TEST(ReducedLevels, ACancelledBuildGivesNone) {
  const Bitmap image = Chart(900, 700);
  const std::atomic<bool> cancel{true};
  EXPECT_TRUE(ReducedLevels::Build(image, 100, 100, 2, &cancel).Empty());
}

}  // namespace
