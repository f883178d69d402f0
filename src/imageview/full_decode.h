// Decodes a large JPEG's full image on another thread, into the bitmap the chart already shows at its full
// size (its first frame drawn meanwhile), and reports the end on the thread the decoder lives on (the
// user-interface thread). One decoding at a time: a new one cancels the one before.
#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "imaging/bitmap.h"
#include "imaging/whole_file.h"

namespace petlehod {

class FullDecode : public QObject {
 public:
  // Called with whether the image was decoded whole.
  using Done = std::function<void(bool decoded)>;

  explicit FullDecode(QObject* parent = nullptr) : QObject(parent) {}
  // Cancels a decoding in progress and waits for its thread.
  ~FullDecode() override;

  // Decodes `bytes` into `image` (allocated at the image's size and format, see ReadJpegInto) on a thread
  // of its own, cancelling a decoding in progress, and calls `done` here when it ends. `rows` tells how many
  // rows from the top are final (stored with release order after them, −1 once the decoding has failed).
  // `gate`, when set, runs on that thread before the decoding starts, with 0, and after each band of rows,
  // with the rows final (tests hold a decoding back with it).
  void Start(std::shared_ptr<const FileBytes> bytes, std::shared_ptr<Bitmap> image,
             std::shared_ptr<std::atomic<int>> rows, Done done, std::function<void(int rows)> gate = {});
  // Stops the decoding in progress; its `done` is never called.
  void Cancel();
  // Waits for the decoding in progress and calls its `done` now.
  void Wait();
  // The bitmap being decoded into, or null.
  const Bitmap* Target() const { return run_ ? run_->image.get() : nullptr; }

 private:
  struct Run {
    std::shared_ptr<Bitmap> image;
    Done done;
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    bool finished = false;  // under the mutex
    bool decoded = false;
  };
  // Calls `done` of the finished decoding.
  void Deliver();

  std::shared_ptr<Run> run_;
  std::thread thread_;
};

}  // namespace petlehod
