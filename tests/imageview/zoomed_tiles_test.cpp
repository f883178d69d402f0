// The cache of rendered tiles: what it keeps, and what it renders.
#include "imageview/zoomed_tiles.h"

#include <gtest/gtest.h>

#include <vector>

#include "imaging/resample.h"

using namespace petlehod;

namespace {

Bitmap Gradient(int w, int h) {
  Bitmap b;
  b.Allocate(w, h, PixelFormat::ie24RGB);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = b.Row(y) + 3 * x;
      p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y),
      p[2] = static_cast<std::uint8_t>(x ^ y);
    }
  }
  return b;
}

TEST(ZoomedTiles, KeepsAFewScreensWorthAndTheTilesInView) {
  const Bitmap image = Gradient(2000, 2000);
  const ZoomedTiles::Source source{&image, 1, 1.5, 0};
  const QSize viewport(500, 400);
  // Tiles across a viewport, with one more for the grid's offset, on each axis; a few screens of them.
  constexpr int kT = ZoomedTiles::kTileSize;
  const std::size_t bound = ZoomedTiles::kScreensKept * ((500 + kT - 1) / kT + 1) * ((400 + kT - 1) / kT + 1);
  ZoomedTiles tiles;
  for (int step = 0; step < 10; ++step) {  // within the 3000 x 3000 zoomed image
    const QRect area(QPoint(step * 230, step * 170), viewport);
    tiles.Prepare(source, {area}, viewport);
    EXPECT_LE(tiles.TileCount(), bound) << step;
    // What is in view is all there, and right.
    std::vector<std::uint32_t> expected(static_cast<std::size_t>(area.width()) * area.height());
    ResampleLanczos3(image, 1.5, area.left(), area.top(), area.width(), area.height(), expected.data(),
                     area.width(), 0);
    int covered = 0, wrong = 0;
    tiles.ForEachPiece(area, [&](const QImage& tile, const QRect& piece, QPoint at) {
      covered += piece.width() * piece.height();
      for (int y = 0; y < piece.height(); ++y) {
        for (int x = 0; x < piece.width(); ++x) {
          const QPoint p = at - area.topLeft() + QPoint(x, y);
          wrong += tile.pixel(piece.left() + x, piece.top() + y) !=
                   expected[static_cast<std::size_t>(p.y()) * area.width() + p.x()];
        }
      }
    });
    EXPECT_EQ(covered, area.width() * area.height()) << step;
    EXPECT_EQ(wrong, 0) << step;
  }
}

}  // namespace
