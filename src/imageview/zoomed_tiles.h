// The zoomed image as the view draws it at any zoom but 100 %: cut into square tiles on a grid anchored to
// the zoomed image's top left corner, so that a tile's pixels do not depend on the scroll position. Only
// the parts of tiles that have been on screen are rendered (with the Lanczos-3 resampler); they are kept
// for a few screens' worth while the zoom, the image and the background stay the same, so scrolling back
// and forth renders only what was never shown. A change of zoom, image or background drops them all.
// Tiles may also be rendered elsewhere and handed over (Adopt), for a frame refined in the background.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QThreadPool>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "imaging/bitmap.h"

namespace petlehod {

class ZoomedTiles {
 public:
  static constexpr int kTileSize = 256;
  // How many viewports' worth of tiles are kept, by default.
  static constexpr int kScreensKept = 2;

  explicit ZoomedTiles(int screens_kept = kScreensKept);
  ~ZoomedTiles();

  // What the tiles show: `bitmap` drawn at `scale`, the image of `generation` itself or its reduced level
  // `level` (the image reduced by 2^level). `generation` changes whenever the image's pixels do.
  struct Source {
    const Bitmap* bitmap = nullptr;
    std::uint64_t generation = 0;
    double scale = 1;              // screen pixels per pixel of `bitmap`
    std::uint32_t background = 0;  // 0xRRGGBB, under transparent pixels
    int level = 0;
    bool quick = false;  // drawn with the tent kernel (a quick frame), not Lanczos-3
    bool operator==(const Source&) const = default;
  };

  // Renders whatever is missing of `areas` (zoomed-image pixels, inside the zoomed image), splitting the
  // work over the cores, then trims the cache to its bound for a viewport of `viewport` pixels. A source
  // other than the last one's drops every tile first.
  void Prepare(const Source& source, const std::vector<QRect>& areas, QSize viewport);

  // What `areas` show of the tiles that do not hold all of it rendered from `source` (all of it for a
  // source other than the tiles'): a part per tile and area.
  std::vector<QRect> Missing(const Source& source, const std::vector<QRect>& areas) const;
  // How long Prepare is expected to take to render `pixels` zoomed pixels at `scale` (screen pixels per
  // pixel of the source bitmap), judged by the renders so far on this machine.
  double ExpectedMs(double scale, std::int64_t pixels) const;

  // A tile rendered elsewhere (by a TileRefiner): its grid position, pixels and rendered part.
  struct Rendered {
    int tx = 0, ty = 0;
    QImage pixels;
    QRect valid;  // in zoomed-image pixels
  };
  // Takes tiles rendered elsewhere from `source`, which becomes the tiles' source (dropping every tile
  // first if it was another one). A tile already there is kept where it has the larger rendered part.
  void Adopt(const Source& source, std::vector<Rendered> rendered, QSize viewport);
  // Counts a render of `pixels` zoomed pixels at `scale` that took `ms` (on both cores) in the estimate of
  // ExpectedMs.
  void Measured(double scale, std::int64_t pixels, double ms);
  // A tile's buffer for a render elsewhere: one of a dropped tile's, or a new one.
  QImage TakeBuffer();
  bool Holds(const Source& source) const { return source == source_; }
  // Makes `source` the tiles' source, dropping every tile if it was another one.
  void SetSource(const Source& source);

  // Calls draw(tile image, rectangle in that image, zoomed-image position of its top left) for each
  // piece of `area`, which Prepare has rendered; with `rendered_only`, for the rendered parts of the tiles
  // there are, whatever rendered them.
  template <typename Draw>
  void ForEachPiece(const QRect& area, Draw&& draw, bool rendered_only = false) const {
    for (int ty = TileIndex(area.top()); ty <= TileIndex(area.bottom()); ++ty) {
      for (int tx = TileIndex(area.left()); tx <= TileIndex(area.right()); ++tx) {
        const auto found = tiles_.find(Key(tx, ty));
        if (found == tiles_.end()) continue;
        const QRect piece = area.intersected(rendered_only ? found->second.valid : TileRect(tx, ty));
        if (piece.isEmpty()) continue;
        draw(found->second.pixels, piece.translated(-tx * kTileSize, -ty * kTileSize), piece.topLeft());
      }
    }
  }

  // Forgets every tile (their buffers serve new ones).
  void Clear();

  std::size_t TileCount() const { return tiles_.size(); }

  // Runs job(0) … job(count − 1) on the painting thread and the helpers, returning when all are done.
  void RunInParallel(std::size_t count, const std::function<void(std::size_t)>& job);

  // Renders `part` (zoomed-image pixels) of what `source` shows into `words`, rows `stride` words apart.
  static void Render(const Source& source, const QRect& part, std::uint32_t* words, std::ptrdiff_t stride);

  // The grid position of a tile holding zoomed-image coordinate v, and a tile's rectangle.
  static int TileIndex(int v) { return v >= 0 ? v / kTileSize : -((-v + kTileSize - 1) / kTileSize); }
  static QRect TileRect(int tx, int ty) { return {tx * kTileSize, ty * kTileSize, kTileSize, kTileSize}; }

 private:
  struct Tile {
    QImage pixels;
    QRect valid;  // the rendered part, in zoomed-image pixels
    std::uint64_t used = 0;
  };
  struct Job {
    std::uint32_t* words;  // the part's top left pixel in its tile
    std::ptrdiff_t stride;
    QRect part;  // zoomed-image pixels to render
  };

  static std::uint64_t Key(int tx, int ty) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(tx)) << 32 | static_cast<std::uint32_t>(ty);
  }
  // Calls visit(tx, ty, needed part) for each tile that `areas` reach.
  template <typename Visit>
  static void ForEachTileOf(const std::vector<QRect>& areas, Visit&& visit) {
    for (const QRect& area : areas) {
      if (area.isEmpty()) continue;
      for (int ty = TileIndex(area.top()); ty <= TileIndex(area.bottom()); ++ty) {
        for (int tx = TileIndex(area.left()); tx <= TileIndex(area.right()); ++tx)
          visit(tx, ty, area.intersected(TileRect(tx, ty)));
      }
    }
  }
  void Trim(QSize viewport);

  Source source_;
  std::unordered_map<std::uint64_t, Tile> tiles_;
  std::vector<QImage> spare_;  // buffers of dropped tiles, for new ones
  std::uint64_t clock_ = 0;
  int screens_kept_;
  // Milliseconds per unit of filtering work (see ExpectedMs), as measured on the renders so far.
  double ms_per_unit_;
  QThreadPool pool_;  // helpers beside the painting thread
};

}  // namespace petlehod
