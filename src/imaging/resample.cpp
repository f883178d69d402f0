#include "imaging/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/render.h"

// The inner loops are built for three instruction sets and the best one the processor has is chosen when
// the program starts, so the same binary runs on any x86-64 and uses AVX-512 or AVX2 with FMA where they
// exist. Each output value comes from the same sequence of operations whatever rectangle it is rendered
// in: the loops are written so that the vector body and the scalar remainder compute alike.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define PETLEHOD_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define PETLEHOD_CLONES
#endif

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kLobes = 3;

using Float4 = float __attribute__((vector_size(16)));

// The taps of a run of output pixels along one axis.
struct Taps {
  int begin = 0;  // the lowest source index any output uses
  int end = 0;    // one past the highest
  int stride = 0;
  std::vector<int> first;      // per output: its first source index
  std::vector<int> count;      // per output: the number of its taps
  std::vector<float> weights;  // output o's weights begin at o × stride; unused ones are 0
};

// The taps of outputs out_begin … out_begin + out_count − 1 of an axis of `size` source pixels zoomed by
// `scale`; `stride` is rounded up to a multiple of `multiple`.
Taps ComputeTaps(int out_begin, int out_count, double scale, int size, int multiple) {
  const double f = std::min(scale, 1.0);  // kernel units per source pixel
  const double support = kLobes / f;      // in source pixels
  Taps taps;
  const int max_count = static_cast<int>(std::ceil(2 * support)) + 1;
  taps.stride = (max_count + multiple - 1) / multiple * multiple;
  taps.first.resize(out_count);
  taps.count.resize(out_count);
  taps.weights.assign(static_cast<std::size_t>(out_count) * taps.stride, 0.0f);
  taps.begin = size;
  taps.end = 0;
  std::vector<double> w(max_count);
  // Successive taps are f kernel units apart: their sines follow by rotation, two trigonometric calls per
  // output pixel instead of two per tap.
  const double step = kPi * f;
  const double cos_step = std::cos(step), sin_step = std::sin(step);
  const double cos_step3 = std::cos(step / kLobes), sin_step3 = std::sin(step / kLobes);
  for (int o = 0; o < out_count; ++o) {
    const double centre = (out_begin + o + 0.5) / scale - 0.5;
    const int lo = std::max(0, static_cast<int>(std::floor(centre - support)) + 1);
    const int hi = std::min(size - 1, static_cast<int>(std::ceil(centre + support)) - 1);
    const int n = std::min(hi - lo + 1, max_count);
    double sum = 0;
    if (n > 0) {
      const double x0 = (lo - centre) * f;
      double s1 = std::sin(kPi * x0), c1 = std::cos(kPi * x0);
      double s3 = std::sin(kPi * x0 / kLobes), c3 = std::cos(kPi * x0 / kLobes);
      for (int k = 0; k < n; ++k) {
        const double x = x0 + k * f;
        double v = 0;
        if (std::abs(x) < 1e-9) {
          v = 1;
        } else if (std::abs(x) < kLobes) {
          v = kLobes * s1 * s3 / (kPi * kPi * x * x);
        }
        w[k] = v;
        sum += v;
        const double s1n = s1 * cos_step + c1 * sin_step;
        c1 = c1 * cos_step - s1 * sin_step;
        s1 = s1n;
        const double s3n = s3 * cos_step3 + c3 * sin_step3;
        c3 = c3 * cos_step3 - s3 * sin_step3;
        s3 = s3n;
      }
    }
    float* weights = taps.weights.data() + static_cast<std::size_t>(o) * taps.stride;
    if (n <= 0 || std::abs(sum) < 1e-6) {
      // Far outside the image: the nearest source pixel.
      taps.first[o] = std::clamp(static_cast<int>(std::lround(centre)), 0, size - 1);
      taps.count[o] = 1;
      weights[0] = 1.0f;
    } else {
      taps.first[o] = lo;
      taps.count[o] = n;
      for (int k = 0; k < n; ++k)
        weights[k] = static_cast<float>(w[k] / sum);
    }
    taps.begin = std::min(taps.begin, taps.first[o]);
    taps.end = std::max(taps.end, taps.first[o] + taps.count[o]);
  }
  return taps;
}

// ---------------------------------------------------------------------------------------------------------
// The vertical pass: a weighted sum of whole source rows, byte by byte, whatever the channels. The
// compiler turns these loops into vector code with a scalar remainder that repeats the same operations.

// acc = (acc if `add`) + w[0] · rows[0] + … + w[count − 1] · rows[count − 1], count 1 … 4, in that order.
template <int kCount, bool kAdd>
[[gnu::always_inline]] inline void AccumulateRows(float* __restrict acc, const std::uint8_t* const* rows,
                                                  const float* w, int n) {
  const std::uint8_t* __restrict r0 = rows[0];
  const std::uint8_t* __restrict r1 = rows[kCount > 1 ? 1 : 0];
  const std::uint8_t* __restrict r2 = rows[kCount > 2 ? 2 : 0];
  const std::uint8_t* __restrict r3 = rows[kCount > 3 ? 3 : 0];
  const float w0 = w[0], w1 = kCount > 1 ? w[1] : 0, w2 = kCount > 2 ? w[2] : 0, w3 = kCount > 3 ? w[3] : 0;
  for (int i = 0; i < n; ++i) {
    float t;
    if constexpr (kAdd) {
      t = acc[i];
      t += w0 * static_cast<float>(r0[i]);
    } else {
      t = w0 * static_cast<float>(r0[i]);
    }
    if constexpr (kCount > 1) t += w1 * static_cast<float>(r1[i]);
    if constexpr (kCount > 2) t += w2 * static_cast<float>(r2[i]);
    if constexpr (kCount > 3) t += w3 * static_cast<float>(r3[i]);
    acc[i] = t;
  }
}

// The weighted sum of `count` rows into `acc`, four rows per sweep.
PETLEHOD_CLONES void SumRows(float* __restrict acc, const std::uint8_t* const* rows, const float* w,
                             int count, int n) {
  int k = std::min(count, 4);
  switch (k) {
    case 1:
      AccumulateRows<1, false>(acc, rows, w, n);
      break;
    case 2:
      AccumulateRows<2, false>(acc, rows, w, n);
      break;
    case 3:
      AccumulateRows<3, false>(acc, rows, w, n);
      break;
    default:
      AccumulateRows<4, false>(acc, rows, w, n);
      break;
  }
  for (; k + 4 <= count; k += 4)
    AccumulateRows<4, true>(acc, rows + k, w + k, n);
  switch (count - k) {
    case 1:
      AccumulateRows<1, true>(acc, rows + k, w + k, n);
      break;
    case 2:
      AccumulateRows<2, true>(acc, rows + k, w + k, n);
      break;
    case 3:
      AccumulateRows<3, true>(acc, rows + k, w + k, n);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------------------------
// The horizontal pass over one vertically filtered row, and the packing into screen words. Four running
// sums per output pixel (taps k, k + 4, …) keep the multiply-adds from waiting on each other.

using I32x4 = std::int32_t __attribute__((vector_size(16)));

[[gnu::always_inline]] inline Float4 Load4(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

using U8x4 = std::uint8_t __attribute__((vector_size(4)));

// Blue, green and red in lanes 0, 1 and 2, rounded and limited to 0 … 255, as one opaque screen word.
[[gnu::always_inline]] inline std::uint32_t Pack(Float4 v) {
  I32x4 i = __builtin_convertvector(v + 0.5f, I32x4);
  i = i < 0 ? 0 : i;
  i = i > 255 ? 255 : i;
  const U8x4 bytes = __builtin_convertvector(i, U8x4);
  std::uint32_t word;
  std::memcpy(&word, &bytes, sizeof word);
  return word | 0xFF000000u;
}

// Pixels of `channels` (3 or 4) interleaved floats, blue first; a fourth channel is ignored. Every output
// pixel runs its taps in groups of four, the weights past its last tap being 0.
PETLEHOD_CLONES void FilterColourRow(const float* __restrict line, int channels, const Taps& taps, int begin,
                                     std::uint32_t* __restrict out, int w) {
  const float* weights = taps.weights.data();
  const std::ptrdiff_t c = channels;
  for (int o = 0; o < w; ++o, weights += taps.stride) {
    const float* p = line + (taps.first[o] - begin) * c;
    Float4 a0 = {0, 0, 0, 0}, a1 = a0, a2 = a0, a3 = a0;
    const int n = taps.count[o];
    for (int k = 0; k < n; k += 4, p += 4 * c) {
      a0 += weights[k] * Load4(p);
      a1 += weights[k + 1] * Load4(p + c);
      a2 += weights[k + 2] * Load4(p + 2 * c);
      a3 += weights[k + 3] * Load4(p + 3 * c);
    }
    out[o] = Pack((a0 + a1) + (a2 + a3));
  }
}

// Gray pixels, likewise in groups of four taps.
PETLEHOD_CLONES void FilterGrayRow(const float* __restrict line, const Taps& taps, int begin,
                                   std::uint32_t* __restrict out, int w) {
  const float* weights = taps.weights.data();
  for (int o = 0; o < w; ++o, weights += taps.stride) {
    const float* p = line + (taps.first[o] - begin);
    Float4 a0 = {0, 0, 0, 0}, a1 = a0;
    const int n = taps.count[o];
    int k = 0;
    for (; k + 8 <= n; k += 8) {
      a0 += Load4(weights + k) * Load4(p + k);
      a1 += Load4(weights + k + 4) * Load4(p + k + 4);
    }
    if (k < n) a0 += Load4(weights + k) * Load4(p + k);
    if (k + 4 < n) a1 += Load4(weights + k + 4) * Load4(p + k + 4);
    const Float4 a = a0 + a1;
    const float v = (a[0] + a[1]) + (a[2] + a[3]);
    out[o] = Pack(Float4{v, v, v, v});
  }
}

// ---------------------------------------------------------------------------------------------------------
// Where the source rows come from: the bitmap itself when its bytes are channels already (24-bit, 32-bit
// and gray images without alpha), otherwise rows converted to screen words by ConvertToRgb32 (palette,
// 1-bit, alpha over the background) and kept in a ring as long as the filter needs them.

class SourceRows {
 public:
  SourceRows(const Bitmap& src, int col_begin, int col_end, int ring_rows, std::uint32_t background)
      : src_(src), col_begin_(col_begin), width_(col_end - col_begin), background_(background) {
    const bool alpha = src.HasAlpha();
    if (src.Format() == PixelFormat::ie24RGB && !alpha) {
      channels_ = 3;
    } else if (src.Format() == PixelFormat::ie32RGB && !alpha) {
      channels_ = 4;
    } else if (src.Format() == PixelFormat::ie8g && !alpha) {
      channels_ = 1;
    } else {
      channels_ = 4;
      converted_ = true;
      ring_.resize(static_cast<std::size_t>(ring_rows) * width_);
      tags_.assign(ring_rows, -1);
    }
  }

  int Channels() const { return channels_; }
  int Bytes() const { return width_ * channels_; }

  const std::uint8_t* Row(int y) {
    if (!converted_) return src_.Row(y) + static_cast<std::ptrdiff_t>(col_begin_) * channels_;
    const std::size_t slot = static_cast<std::size_t>(y) % tags_.size();
    std::uint32_t* words = ring_.data() + slot * width_;
    if (tags_[slot] != y) {
      ConvertToRgb32(src_, col_begin_, y, width_, 1, words, width_, background_);
      tags_[slot] = y;
    }
    return reinterpret_cast<const std::uint8_t*>(words);  // blue, green, red, 255 in memory order
  }

 private:
  const Bitmap& src_;
  int col_begin_;
  int width_;
  std::uint32_t background_;
  int channels_ = 4;
  bool converted_ = false;
  std::vector<std::uint32_t> ring_;
  std::vector<int> tags_;
};

}  // namespace

void ResampleLanczos3(const Bitmap& src, double scale, int x, int y, int w, int h, std::uint32_t* dst,
                      std::ptrdiff_t dst_stride, std::uint32_t background) {
  if (w <= 0 || h <= 0 || src.IsEmpty() || !(scale > 0)) return;
  const bool gray = src.Format() == PixelFormat::ie8g && !src.HasAlpha();
  const Taps cols = ComputeTaps(x, w, scale, src.Width(), 4);
  const Taps rows = ComputeTaps(y, h, scale, src.Height(), 1);
  SourceRows source(src, cols.begin, cols.end, rows.stride, background);
  const int n = source.Bytes();
  // Room past the end for the taps padded to groups of four and the four-float loads, kept at 0.
  std::vector<float> line(static_cast<std::size_t>(n) + (cols.stride + 2) * source.Channels(), 0.0f);
  std::vector<const std::uint8_t*> row_pointers(rows.stride);

  for (int o = 0; o < h; ++o) {
    const float* weights = rows.weights.data() + static_cast<std::size_t>(o) * rows.stride;
    const int first = rows.first[o];
    const int count = rows.count[o];
    for (int k = 0; k < count; ++k)
      row_pointers[k] = source.Row(first + k);
    SumRows(line.data(), row_pointers.data(), weights, count, n);

    std::uint32_t* out = dst + o * dst_stride;
    if (gray) {
      FilterGrayRow(line.data(), cols, cols.begin, out, w);
    } else {
      FilterColourRow(line.data(), source.Channels(), cols, cols.begin, out, w);
    }
  }
}
