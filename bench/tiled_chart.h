// A chart of any size for the benchmarks: a chart repeated across and down.
#pragma once

#include <algorithm>
#include <cstring>

#include "imaging/bitmap.h"

namespace petlehod {

// `chart` (24-bit) repeated into a width × height 24-bit bitmap; empty when that cannot be allocated.
inline Bitmap TiledChart(const Bitmap& chart, int width, int height) {
  Bitmap tiled;
  if (!tiled.Allocate(width, height, PixelFormat::ie24RGB)) return tiled;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* from = chart.Row(y % chart.Height());
    std::uint8_t* to = tiled.Row(y);
    for (int x = 0; x < width; x += chart.Width()) {
      const int n = std::min(chart.Width(), width - x);
      std::memcpy(to + static_cast<std::size_t>(x) * 3, from, static_cast<std::size_t>(n) * 3);
    }
  }
  return tiled;
}

}  // namespace petlehod
