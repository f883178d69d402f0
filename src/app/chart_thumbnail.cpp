/*
 * Shrinks a bitmap to a thumbnail by supersampling. Each output pixel averages a 4×4 grid of
 * source pixels, each read through ConvertToRgb32 with a white background. Qt then encodes the
 * picture as PNG into a byte string.
 */
#include "app/chart_thumbnail.h"

#include <QBuffer>
#include <QImage>
#include <algorithm>

#include "imaging/render.h"

namespace petlehod {

std::string ThumbnailPng(const Bitmap& image) {
  if (image.IsEmpty()) return {};
  // The scale never exceeds 1, so small images keep their size. A 960×480 image gets a scale of
  // 0.1 and becomes 96×48; a 50×30 image stays 50×30.
  const double scale =
      std::min(1.0, static_cast<double>(kThumbnailSide) / std::max(image.Width(), image.Height()));
  const int w = std::max(1, static_cast<int>(image.Width() * scale));
  const int h = std::max(1, static_cast<int>(image.Height() * scale));
  // Four by four samples a pixel, enough to keep thin grid lines from vanishing or flickering.
  constexpr int kSamples = 4;
  QImage picture(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(picture.scanLine(y));
    for (int x = 0; x < w; ++x) {
      unsigned r = 0, g = 0, b = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          // The sample centres are mapped back to source coordinates by dividing by the scale,
          // then clamped to the last column and row.
          const int ix = std::min(image.Width() - 1, static_cast<int>((x + (sx + 0.5) / kSamples) / scale));
          const int iy = std::min(image.Height() - 1, static_cast<int>((y + (sy + 0.5) / kSamples) / scale));
          std::uint32_t pixel = 0;
          ConvertToRgb32(image, ix, iy, 1, 1, &pixel, 1, 0xFFFFFF);
          r += (pixel >> 16) & 0xFF;
          g += (pixel >> 8) & 0xFF;
          b += pixel & 0xFF;
        }
      }
      constexpr unsigned n = kSamples * kSamples;
      // The sums are divided by 16, and alpha is set fully opaque.
      row[x] = 0xFF000000u | ((r / n) << 16) | ((g / n) << 8) | (b / n);
    }
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  return png.toStdString();
}

}  // namespace petlehod
