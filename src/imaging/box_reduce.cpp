/*
 * Shrinks an image by box averaging as its rows arrive. Start sizes the output bitmap and the
 * per-pixel sums. Each AddRow adds one source row into sums_; AddBitmapRow first converts a bitmap
 * row to blue, green, red and optional alpha in staging_. Emit turns the sums into one output row
 * after every factor rows, and after the last row. Start must come first, and rows must be fed top
 * to bottom.
 */
#include "imaging/box_reduce.h"

#include <algorithm>
#include <cstring>

namespace petlehod {

// Example: 4000 x 3000 into 200 x 200 gives 20 by width and 15 by height, so 20. A non-positive
// minimum counts as 1 for its side.
int ReductionFactor(std::int64_t width, std::int64_t height, int min_width, int min_height) {
  if (width <= 0 || height <= 0) return 1;
  const std::int64_t by_width = min_width > 0 ? width / min_width : 1;
  const std::int64_t by_height = min_height > 0 ? height / min_height : 1;
  return static_cast<int>(std::clamp<std::int64_t>(std::max(by_width, by_height), 1, Bitmap::kMaxDimension));
}

bool BoxReducer::Start(int width, int height, int factor, bool alpha, Bitmap& out) {
  out_ = &out;
  width_ = width;
  height_ = height;
  factor_ = std::max(1, factor);
  alpha_ = alpha;
  rows_ = 0;
  block_rows_ = 0;
  const int w = static_cast<int>((std::int64_t{width} + factor_ - 1) / factor_);
  const int h = static_cast<int>((std::int64_t{height} + factor_ - 1) / factor_);
  if (width <= 0 || height <= 0 || !out.Allocate(w, h, PixelFormat::ie24RGB)) return false;
  if (alpha && !out.AllocateAlpha()) return false;
  out.ZeroRowPadding();  // the rows' pixels are all written; what pads them is not
  // Four running sums per output pixel; Emit clears them after each row of blocks.
  sums_.assign(static_cast<std::size_t>(w) * 4, 0);
  staging_.resize(static_cast<std::size_t>(width) * (alpha ? 4 : 3));
  return true;
}

void BoxReducer::AddRow(const std::uint8_t* row) {
  if (rows_ >= height_) return;
  const int w = out_->Width();
  std::uint64_t* sum = sums_.data();
  for (int ox = 0; ox < w; ++ox, sum += 4) {
    const int x0 = ox * factor_;
    const int x1 = std::min(width_, x0 + factor_);
    std::uint64_t b = 0, g = 0, r = 0, a = 0;
    if (alpha_) {
      // With alpha, each colour is summed times its alpha, so that Emit can divide by the summed
      // alpha.
      for (const std::uint8_t* p = row + 4 * static_cast<std::size_t>(x0); p < row + 4 * static_cast<std::size_t>(x1); p += 4) {
        b += std::uint32_t{p[0]} * p[3];
        g += std::uint32_t{p[1]} * p[3];
        r += std::uint32_t{p[2]} * p[3];
        a += p[3];
      }
    } else {
      for (const std::uint8_t* p = row + 3 * static_cast<std::size_t>(x0); p < row + 3 * static_cast<std::size_t>(x1); p += 3) {
        b += p[0];
        g += p[1];
        r += p[2];
      }
    }
    sum[0] += b;
    sum[1] += g;
    sum[2] += r;
    sum[3] += a;
  }
  ++rows_;
  ++block_rows_;
  // The bottom row of blocks may have fewer than factor_ rows; reaching the last image row emits
  // it anyway.
  if (block_rows_ == factor_ || rows_ == height_) Emit();
}

void BoxReducer::Emit() {
  // Example: factor 2, with rows_ at 5 after the last row, gives output row 2.
  const int oy = (rows_ - 1) / factor_;
  const int w = out_->Width();
  std::uint8_t* row = out_->Row(oy);
  std::uint8_t* alpha = alpha_ ? out_->AlphaRow(oy) : nullptr;
  std::uint64_t* sum = sums_.data();
  for (int ox = 0; ox < w; ++ox, sum += 4) {
    // Pixels in this block: the right-edge block may be narrower and the bottom one shorter.
    const std::uint64_t count =
        std::uint64_t(std::min(width_, (ox + 1) * factor_) - ox * factor_) * std::uint64_t(block_rows_);
    if (alpha_) {
      const std::uint64_t weight = sum[3];  // the block's alpha, summed
      for (int c = 0; c < 3; ++c)
        row[3 * ox + c] = weight == 0 ? 0 : static_cast<std::uint8_t>((sum[c] + weight / 2) / weight);
      alpha[ox] = static_cast<std::uint8_t>((weight + count / 2) / count);
    } else {
      for (int c = 0; c < 3; ++c)
        row[3 * ox + c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
    }
    std::fill(sum, sum + 4, 0);
  }
  block_rows_ = 0;
}

void BoxReducer::AddBitmapRow(const Bitmap& rows, int y) {
  const std::uint8_t* source = rows.Row(y);
  const std::uint8_t* alpha = rows.HasAlpha() ? rows.AlphaRow(y) : nullptr;
  const std::size_t step = alpha_ ? 4 : 3;
  const int width = std::min(width_, rows.Width());
  const auto& palette = rows.Palette();
  std::uint8_t* p = staging_.data();
  for (int x = 0; x < width; ++x, p += step) {
    switch (rows.Format()) {
      case PixelFormat::ie1g: {
        // Bit 7 of each byte is the leftmost pixel, and a set bit is white.
        const std::uint8_t v = (source[x >> 3] >> (7 - (x & 7)) & 1) != 0 ? 255 : 0;
        p[0] = p[1] = p[2] = v;
        break;
      }
      case PixelFormat::ie8g:
        p[0] = p[1] = p[2] = source[x];
        break;
      case PixelFormat::ie8p: {
        const PaletteEntry e = source[x] < palette.size() ? palette[source[x]] : PaletteEntry{};
        p[0] = e.b;
        p[1] = e.g;
        p[2] = e.r;
        break;
      }
      case PixelFormat::ie24RGB:
        std::memcpy(p, source + 3 * static_cast<std::size_t>(x), 3);
        break;
      case PixelFormat::ie32RGB:
        // Only blue, green and red are copied. Alpha comes from the bitmap's alpha channel, or is
        // 255 when it has none.
        std::memcpy(p, source + 4 * static_cast<std::size_t>(x), 3);
        break;
      default:
        p[0] = p[1] = p[2] = 0;
        break;
    }
    if (alpha_) p[3] = alpha != nullptr ? alpha[x] : 255;
  }
  AddRow(staging_.data());
}

}  // namespace petlehod
