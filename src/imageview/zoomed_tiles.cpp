#include "imageview/zoomed_tiles.h"

#include <QRegion>
#include <QSemaphore>
#include <algorithm>
#include <atomic>
#include <chrono>

#include "imaging/resample.h"

namespace petlehod {

namespace {

// The filtering work of `pixels` zoomed pixels at `scale`, in units of one tap of the vertical pass. A
// reduction by r weighs about 6r source pixels per output on each axis, and the horizontal pass runs over r
// times as many rows as are rendered: r · (r + 1); an enlargement weighs 6 on each axis. Reading, converting
// and storing cost about 4 more per pixel.
double WorkUnits(double scale, std::int64_t pixels) {
  const double r = 1 / scale;
  return static_cast<double>(pixels) * (std::max(r, 1.0) * (r + 1) + 4);
}

// Before the first measured render: what two cores of a 2020s desktop processor take.
constexpr double kFirstMsPerUnit = 0.4e-6;
// Renders shorter than this much work are not timed: their time is mostly other things.
constexpr double kLeastTimedUnits = 2e6;

}  // namespace

ZoomedTiles::ZoomedTiles(int screens_kept) : screens_kept_(screens_kept), ms_per_unit_(kFirstMsPerUnit) {
  // The painting thread works too: one helper fewer than there are cores.
  pool_.setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
}

ZoomedTiles::~ZoomedTiles() = default;

void ZoomedTiles::Clear() {
  for (auto& [key, tile] : tiles_)
    spare_.push_back(std::move(tile.pixels));
  tiles_.clear();
}

void ZoomedTiles::SetSource(const Source& source) {
  if (source == source_) return;
  Clear();
  source_ = source;
}

QImage ZoomedTiles::TakeBuffer() {
  if (spare_.empty()) return QImage(kTileSize, kTileSize, QImage::Format_RGB32);
  QImage buffer = std::move(spare_.back());
  spare_.pop_back();
  return buffer;
}

std::vector<QRect> ZoomedTiles::Missing(const Source& source, const std::vector<QRect>& areas) const {
  std::vector<QRect> missing;
  ForEachTileOf(areas, [&](int tx, int ty, const QRect& needed) {
    const auto found = source == source_ ? tiles_.find(Key(tx, ty)) : tiles_.end();
    if (found == tiles_.end() || !found->second.valid.contains(needed)) missing.push_back(needed);
  });
  return missing;
}

double ZoomedTiles::ExpectedMs(double scale, std::int64_t pixels) const {
  return WorkUnits(scale, pixels) * ms_per_unit_;
}

void ZoomedTiles::Adopt(const Source& source, std::vector<Rendered> rendered, QSize viewport) {
  SetSource(source);
  ++clock_;
  for (Rendered& r : rendered) {
    Tile& tile = tiles_[Key(r.tx, r.ty)];
    tile.used = clock_;
    const auto area = [](const QRect& q) { return static_cast<long long>(q.width()) * q.height(); };
    if (!tile.pixels.isNull() && area(tile.valid) >= area(r.valid)) {
      spare_.push_back(std::move(r.pixels));
      continue;
    }
    if (!tile.pixels.isNull()) spare_.push_back(std::move(tile.pixels));
    tile.pixels = std::move(r.pixels);
    tile.valid = r.valid;
  }
  Trim(viewport);
}

void ZoomedTiles::Prepare(const Source& source, const std::vector<QRect>& areas, QSize viewport) {
  SetSource(source);
  if (source.bitmap == nullptr || source.bitmap->IsEmpty()) return;
  ++clock_;
  std::vector<Job> jobs;
  std::int64_t pixels = 0;
  ForEachTileOf(areas, [&](int tx, int ty, const QRect& needed) {
    Tile& tile = tiles_[Key(tx, ty)];
    tile.used = clock_;
    if (tile.valid.contains(needed)) return;
    if (tile.pixels.isNull()) tile.pixels = TakeBuffer();
    // The rendered part stays one rectangle: what it grows by is rendered now.
    const QRect grown = tile.valid.isEmpty() ? needed : tile.valid.united(needed);
    // Pixel addresses are taken here, on the painting thread: QImage::bits() may detach.
    auto* words = reinterpret_cast<std::uint32_t*>(tile.pixels.bits());
    const std::ptrdiff_t stride = tile.pixels.bytesPerLine() / 4;
    for (const QRect& part : QRegion(grown).subtracted(QRegion(tile.valid))) {
      const QPoint at = part.topLeft() - TileRect(tx, ty).topLeft();
      jobs.push_back({words + at.y() * stride + at.x(), stride, part});
      pixels += static_cast<std::int64_t>(part.width()) * part.height();
    }
    tile.valid = grown;
  });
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
  const auto start = std::chrono::steady_clock::now();
  RunInParallel(jobs.size(), [&](std::size_t i) { Render(s, jobs[i].part, jobs[i].words, jobs[i].stride); });
  Measured(s.scale, pixels, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  Trim(viewport);
}

void ZoomedTiles::Measured(double scale, std::int64_t pixels, double ms) {
  const double units = WorkUnits(scale, pixels);
  if (units < kLeastTimedUnits) return;
  // A slower render counts at once, a quicker one by half: a frame is rather drawn quick once too often than
  // late.
  ms_per_unit_ = std::max(ms / units, (ms_per_unit_ + ms / units) / 2);
}

void ZoomedTiles::Render(const Source& source, const QRect& part, std::uint32_t* words, std::ptrdiff_t stride) {
  if (source.quick) {
    ResampleTent(*source.bitmap, source.scale, part.left(), part.top(), part.width(), part.height(), words, stride,
                 source.background);
  } else {
    ResampleLanczos3(*source.bitmap, source.scale, part.left(), part.top(), part.width(), part.height(), words,
                     stride, source.background);
  }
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
  const std::size_t bound = static_cast<std::size_t>(screens_kept_) * tiles_across(viewport.width()) *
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
