#include "imageview/zoomed_tiles.h"

#include <QRegion>
#include <QSemaphore>
#include <algorithm>
#include <atomic>

#include "imaging/resample.h"

namespace petlehod {

ZoomedTiles::ZoomedTiles() {
  // The painting thread works too: one helper fewer than there are cores.
  pool_.setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
}

ZoomedTiles::~ZoomedTiles() = default;

void ZoomedTiles::Clear() {
  for (auto& [key, tile] : tiles_)
    spare_.push_back(std::move(tile.pixels));
  tiles_.clear();
}

void ZoomedTiles::Prepare(const Source& source, const std::vector<QRect>& areas, QSize viewport) {
  if (!(source == source_)) {
    Clear();
    source_ = source;
  }
  if (source.bitmap == nullptr || source.bitmap->IsEmpty()) return;
  ++clock_;
  std::vector<Job> jobs;
  for (const QRect& area : areas) {
    if (area.isEmpty()) continue;
    for (int ty = TileIndex(area.top()); ty <= TileIndex(area.bottom()); ++ty) {
      for (int tx = TileIndex(area.left()); tx <= TileIndex(area.right()); ++tx) {
        Tile& tile = tiles_[Key(tx, ty)];
        tile.used = clock_;
        const QRect needed = area.intersected(TileRect(tx, ty));
        if (tile.valid.contains(needed)) continue;
        if (tile.pixels.isNull()) {
          if (spare_.empty()) {
            tile.pixels = QImage(kTileSize, kTileSize, QImage::Format_RGB32);
          } else {
            tile.pixels = std::move(spare_.back());
            spare_.pop_back();
          }
        }
        // The rendered part stays one rectangle: what it grows by is rendered now.
        const QRect grown = tile.valid.isEmpty() ? needed : tile.valid.united(needed);
        // Pixel addresses are taken here, on the painting thread: QImage::bits() may detach.
        auto* words = reinterpret_cast<std::uint32_t*>(tile.pixels.bits());
        const std::ptrdiff_t stride = tile.pixels.bytesPerLine() / 4;
        for (const QRect& part : QRegion(grown).subtracted(QRegion(tile.valid))) {
          const QPoint at = part.topLeft() - TileRect(tx, ty).topLeft();
          jobs.push_back({words + at.y() * stride + at.x(), stride, part});
        }
        tile.valid = grown;
      }
    }
  }
  // A strongly reduced image may need only a tile or two: cut few jobs into bands of rows, so that every
  // core has a share (rows render alike in any band).
  const std::size_t wanted = 2 * static_cast<std::size_t>(pool_.maxThreadCount() + 1);
  if (!jobs.empty() && jobs.size() < wanted) {
    std::vector<Job> bands;
    const int pieces = static_cast<int>((wanted + jobs.size() - 1) / jobs.size());
    for (const Job& job : jobs) {
      const int h = job.part.height(), n = std::min(pieces, h);
      for (int i = 0; i < n; ++i) {
        const int y0 = h * i / n, y1 = h * (i + 1) / n;
        bands.push_back({job.words + y0 * job.stride, job.stride,
                         QRect(job.part.left(), job.part.top() + y0, job.part.width(), y1 - y0)});
      }
    }
    jobs = std::move(bands);
  }
  const Source s = source_;
  const auto render = [s](const Job& job) {
    ResampleLanczos3(*s.bitmap, s.scale, job.part.left(), job.part.top(), job.part.width(), job.part.height(),
                     job.words, job.stride, s.background);
  };
  RunInParallel(jobs.size(), [&](std::size_t i) { render(jobs[i]); });
  Trim(viewport);
}

void ZoomedTiles::RunInParallel(std::size_t count, const std::function<void(std::size_t)>& job) {
  // The painting thread and the helpers take the jobs one by one until none is left.
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++)
      job(i);
  };
  const int helpers = static_cast<int>(std::min<std::size_t>(count, pool_.maxThreadCount() + 1)) - 1;
  QSemaphore done;
  for (int i = 0; i < helpers; ++i) {
    pool_.start([&] {
      work();
      done.release();
    });
  }
  work();
  done.acquire(std::max(helpers, 0));
}

void ZoomedTiles::Trim(QSize viewport) {
  const auto tiles_across = [](int extent) { return (std::max(extent, 1) + kTileSize - 1) / kTileSize + 1; };
  const std::size_t bound = static_cast<std::size_t>(kScreensKept) * tiles_across(viewport.width()) *
                            tiles_across(viewport.height());
  // Buffers of dropped tiles are kept for new ones (a fresh one costs the system a quarter megabyte of
  // zeroed pages), as many as the bound leaves room for.
  if (tiles_.size() + spare_.size() > bound) spare_.resize(bound - std::min(bound, tiles_.size()));
  if (tiles_.size() <= bound) return;
  // The least recently used go first; the tiles of this paint stay.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> by_use;  // (used, key)
  for (const auto& [key, tile] : tiles_) {
    if (tile.used != clock_) by_use.emplace_back(tile.used, key);
  }
  std::sort(by_use.begin(), by_use.end());
  for (std::size_t i = 0; i < by_use.size() && tiles_.size() > bound; ++i) {
    const auto found = tiles_.find(by_use[i].second);
    spare_.push_back(std::move(found->second.pixels));
    tiles_.erase(found);
  }
}

}  // namespace petlehod
