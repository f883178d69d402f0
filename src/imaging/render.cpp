/*
 * Converts a rectangle of a Bitmap, row by row, into opaque 0xFFRRGGBB words. Palette and gray
 * images go through one 256-entry lookup built per call, 1-bit images read bits from the most
 * significant one, and 24/32-bit images read bytes as blue, green, red. Where the image has an
 * alpha channel, each converted row is then blended over `background`.
 */
#include "imaging/render.h"

#include <array>

namespace petlehod {

namespace {

constexpr std::uint32_t Rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// a * (255 - t) / 255 + b * t / 255, rounded, for one 8-bit channel.
inline std::uint32_t Mix(std::uint32_t over, std::uint32_t under, std::uint32_t alpha) {
  // Division by 255 rounded, without a divide: (v + v/256) / 256. Example: over 255, under 0,
  // alpha 128 gives v = 32768, then (32768 + 128) >> 8 = 128, as 255·128/255 is.
  const std::uint32_t v = over * alpha + under * (255 - alpha) + 128;
  return (v + (v >> 8)) >> 8;
}

inline std::uint32_t Blend(std::uint32_t pixel, std::uint32_t background, std::uint8_t alpha) {
  if (alpha == 255) return pixel;
  // `background` is 0xRRGGBB, so its top byte is set here to keep the word opaque.
  if (alpha == 0) return background | 0xFF000000u;
  return Rgb(Mix((pixel >> 16) & 0xFF, (background >> 16) & 0xFF, alpha),
             Mix((pixel >> 8) & 0xFF, (background >> 8) & 0xFF, alpha),
             Mix(pixel & 0xFF, background & 0xFF, alpha));
}

// Colours of the 256 palette indexes; indexes past the palette's end are black.
std::array<std::uint32_t, 256> PaletteWords(const Bitmap& src) {
  std::array<std::uint32_t, 256> words{};
  words.fill(Rgb(0, 0, 0));
  const auto& palette = src.Palette();
  for (std::size_t i = 0; i < palette.size() && i < words.size(); ++i) {
    words[i] = Rgb(palette[i].r, palette[i].g, palette[i].b);
  }
  return words;
}

}  // namespace

void ConvertToRgb32(const Bitmap& src, int x, int y, int w, int h, std::uint32_t* dst,
                    std::ptrdiff_t dst_stride, std::uint32_t background) {
  if (w <= 0 || h <= 0 || src.IsEmpty()) return;
  // Filled only for palette and gray images; the other formats never read it.
  std::array<std::uint32_t, 256> lookup{};
  if (src.Format() == PixelFormat::ie8p) {
    lookup = PaletteWords(src);
  } else if (src.Format() == PixelFormat::ie8g) {
    for (std::uint32_t i = 0; i < 256; ++i)
      lookup[i] = Rgb(i, i, i);
  }

  for (int row = 0; row < h; ++row) {
    const std::uint8_t* s = src.Row(y + row);
    std::uint32_t* d = dst + row * dst_stride;
    switch (src.Format()) {
      case PixelFormat::ie1g:
        for (int i = 0; i < w; ++i) {
          const int col = x + i;
          // Bit 7 of each byte is the leftmost of its eight pixels; a set bit is white.
          d[i] = (s[col >> 3] & (0x80 >> (col & 7))) ? Rgb(255, 255, 255) : Rgb(0, 0, 0);
        }
        break;
      case PixelFormat::ie8p:
      case PixelFormat::ie8g:
        s += x;
        for (int i = 0; i < w; ++i)
          d[i] = lookup[s[i]];
        break;
      case PixelFormat::ie24RGB:
        s += static_cast<std::ptrdiff_t>(x) * 3;
        for (int i = 0; i < w; ++i, s += 3)
          d[i] = Rgb(s[2], s[1], s[0]);
        break;
      case PixelFormat::ie32RGB:
        // Transparency is kept in the separate alpha channel; the fourth byte is not drawn.
        s += static_cast<std::ptrdiff_t>(x) * 4;
        for (int i = 0; i < w; ++i, s += 4)
          d[i] = Rgb(s[2], s[1], s[0]);
        break;
      default:
        // Any format not listed above shows the background colour.
        for (int i = 0; i < w; ++i)
          d[i] = background | 0xFF000000u;
        break;
    }
    if (src.HasAlpha()) {
      const std::uint8_t* a = src.AlphaRow(y + row) + x;
      for (int i = 0; i < w; ++i)
        d[i] = Blend(d[i], background, a[i]);
    }
  }
}

}  // namespace petlehod
