#include "imaging/resample.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "imaging/render.h"

namespace petlehod {

// The inner loops are compiled three times, for plain x86-64, for AVX2 with FMA and for AVX-512, and the
// best set the processor has is used, so that one binary runs everywhere. Within one instruction set,
// each output value comes from the same sequence of operations whatever rectangle it is rendered in:
// vector bodies and scalar remainders compute alike (fused multiply-adds where the set has them), and
// the terms a pixel does not use enter as 0 · value, which leaves a sum exactly as it was.

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kLobes = 3;
// Inside the zoomed image the kernel's values at an output's taps add up to at least 0.47 (the rest of
// the kernel falls outside the image near its edges), so normalised weights stay below 1.3.
constexpr double kLeastSum = 0.45;

using Float4 = float __attribute__((vector_size(16)));

// The kernel sinc(x) · sinc(x / 3) at steps of 1/4096 over 0 … 3; between two entries it is taken on the
// straight line, within 3e-8 of its value (its second derivative stays below 3.3).
constexpr int kTableSteps = 4096;

const std::vector<double>& KernelTable() {
  static const std::vector<double> table = [] {
    std::vector<double> t(kLobes * kTableSteps + 2, 0.0);
    t[0] = 1;
    for (int i = 1; i < kLobes * kTableSteps; ++i) {
      const double x = kPi * i / kTableSteps;
      t[i] = std::sin(x) / x * std::sin(x / kLobes) / (x / kLobes);
    }
    return t;
  }();
  return table;
}

// The taps of a run of output pixels along one axis.
struct Taps {
  int begin = 0;  // the lowest source index any output uses
  int end = 0;    // one past the highest
  int stride = 0;
  std::vector<int> first;      // per output: its first source index
  std::vector<int> count;      // per output: the number of its taps
  std::vector<float> weights;  // output o's weights begin at o × stride; unused ones are 0
};

// The kernels: Lanczos-3, or the tent max(0, 1 − |x|) of a quick frame.
enum class Kernel { kLanczos3, kTent };

// The taps of outputs out_begin … out_begin + out_count − 1 of an axis of `size` source pixels zoomed by
// `scale`; `stride` is rounded up to a multiple of `multiple`.
Taps ComputeTaps(int out_begin, int out_count, double scale, int size, int multiple, Kernel kernel) {
  const double f = std::min(scale, 1.0);  // kernel units per source pixel
  const int reach = kernel == Kernel::kLanczos3 ? kLobes : 1;  // in kernel units
  const double support = reach / f;                            // in source pixels
  Taps taps;
  const int max_count = static_cast<int>(std::ceil(2 * support)) + 1;
  taps.stride = (max_count + multiple - 1) / multiple * multiple;
  taps.first.resize(out_count);
  taps.count.resize(out_count);
  taps.weights.assign(static_cast<std::size_t>(out_count) * taps.stride, 0.0f);
  taps.begin = size;
  taps.end = 0;
  std::vector<double> w(max_count);
  const std::vector<double>& table = KernelTable();
  for (int o = 0; o < out_count; ++o) {
    const double centre = (out_begin + o + 0.5) / scale - 0.5;
    const int lo = std::max(0, static_cast<int>(std::floor(centre - support)) + 1);
    const int hi = std::min(size - 1, static_cast<int>(std::ceil(centre + support)) - 1);
    const int n = std::min(hi - lo + 1, max_count);
    double sum = 0;
    for (int k = 0; k < n; ++k) {
      double v = 0;
      if (kernel == Kernel::kTent) {
        v = std::max(0.0, 1 - std::abs((lo + k - centre) * f));
      } else {
        // The kernel between its two nearest table entries.
        const double at = std::abs((lo + k - centre) * f) * kTableSteps;
        const int i = static_cast<int>(at);
        v = i >= kLobes * kTableSteps ? 0.0 : table[i] + (at - i) * (table[i + 1] - table[i]);
      }
      w[k] = v;
      sum += v;
    }
    float* weights = taps.weights.data() + static_cast<std::size_t>(o) * taps.stride;
    if (n <= 0 || sum < kLeastSum) {
      // Outside the zoomed image, where the taps left are few: the nearest source pixel.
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

using Float4 = float __attribute__((vector_size(16)));
using Float8 = float __attribute__((vector_size(32)));
using I32x4 = std::int32_t __attribute__((vector_size(16)));
using I32x8 = std::int32_t __attribute__((vector_size(32)));
using U8x16 = std::uint8_t __attribute__((vector_size(16)));
using U32x4 = std::uint32_t __attribute__((vector_size(16)));

#define PETLEHOD_INLINE [[gnu::always_inline]] inline

// The column weights laid out for pixels of `channels` (3 or 4) interleaved floats: for each output and
// each pair of taps, eight floats that multiply the eight floats from the pair's first pixel on — each
// weight repeated over its pixel's channels, 0 beyond (the second pixel's fourth float when there are 3).
std::vector<float> LaneWeights(const Taps& taps, int channels) {
  const int pairs = taps.stride / 2;
  std::vector<float> lanes(taps.first.size() * pairs * 8, 0.0f);
  for (std::size_t o = 0; o < taps.first.size(); ++o) {
    const float* w = taps.weights.data() + o * taps.stride;
    float* l = lanes.data() + o * pairs * 8;
    for (int j = 0; j < pairs; ++j, l += 8) {
      for (int c = 0; c < channels; ++c) {
        l[c] = w[2 * j];
        l[channels + c] = w[2 * j + 1];
      }
    }
  }
  return lanes;
}

// ---------------------------------------------------------------------------------------------------------
// The horizontal pass sixteen output pixels at a time (AVX-512, zooms from 36 % up, where sixteen outputs
// draw on at most 64 neighbouring source pixels): the channels in planes, each pixel's source values
// picked from registers by permutations, and every lane the same chain of fused multiply-adds over all
// `stride` taps that a scalar fallback repeats exactly.

constexpr int kBlock = 16;
// Sixteen outputs draw on about 21 / zoom + 2 source pixels: up to 32 (two registers) from 75 % up, up to 64
// (two pairs) from 36 %. Blocks that reach further take the scalar way.
constexpr double kBlocksFrom = 0.36;  // the lowest zoom of the sixteen-output pass
constexpr double kOnePairFrom = 0.75;
constexpr int kWindow = 64;  // the most source pixels a block's registers hold

// The column taps rearranged for blocks of sixteen outputs.
struct Blocks {
  int stride = 0;
  int pairs = 1;                 // pairs of registers holding a block's window
  std::vector<int> base;         // per block: first source pixel of its window, relative to Taps::begin
  std::vector<std::int32_t> at;  // per block and lane: first tap's pixel relative to the window
  std::vector<float> weights;    // per block, tap and lane
  std::vector<bool> fits;        // whether every tap of the block lies in its window
};

Blocks MakeBlocks(const Taps& taps, int w, double scale) {
  Blocks b;
  b.stride = taps.stride;
  b.pairs = scale >= kOnePairFrom ? 1 : 2;
  const int blocks = (w + kBlock - 1) / kBlock;
  b.base.resize(blocks);
  b.at.resize(static_cast<std::size_t>(blocks) * kBlock);
  b.weights.assign(static_cast<std::size_t>(blocks) * taps.stride * kBlock, 0.0f);
  b.fits.resize(blocks);
  for (int k = 0; k < blocks; ++k) {
    const int o0 = k * kBlock;
    b.base[k] = taps.first[o0] - taps.begin;
    int reach = 0;
    for (int lane = 0; lane < kBlock; ++lane) {
      const int o = std::min(o0 + lane, w - 1);  // lanes past the end repeat the last pixel, weighing 0
      const int at = taps.first[o] - taps.first[o0];
      b.at[static_cast<std::size_t>(k) * kBlock + lane] = at;
      reach = std::max(reach, at + taps.stride);
      if (o0 + lane >= w) continue;
      for (int t = 0; t < taps.stride; ++t) {
        b.weights[(static_cast<std::size_t>(k) * taps.stride + t) * kBlock + lane] =
            taps.weights[static_cast<std::size_t>(o) * taps.stride + t];
      }
    }
    b.fits[k] = reach <= 32 * b.pairs;
  }
  return b;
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

  // Valid while fewer than `ring_rows` other rows are asked for.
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

// ---------------------------------------------------------------------------------------------------------
// One rendering, the same for every instruction set.

constexpr int kGroup = 4;  // output rows per sweep of the vertical pass

// The output rows in groups: each group's source rows (the union of its rows' taps) and weights, the
// rows outside one output row's taps weighing 0. For the integer pass also the weights in units of 2^-14,
// and for each pair of source rows (the last one paired with a row weighing 0) and each output row, its
// two weights in the halves of one word.
struct RowGroups {
  struct Group {
    int first = 0;   // first output row
    int count = 0;   // output rows
    int source = 0;  // first source row
    int sources = 0;
    std::size_t weights_at = 0;  // where its weights and its fixed weights begin: sources × kGroup
    std::size_t pairs_at = 0;    // where its pairs begin: (sources + 1) / 2 × kGroup
  };
  std::vector<Group> groups;
  std::vector<float> weights;
  std::vector<std::int16_t> fixed;
  std::vector<std::int32_t> pairs;
  int most_sources = 1;
};

// The integer vertical pass serves up to this many taps per output row (zooms from about 10 % up); its
// weights are rounded to 2^-14, each row's adjusted to sum to exactly 1.
constexpr int kFixedTaps = 64;
constexpr int kFixedOne = 1 << 14;

bool FixedRows(const Taps& rows, ResampleIsa isa) {
  return isa != ResampleIsa::kBaseline && rows.stride <= kFixedTaps;
}

RowGroups GroupRows(const Taps& rows, int h, bool fixed) {
  RowGroups rg;
  std::size_t weights_size = 0, pairs_size = 0;
  for (int o = 0; o < h; o += kGroup) {
    RowGroups::Group g;
    g.first = o;
    g.count = std::min(kGroup, h - o);
    g.source = rows.first[o];
    int end = g.source;
    for (int r = o; r < o + g.count; ++r) {
      g.source = std::min(g.source, rows.first[r]);
      end = std::max(end, rows.first[r] + rows.count[r]);
    }
    g.sources = end - g.source;
    g.weights_at = weights_size;
    g.pairs_at = pairs_size;
    weights_size += static_cast<std::size_t>(g.sources) * kGroup;
    pairs_size += static_cast<std::size_t>((g.sources + 1) / 2) * kGroup;
    rg.most_sources = std::max(rg.most_sources, g.sources);
    rg.groups.push_back(g);
  }
  rg.weights.assign(weights_size, 0.0f);
  if (fixed) {
    rg.fixed.assign(weights_size, 0);
    rg.pairs.assign(pairs_size, 0);
  }
  for (const RowGroups::Group& g : rg.groups) {
    for (int r = 0; r < g.count; ++r) {
      const int o = g.first + r;
      const float* w = rows.weights.data() + static_cast<std::size_t>(o) * rows.stride;
      const std::size_t at = g.weights_at + static_cast<std::size_t>(rows.first[o] - g.source) * kGroup + r;
      int sum = 0, largest = 0;
      for (int k = 0; k < rows.count[o]; ++k) {
        rg.weights[at + static_cast<std::size_t>(k) * kGroup] = w[k];
        if (!fixed) continue;
        const int q = std::clamp(static_cast<int>(std::lround(w[k] * kFixedOne)), -32767, 32767);
        rg.fixed[at + static_cast<std::size_t>(k) * kGroup] = static_cast<std::int16_t>(q);
        sum += q;
        if (std::abs(w[k]) > std::abs(w[largest])) largest = k;
      }
      if (fixed) rg.fixed[at + static_cast<std::size_t>(largest) * kGroup] += kFixedOne - sum;
    }
    if (!fixed) continue;
    const std::int16_t* q = rg.fixed.data() + g.weights_at;
    std::int32_t* pairs = rg.pairs.data() + g.pairs_at;
    for (int p = 0; p < (g.sources + 1) / 2; ++p) {
      for (int r = 0; r < kGroup; ++r) {
        const std::uint16_t even = q[static_cast<std::size_t>(2 * p) * kGroup + r];
        const std::uint16_t odd =
            2 * p + 1 < g.sources ? q[static_cast<std::size_t>(2 * p + 1) * kGroup + r] : 0;
        pairs[static_cast<std::size_t>(p) * kGroup + r] = static_cast<std::int32_t>(even | odd << 16);
      }
    }
  }
  return rg;
}

struct Plan {
  const Taps* cols;
  const RowGroups* groups;
  SourceRows* source;
  bool gray;
  bool blocks;  // the sixteen-output horizontal pass
  bool fixed;   // the integer vertical pass
  const std::vector<float>* lanes;
  const Blocks* block_taps;
};

// ---------------------------------------------------------------------------------------------------------
// What the vertical pass needs of an instruction set: a vector of floats, loading bytes into it, and
// w · v + acc, in vector and in scalar form with the same rounding.

namespace baseline {
#define PETLEHOD_KERNELS_AVX512 0
struct Ops {
  static constexpr int kLanes = 4;
  using V = Float4;
  PETLEHOD_INLINE static V Zero() { return V{}; }
  PETLEHOD_INLINE static V Load(const float* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  PETLEHOD_INLINE static void Store(float* p, V v) { std::memcpy(p, &v, sizeof v); }
  PETLEHOD_INLINE static V Widen(const std::uint8_t* p) {
    return V{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]),
             static_cast<float>(p[3])};
  }
  // No fused multiply-add here: a product, then a sum, in vector and scalar code alike.
  PETLEHOD_INLINE static V Fma(float w, V v, V acc) { return acc + w * v; }
  PETLEHOD_INLINE static float Fma(float w, float v, float acc) { return acc + w * v; }
};

#include "imaging/resample_kernels.inc"
#undef PETLEHOD_KERNELS_AVX512
}  // namespace baseline

#pragma GCC push_options
#pragma GCC target("arch=x86-64-v3")
namespace avx2 {
#define PETLEHOD_KERNELS_AVX512 0
struct Ops {
  static constexpr int kLanes = 8;
  using V = __m256;
  PETLEHOD_INLINE static V Zero() { return _mm256_setzero_ps(); }
  PETLEHOD_INLINE static V Load(const float* p) { return _mm256_loadu_ps(p); }
  PETLEHOD_INLINE static void Store(float* p, V v) { _mm256_storeu_ps(p, v); }
  PETLEHOD_INLINE static V Widen(const std::uint8_t* p) {
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
  }
  PETLEHOD_INLINE static V Fma(float w, V v, V acc) { return _mm256_fmadd_ps(_mm256_set1_ps(w), v, acc); }
  PETLEHOD_INLINE static float Fma(float w, float v, float acc) { return __builtin_fmaf(w, v, acc); }
};

// The integer vertical pass: 16 bytes of two rows as interleaved 16-bit pairs, multiplied by a pair of
// weights and summed into 32-bit lanes.
struct IntOps {
  static constexpr int kBytes = 16;
  using V = __m256i;
  PETLEHOD_INLINE static V Zero() { return _mm256_setzero_si256(); }
  PETLEHOD_INLINE static void Pairs(const std::uint8_t* a, const std::uint8_t* b, V& lo, V& hi) {
    const __m256i wa = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)));
    const __m256i wb = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
    lo = _mm256_unpacklo_epi16(wa, wb);
    hi = _mm256_unpackhi_epi16(wa, wb);
  }
  PETLEHOD_INLINE static V MulAdd(V pairs, std::int32_t w, V acc) {
    return _mm256_add_epi32(acc, _mm256_madd_epi16(pairs, _mm256_set1_epi32(w)));
  }
  // The sums of bytes 0–3 and 8–11 are in lo, 4–7 and 12–15 in hi; as floats in 2^-14 units, in order.
  PETLEHOD_INLINE static void Store(float* p, V lo, V hi) {
    const __m256 scale = _mm256_set1_ps(1.0f / kFixedOne);
    const __m256 flo = _mm256_mul_ps(_mm256_cvtepi32_ps(lo), scale);
    const __m256 fhi = _mm256_mul_ps(_mm256_cvtepi32_ps(hi), scale);
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(flo, fhi, 0x20));
    _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(flo, fhi, 0x31));
  }
};
#define PETLEHOD_KERNELS_INT 1
#include "imaging/resample_kernels.inc"
#undef PETLEHOD_KERNELS_INT
#undef PETLEHOD_KERNELS_AVX512
}  // namespace avx2
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("arch=x86-64-v4")
namespace avx512 {
#define PETLEHOD_KERNELS_AVX512 1
struct Ops {
  static constexpr int kLanes = 16;
  using V = __m512;
  PETLEHOD_INLINE static V Zero() { return _mm512_setzero_ps(); }
  PETLEHOD_INLINE static V Load(const float* p) { return _mm512_loadu_ps(p); }
  PETLEHOD_INLINE static void Store(float* p, V v) { _mm512_storeu_ps(p, v); }
  PETLEHOD_INLINE static V Widen(const std::uint8_t* p) {
    return _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
  }
  PETLEHOD_INLINE static V Fma(float w, V v, V acc) { return _mm512_fmadd_ps(_mm512_set1_ps(w), v, acc); }
  PETLEHOD_INLINE static float Fma(float w, float v, float acc) { return __builtin_fmaf(w, v, acc); }
};

struct IntOps {
  static constexpr int kBytes = 32;
  using V = __m512i;
  PETLEHOD_INLINE static V Zero() { return _mm512_setzero_si512(); }
  PETLEHOD_INLINE static void Pairs(const std::uint8_t* a, const std::uint8_t* b, V& lo, V& hi) {
    const __m512i wa = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)));
    const __m512i wb = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)));
    lo = _mm512_unpacklo_epi16(wa, wb);
    hi = _mm512_unpackhi_epi16(wa, wb);
  }
  PETLEHOD_INLINE static V MulAdd(V pairs, std::int32_t w, V acc) {
    return _mm512_add_epi32(acc, _mm512_madd_epi16(pairs, _mm512_set1_epi32(w)));
  }
  // Each 16-byte quarter q has the sums of its bytes 0–3 in lo and 4–7 in hi (lanes 4q … 4q + 3).
  PETLEHOD_INLINE static void Store(float* p, V lo, V hi) {
    const __m512 scale = _mm512_set1_ps(1.0f / kFixedOne);
    const __m512 flo = _mm512_mul_ps(_mm512_cvtepi32_ps(lo), scale);
    const __m512 fhi = _mm512_mul_ps(_mm512_cvtepi32_ps(hi), scale);
    const __m512i first = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 4, 5, 6, 7, 20, 21, 22, 23);
    const __m512i second = _mm512_setr_epi32(8, 9, 10, 11, 24, 25, 26, 27, 12, 13, 14, 15, 28, 29, 30, 31);
    _mm512_storeu_ps(p, _mm512_permutex2var_ps(flo, first, fhi));
    _mm512_storeu_ps(p + 16, _mm512_permutex2var_ps(flo, second, fhi));
  }
};
#define PETLEHOD_KERNELS_INT 1
#include "imaging/resample_kernels.inc"
#undef PETLEHOD_KERNELS_INT
#undef PETLEHOD_KERNELS_AVX512
}  // namespace avx512
#pragma GCC pop_options

}  // namespace

ResampleIsa BestResampleIsa() {
  static const ResampleIsa best = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("x86-64-v4")) return ResampleIsa::kAvx512;
    if (__builtin_cpu_supports("x86-64-v3")) return ResampleIsa::kAvx2;
    return ResampleIsa::kBaseline;
  }();
  return best;
}

namespace {

void Resample(const Bitmap& src, double scale, int x, int y, int w, int h, std::uint32_t* dst,
              std::ptrdiff_t dst_stride, std::uint32_t background, ResampleIsa isa, Kernel kernel) {
  if (w <= 0 || h <= 0 || src.IsEmpty() || !(scale > 0)) return;
  isa = std::min(isa, BestResampleIsa());
  const Taps cols = ComputeTaps(x, w, scale, src.Width(), 4, kernel);
  const Taps rows = ComputeTaps(y, h, scale, src.Height(), 1, kernel);
  const bool fixed = FixedRows(rows, isa);
  const RowGroups groups = GroupRows(rows, h, fixed);
  SourceRows source(src, cols.begin, cols.end, groups.most_sources, background);
  Plan plan{&cols, &groups, &source, src.Format() == PixelFormat::ie8g && !src.HasAlpha(),
            false, fixed,   nullptr, nullptr};
  std::vector<float> lanes;
  Blocks blocks;
  if (isa == ResampleIsa::kAvx512 && scale >= kBlocksFrom) {
    blocks = MakeBlocks(cols, w, scale);
    plan.blocks = true;
    plan.block_taps = &blocks;
  } else if (!plan.gray) {
    lanes = LaneWeights(cols, source.Channels());
    plan.lanes = &lanes;
  }
  switch (isa) {
    case ResampleIsa::kAvx512:
      avx512::Render(plan, dst, dst_stride, w);
      break;
    case ResampleIsa::kAvx2:
      avx2::Render(plan, dst, dst_stride, w);
      break;
    default:
      baseline::Render(plan, dst, dst_stride, w);
      break;
  }
}

}  // namespace

void ResampleLanczos3(const Bitmap& src, double scale, int x, int y, int w, int h, std::uint32_t* dst,
                      std::ptrdiff_t dst_stride, std::uint32_t background, ResampleIsa isa) {
  Resample(src, scale, x, y, w, h, dst, dst_stride, background, isa, Kernel::kLanczos3);
}

void ResampleTent(const Bitmap& src, double scale, int x, int y, int w, int h, std::uint32_t* dst,
                  std::ptrdiff_t dst_stride, std::uint32_t background) {
  Resample(src, scale, x, y, w, h, dst, dst_stride, background, BestResampleIsa(), Kernel::kTent);
}

}  // namespace petlehod
