#include "imaging/reduced_levels.h"

#include "imaging/resample.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <thread>

namespace petlehod {

namespace {

// Output rows per piece of work: small enough to share the work evenly and to notice a cancel soon, large
// enough that the filter's rows shared by neighbouring bands are few.
constexpr int kBandRows = 64;

bool GrayPalette(const Bitmap& image) {
  return std::all_of(image.Palette().begin(), image.Palette().end(),
                     [](const PaletteEntry& e) { return e.r == e.g && e.g == e.b; });
}

int Channels(PixelFormat format) {
  return format == PixelFormat::ie8g ? 1 : format == PixelFormat::ie24RGB ? 3 : 4;
}

int ExtentAfter(int extent, int shift) {
  return static_cast<int>((static_cast<long long>(extent) + (1LL << shift) - 1) >> shift);
}

// Images with alpha: the average over each output pixel's square of source pixels, colours weighted by their
// alpha (the resampler draws such images blended over a background, which a level cannot know).
class Accumulator {
 public:
  Accumulator(const Bitmap& image, int shift, PixelFormat format)
      : image_(image), shift_(shift), channels_(Channels(format)), out_w_(ExtentAfter(image.Width(), shift)) {
    sums_.resize(static_cast<std::size_t>(out_w_) * channels_);
    if (image.HasAlpha()) alpha_.resize(out_w_);
    if (image.Format() == PixelFormat::ie8p) {
      // Indexes past the palette's end show black.
      palette_.fill({0, 0, 0});
      for (std::size_t i = 0; i < image.Palette().size() && i < palette_.size(); ++i) {
        const PaletteEntry& e = image.Palette()[i];
        palette_[i] = {e.b, e.g, e.r};
      }
    }
  }

  void Row(Bitmap& out, int oy) {
    std::fill(sums_.begin(), sums_.end(), 0u);
    std::fill(alpha_.begin(), alpha_.end(), 0u);
    const int y0 = oy << shift_, y1 = std::min(image_.Height(), y0 + (1 << shift_));
    for (int y = y0; y < y1; ++y)
      AddRow(y);
    const int width = image_.Width(), rows = y1 - y0;
    std::uint8_t* o = out.Row(oy);
    for (int ox = 0; ox < out_w_; ++ox) {
      const int x0 = ox << shift_, x1 = std::min(width, x0 + (1 << shift_));
      const std::uint32_t n = static_cast<std::uint32_t>((x1 - x0) * rows);
      const std::uint32_t* s = sums_.data() + static_cast<std::size_t>(ox) * channels_;
      std::uint8_t* p = o + static_cast<std::size_t>(ox) * channels_;
      if (alpha_.empty()) {
        for (int c = 0; c < channels_; ++c)
          p[c] = static_cast<std::uint8_t>((s[c] + n / 2) / n);
      } else {
        // Colours weighted by their alpha; a wholly transparent square shows black (never drawn).
        const std::uint32_t a = alpha_[ox];
        for (int c = 0; c < channels_; ++c)
          p[c] = a == 0 ? 0 : static_cast<std::uint8_t>((s[c] + a / 2) / a);
        out.AlphaRow(oy)[ox] = static_cast<std::uint8_t>((a + n / 2) / n);
      }
    }
  }

 private:
  template <typename Pixel>
  void Add(Pixel&& pixel) {
    const int width = image_.Width();
    const std::uint8_t* alpha = alpha_.empty() ? nullptr : current_alpha_;
    for (int x = 0; x < width; ++x) {
      std::uint32_t* s = sums_.data() + static_cast<std::size_t>(x >> shift_) * channels_;
      std::array<std::uint32_t, 4> v{};
      pixel(x, v);
      const std::uint32_t a = alpha != nullptr ? alpha[x] : 1;
      for (int c = 0; c < channels_; ++c)
        s[c] += a * v[c];
      if (alpha != nullptr) alpha_[x >> shift_] += a;
    }
  }

  void AddRow(int y) {
    const std::uint8_t* r = image_.Row(y);
    current_alpha_ = image_.HasAlpha() ? image_.AlphaRow(y) : nullptr;
    switch (image_.Format()) {
      case PixelFormat::ie1g:
        Add([r](int x, std::array<std::uint32_t, 4>& v) { v[0] = (r[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0; });
        break;
      case PixelFormat::ie8g:
        Add([r](int x, std::array<std::uint32_t, 4>& v) { v[0] = r[x]; });
        break;
      case PixelFormat::ie8p:
        Add([this, r](int x, std::array<std::uint32_t, 4>& v) {
          const auto& bgr = palette_[r[x]];
          v = {bgr[0], bgr[1], bgr[2], 0};
          if (channels_ == 1) v[0] = bgr[2];
        });
        break;
      case PixelFormat::ie24RGB:
        Add([r](int x, std::array<std::uint32_t, 4>& v) {
          v = {r[3 * x], r[3 * x + 1], r[3 * x + 2], 0};
        });
        break;
      case PixelFormat::ie32RGB:
        Add([r](int x, std::array<std::uint32_t, 4>& v) {
          v = {r[4 * x], r[4 * x + 1], r[4 * x + 2], r[4 * x + 3]};
        });
        break;
      default:
        break;
    }
  }

  const Bitmap& image_;
  int shift_;
  int channels_;
  int out_w_;
  std::vector<std::uint32_t> sums_;   // per output pixel and channel
  std::vector<std::uint32_t> alpha_;  // per output pixel, with an alpha channel
  const std::uint8_t* current_alpha_ = nullptr;
  std::array<std::array<std::uint32_t, 3>, 256> palette_{};
};

// Runs work(begin, end) over bands of `rows` rows on `threads` threads; false when cancelled.
template <typename Work>
bool InBands(int rows, int threads, const std::atomic<bool>* cancel, Work&& work) {
  std::atomic<int> next{0};
  const auto run = [&] {
    for (int band = next++; band * kBandRows < rows; band = next++) {
      if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return;
      work(band * kBandRows, std::min(rows, (band + 1) * kBandRows));
    }
  };
  std::vector<std::thread> helpers;
  const int bands = (rows + kBandRows - 1) / kBandRows;
  for (int i = 1; i < std::min(threads, bands); ++i)
    helpers.emplace_back(run);
  run();
  for (std::thread& t : helpers)
    t.join();
  return cancel == nullptr || !cancel->load();
}

}  // namespace

PixelFormat LevelFormat(const Bitmap& image) {
  switch (image.Format()) {
    case PixelFormat::ie1g:
    case PixelFormat::ie8g:
      return PixelFormat::ie8g;
    case PixelFormat::ie8p:
      return GrayPalette(image) ? PixelFormat::ie8g : PixelFormat::ie24RGB;
    case PixelFormat::ie32RGB:
      return PixelFormat::ie32RGB;
    default:
      return PixelFormat::ie24RGB;
  }
}

int FirstLevelShift(const Bitmap& image) {
  const int alpha = image.HasAlpha() ? 8 : 0;
  const long long image_bits = image.BitsPerPixel() + alpha;
  const long long level_bits = BitsPerPixel(LevelFormat(image)) + alpha;
  // Levels k, k + 1, … take level_bits · 4^-k · 4/3 per image pixel; at most a third of image_bits.
  int shift = 1;
  while (4 * level_bits > (image_bits << (2 * shift)))
    ++shift;
  return shift;
}

bool PrepareReduction(const Bitmap& image, int shift, Bitmap& out) {
  if (image.IsEmpty() || shift < 1 || shift > 30) return false;
  if (!out.Allocate(ExtentAfter(image.Width(), shift), ExtentAfter(image.Height(), shift), LevelFormat(image)))
    return false;
  if (image.HasAlpha() && !out.AllocateAlpha()) {
    out.Clear();
    return false;
  }
  return true;
}

void ReduceRows(const Bitmap& image, int shift, Bitmap& out, int rows_begin, int rows_end) {
  rows_end = std::min(rows_end, out.Height());
  if (rows_begin >= rows_end) return;
  if (!image.HasAlpha()) {
    // Lanczos-3 at 2^-shift, its kernel widened to cover every source pixel it reduces, then the screen
    // words in the level's own format (gray words have the same value in every channel).
    const int w = out.Width();
    std::vector<std::uint32_t> words(static_cast<std::size_t>(w) * kBandRows);
    for (int y = rows_begin; y < rows_end; y += kBandRows) {
      const int h = std::min(kBandRows, rows_end - y);
      ResampleLanczos3(image, std::ldexp(1.0, -shift), 0, y, w, h, words.data(), w, 0);
      for (int r = 0; r < h; ++r) {
        const std::uint32_t* from = words.data() + static_cast<std::size_t>(r) * w;
        std::uint8_t* to = out.Row(y + r);
        switch (out.Format()) {
          case PixelFormat::ie8g:
            for (int x = 0; x < w; ++x)
              to[x] = static_cast<std::uint8_t>(from[x]);
            break;
          case PixelFormat::ie24RGB:
            for (int x = 0; x < w; ++x, to += 3) {
              to[0] = static_cast<std::uint8_t>(from[x]);
              to[1] = static_cast<std::uint8_t>(from[x] >> 8);
              to[2] = static_cast<std::uint8_t>(from[x] >> 16);
            }
            break;
          default:  // ie32RGB: the fourth byte is never drawn
            std::memcpy(to, from, static_cast<std::size_t>(w) * 4);
            break;
        }
      }
    }
    return;
  }
  Accumulator sums(image, shift, out.Format());
  for (int oy = rows_begin; oy < rows_end; ++oy)
    sums.Row(out, oy);
}

Bitmap Reduce(const Bitmap& image, int shift) {
  Bitmap out;
  if (!PrepareReduction(image, shift, out)) return out;
  ReduceRows(image, shift, out, 0, out.Height());
  out.ZeroRowPadding();
  return out;
}

namespace {

// The largest of the shifts first_shift … last_shift (each at least 1) whose scale is at least `least`, or 0.
int LargestShiftAtLeast(double least, int first_shift, int last_shift) {
  for (int shift = last_shift; shift >= first_shift && shift >= 1; --shift) {
    if (std::ldexp(1.0, -shift) >= least) return shift;
  }
  return 0;
}

}  // namespace

int LevelShiftFor(double scale, int first_shift, int last_shift) {
  return LargestShiftAtLeast(2 * scale, first_shift, last_shift);
}

int StandInShiftFor(double scale, int first_shift, int last_shift) {
  const int shift = LargestShiftAtLeast(scale, first_shift, last_shift);
  return shift > LevelShiftFor(scale, first_shift, last_shift) ? shift : 0;
}

int FirstFrameShift(double scale) {
  int shift = 1;
  while (shift < 3 && std::ldexp(1.0, -(shift + 1)) >= scale)
    ++shift;
  return shift;
}

ReducedLevels ReducedLevels::Build(const Bitmap& image, int fit_width, int fit_height, int threads,
                                   const std::atomic<bool>* cancel) {
  ReducedLevels result;
  fit_width = std::max(fit_width, 1);
  fit_height = std::max(fit_height, 1);
  // An image that fits already is drawn from itself at every zoom, at little cost.
  if (image.IsEmpty() || (image.Width() <= fit_width && image.Height() <= fit_height)) return result;
  result.levels_.reserve(32);
  const Bitmap* from = &image;
  int shift = FirstLevelShift(image), step = shift;
  for (;;) {
    Level level;
    level.shift = shift;
    if (!PrepareReduction(*from, step, level.bitmap)) return {};
    const bool done = InBands(level.bitmap.Height(), threads, cancel, [&](int begin, int end) {
      ReduceRows(*from, step, level.bitmap, begin, end);
    });
    if (!done) return {};
    level.bitmap.ZeroRowPadding();
    result.levels_.push_back(std::move(level));
    const Bitmap& last = result.levels_.back().bitmap;
    if ((last.Width() <= fit_width && last.Height() <= fit_height) || (last.Width() == 1 && last.Height() == 1))
      break;
    // The next level from this one: a quarter of the pixels to read.
    from = &last;
    ++shift;
    step = 1;
  }
  return result;
}

std::size_t ReducedLevels::ByteSize() const {
  std::size_t bytes = 0;
  for (const Level& level : levels_) {
    bytes += level.bitmap.ByteSize();
    if (level.bitmap.HasAlpha()) bytes += level.bitmap.AlphaRowLength() * level.bitmap.Height();
  }
  return bytes;
}

const ReducedLevels::Level* ReducedLevels::Chosen(double scale, int (*rule)(double, int, int)) const {
  if (levels_.empty()) return nullptr;
  const int shift = rule(scale, levels_.front().shift, levels_.back().shift);
  if (shift == 0) return nullptr;
  return &levels_[shift - levels_.front().shift];
}

const ReducedLevels::Level* ReducedLevels::For(double scale) const { return Chosen(scale, LevelShiftFor); }

const ReducedLevels::Level* ReducedLevels::StandIn(double scale) const {
  return Chosen(scale, StandInShiftFor);
}

}  // namespace petlehod
