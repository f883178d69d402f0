/*
 * Runs one render request at a time on the refiner's own pool. Start builds a shared Run holding
 * the tiles and their pixel addresses, and workers claim tile indices from an atomic counter. The
 * last worker to finish records the time, wakes Finish and queues Deliver to the refiner's thread.
 * Cancel and a newer Start only flag the Run and drop the refiner's reference, so workers stop
 * after their current tile.
 */
#include "imageview/tile_refiner.h"

#include <QMetaObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace petlehod {

struct TileRefiner::Run {
  ZoomedTiles::Source source;
  // This is held only so that the bitmap the source points at outlives every worker of this run.
  std::shared_ptr<const void> keep;
  std::vector<ZoomedTiles::Rendered> tiles;
  std::vector<std::uint32_t*> words;  // each tile's pixels, taken on the thread the refiner lives on
  std::atomic<std::size_t> next{0};
  // The worker that brings this count to zero is the one that reports the run.
  std::atomic<int> workers{0};  // still rendering
  std::atomic<bool> cancel{false};
  std::chrono::steady_clock::time_point start;
  double ms = 0;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
};

TileRefiner::TileRefiner(Done done, QObject* parent) : QObject(parent), done_(std::move(done)) {}

TileRefiner::~TileRefiner() {
  Cancel();
  pool_.waitForDone();
}

void TileRefiner::Cancel() {
  if (run_ == nullptr) return;
  run_->cancel = true;
  run_.reset();
}

void TileRefiner::Start(const ZoomedTiles::Source& source, std::shared_ptr<const void> keep,
                        const std::vector<QRect>& parts, std::vector<QImage> buffers) {
  Cancel();
  if (parts.empty() || source.bitmap == nullptr) return;
  auto run = std::make_shared<Run>();
  run->source = source;
  run->keep = std::move(keep);
  run->tiles.resize(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    ZoomedTiles::Rendered& tile = run->tiles[i];
    tile.tx = ZoomedTiles::TileIndex(parts[i].left());
    tile.ty = ZoomedTiles::TileIndex(parts[i].top());
    tile.valid = parts[i];
    tile.pixels = i < buffers.size() ? std::move(buffers[i]) : QImage();
    if (tile.pixels.isNull())
      tile.pixels = QImage(ZoomedTiles::kTileSize, ZoomedTiles::kTileSize, QImage::Format_RGB32);
    run->words.push_back(reinterpret_cast<std::uint32_t*>(tile.pixels.bits()));  // QImage::bits() may detach
  }
  run->start = std::chrono::steady_clock::now();
  // At most one worker per part, and at least one even when the pool reports no threads.
  const int workers = std::min<int>(static_cast<int>(parts.size()), std::max(1, pool_.maxThreadCount()));
  run->workers = workers;
  run_ = run;
  for (int w = 0; w < workers; ++w) {
    pool_.start([this, run] {
      // Tiles are claimed one by one from the shared counter, so each tile is rendered by exactly
      // one worker. Once cancel is set, no new tile is begun.
      for (std::size_t i = run->next++; i < run->tiles.size() && !run->cancel; i = run->next++) {
        ZoomedTiles::Rendered& tile = run->tiles[i];
        const QPoint at = tile.valid.topLeft() - QPoint(tile.tx, tile.ty) * ZoomedTiles::kTileSize;
        const std::ptrdiff_t stride = tile.pixels.bytesPerLine() / 4;
        ZoomedTiles::Render(run->source, tile.valid, run->words[i] + at.y() * stride + at.x(), stride);
      }
      if (--run->workers > 0) return;
      {
        std::lock_guard lock(run->mutex);
        run->ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - run->start).count();
        run->done = true;
      }
      run->finished.notify_all();
      if (!run->cancel) QMetaObject::invokeMethod(this, [this, run] { Deliver(run); }, Qt::QueuedConnection);
    });
  }
}

void TileRefiner::Finish() {
  if (run_ == nullptr) return;
  const std::shared_ptr<Run> run = run_;
  {
    std::unique_lock lock(run->mutex);
    // The last worker signals this condition whether or not the run was cancelled, so the wait
    // always ends.
    run->finished.wait(lock, [&] { return run->done; });
  }
  Deliver(run);
}

void TileRefiner::Deliver(const std::shared_ptr<Run>& run) {
  // run_ is reset before done_ is called. When Finish has already delivered a run, the queued call
  // then finds run != run_ and returns.
  if (run != run_ || run->cancel) return;
  run_.reset();
  done_(run->source, std::move(run->tiles), run->ms);
}

}  // namespace petlehod
