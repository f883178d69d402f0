#include "imageview/level_builder.h"

#include <QMetaObject>
#include <QThread>
#include <algorithm>

namespace petlehod {

LevelBuilder::LevelBuilder(Chart& chart, QObject* parent) : QObject(parent), chart_(chart) {}

LevelBuilder::~LevelBuilder() {
  Cancel();
}

void LevelBuilder::Cancel() {
  if (run_) run_->cancel = true;
  // A cancelled build stops within a band of rows.
  if (thread_.joinable()) thread_.join();
  run_.reset();
}

void LevelBuilder::Start(int fit_width, int fit_height) {
  Cancel();
  const std::shared_ptr<const Bitmap> image = chart_.SharedImage();
  if (image->IsEmpty() || (image->Width() <= fit_width && image->Height() <= fit_height)) return;
  run_ = std::make_shared<Run>();
  run_->generation = chart_.ImageGeneration();
  const int threads = std::max(1, QThread::idealThreadCount());
  thread_ = std::thread([this, run = run_, image, fit_width, fit_height, threads] {
    auto levels = std::make_shared<ReducedLevels>(
        ReducedLevels::Build(*image, fit_width, fit_height, threads, &run->cancel));
    if (run->cancel) return;
    {
      const std::lock_guard<std::mutex> lock(run->mutex);
      run->levels = std::move(levels);
      run->done = true;
    }
    // The builder waits for this thread before it goes, so it is still there to receive the call.
    QMetaObject::invokeMethod(this, [this] { Deliver(); }, Qt::QueuedConnection);
  });
}

void LevelBuilder::Wait() {
  if (thread_.joinable()) thread_.join();
  Deliver();
}

void LevelBuilder::Deliver() {
  if (!run_) return;
  std::shared_ptr<const ReducedLevels> levels;
  {
    const std::lock_guard<std::mutex> lock(run_->mutex);
    if (!run_->done) return;  // a call posted by a build since cancelled, or not done yet
    levels = std::move(run_->levels);
  }
  const std::uint64_t generation = run_->generation;
  if (thread_.joinable()) thread_.join();  // it has finished: only the call was left to make
  run_.reset();
  // Levels that came out empty (no memory) leave the chart drawing from its image.
  if (levels && !levels->Empty()) {
    chart_.SetLevels(generation, std::move(levels));
  } else if (generation == chart_.ImageGeneration()) {
    chart_.DropFirstFrame();
  }
}

}  // namespace petlehod
