// Small helpers shared by the unit tests.
#pragma once

#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/bitmap.h"

namespace petlehod {

// A width x height 24-bit bitmap of one colour.
inline Bitmap SolidBitmap(int width, int height, int r, int g, int b) {
  Bitmap bitmap;
  bitmap.Allocate(width, height, PixelFormat::ie24RGB);
  bitmap.FillColor(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b));
  return bitmap;
}

// Sets pixel (x, y) of a bitmap of any format but ie1g's neighbours: the colour `rgb` (red, green, blue),
// its gray for ie8g, palette entry `index` for ie8p, white above half for ie1g (a row's first pixel clears
// its byte, so rows are to be set from the left).
inline void PutPixel(Bitmap& b, int x, int y, const std::array<std::uint8_t, 3>& rgb, int index) {
  std::uint8_t* row = b.Row(y);
  switch (b.Format()) {
    case PixelFormat::ie24RGB:
      row[3 * x] = rgb[2], row[3 * x + 1] = rgb[1], row[3 * x + 2] = rgb[0];
      break;
    case PixelFormat::ie32RGB:
      row[4 * x] = rgb[2], row[4 * x + 1] = rgb[1], row[4 * x + 2] = rgb[0], row[4 * x + 3] = 0;
      break;
    case PixelFormat::ie8g:
      row[x] = static_cast<std::uint8_t>((rgb[0] * 299 + rgb[1] * 587 + rgb[2] * 114) / 1000);
      break;
    case PixelFormat::ie8p:
      row[x] = static_cast<std::uint8_t>(index);
      break;
    case PixelFormat::ie1g:
      if (x % 8 == 0) row[x / 8] = 0;
      if (rgb[0] > 128) row[x / 8] |= 0x80 >> (x % 8);
      break;
    default:
      break;
  }
}

// Peak signal-to-noise ratio of two frames of screen words (0xRRGGBB) of the same size, over their red,
// green and blue, in dB; 99 for equal frames.
inline double WordsPsnr(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (int c = 0; c < 3; ++c) {
      const double d = static_cast<double>((a[i] >> (8 * c)) & 0xFF) - ((b[i] >> (8 * c)) & 0xFF);
      sum += d * d;
    }
  }
  const double mse = sum / (3.0 * static_cast<double>(a.size()));
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Names parameterised cases after their `what` text: letters and digits kept, the rest made '_'.
struct NameFromWhat {
  template <typename Info>
  std::string operator()(const Info& info) const {
    std::string name = info.param.what;
    for (char& ch : name) {
      if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
  }
};

}  // namespace petlehod
