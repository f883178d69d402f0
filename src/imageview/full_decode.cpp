#include "imageview/full_decode.h"

#include <QMetaObject>
#include <exception>
#include <utility>

#include "imaging/readers.h"

namespace petlehod {

FullDecode::~FullDecode() {
  Cancel();
}

void FullDecode::Cancel() {
  if (run_) run_->cancel = true;
  // A cancelled decoding stops within a band of rows.
  if (thread_.joinable()) thread_.join();
  run_.reset();
}

void FullDecode::Start(std::shared_ptr<const FileBytes> bytes, std::shared_ptr<Bitmap> image,
                       std::shared_ptr<std::atomic<int>> rows, Done done, std::function<void(int rows)> gate) {
  Cancel();
  run_ = std::make_shared<Run>();
  run_->image = image;
  run_->done = std::move(done);
  thread_ = std::thread([this, run = run_, bytes = std::move(bytes), image = std::move(image),
                         rows = std::move(rows), gate = std::move(gate)] {
    bool decoded = false;
    try {
      if (gate) gate(0);
      const std::function<void(int)> rows_done = [&](int done_rows) {
        rows->store(done_rows, std::memory_order_release);
        if (gate) gate(done_rows);
      };
      decoded = !run->cancel && ReadJpegInto(bytes->Span(), *image, &run->cancel, rows_done);
    } catch (const std::exception&) {
      decoded = false;
    }
    if (!decoded) rows->store(-1, std::memory_order_release);
    {
      const std::lock_guard<std::mutex> lock(run->mutex);
      run->finished = true;
      run->decoded = decoded;
    }
    if (run->cancel) return;
    // The decoder waits for this thread before it goes, so it is still there to receive the call.
    QMetaObject::invokeMethod(this, [this] { Deliver(); }, Qt::QueuedConnection);
  });
}

void FullDecode::Wait() {
  if (thread_.joinable()) thread_.join();
  Deliver();
}

void FullDecode::Deliver() {
  if (!run_) return;
  bool decoded = false;
  {
    const std::lock_guard<std::mutex> lock(run_->mutex);
    if (!run_->finished) return;  // a call posted by a decoding since cancelled, or not done yet
    decoded = run_->decoded;
  }
  if (thread_.joinable()) thread_.join();  // it has finished: only the call was left to make
  const Done done = std::move(run_->done);
  run_.reset();
  if (done) done(decoded);
}

}  // namespace petlehod
