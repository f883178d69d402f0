/*
 * Holds, for one image generation at a time, either a background zlib compression, its finished
 * stream, or a stretch of a file that already holds it. Compress starts threads that share a Job.
 * BlockFor finishes that job on the calling thread and turns it into a stream kept alive together
 * with its image and input. Written swaps the stream for the file's stretch. Replaced jobs are
 * told to stop and parked in retired_, then joined once their threads exit or in the destructor.
 */
#include "persistence/image_block_keeper.h"

#include <sys/resource.h>
#include <unistd.h>

#include <stdexcept>

namespace petlehod {

// A compression of one image's block, with the threads working on it in the background.
struct ImageBlockKeeper::Job {
  std::shared_ptr<const Bitmap> image;
  std::unique_ptr<BitmapRecordInput> input;
  std::unique_ptr<ZlibCompression> compression;
  std::atomic<bool> stop{false};
  // Counts threads still inside Work; Retire joins a job only when this reaches zero, so it does
  // not wait on a thread that is still compressing.
  std::atomic<int> running{0};
  std::vector<std::thread> threads;

  void Join() {
    stop = true;
    for (std::thread& t : threads) {
      if (t.joinable()) t.join();
    }
    threads.clear();
  }
};

namespace {

// The stream made, with the image its stored parts point into.
struct MadeStream {
  std::shared_ptr<const Bitmap> image;
  std::shared_ptr<void> job;  // the input the compression read (its parts were cut from it)
  ZlibStream stream;
};

}  // namespace

ImageBlockKeeper::ImageBlockKeeper(int threads) : threads_(threads) {}

ImageBlockKeeper::~ImageBlockKeeper() {
  Drop();
  for (const std::shared_ptr<Job>& job : retired_)
    job->Join();
}

int ImageBlockKeeper::CoreCount() {
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void ImageBlockKeeper::Retire() {
  if (job_) {
    job_->stop = true;
    retired_.push_back(std::move(job_));
  }
  // Threads that have stopped are joined now; the others when they have.
  std::erase_if(retired_, [](const std::shared_ptr<Job>& job) {
    if (job->running.load() != 0) return false;
    job->Join();
    return true;
  });
}

void ImageBlockKeeper::Drop() {
  Retire();
  // Generation 0 is never matched by BlockFor, KeptFor or Written, so after a drop nothing is
  // reported as kept.
  generation_ = 0;
  stream_.reset();
  stream_view_ = nullptr;
  image_.reset();
  stretch_ = {};
}

void ImageBlockKeeper::Compress(std::shared_ptr<const Bitmap> image, std::uint64_t generation) {
  Drop();
  if (!image) return;
  auto job = std::make_shared<Job>();
  job->image = image;
  job->input = RecordInputOf(*image);
  job->compression = std::make_unique<ZlibCompression>(
      job->input->spans, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()));
  generation_ = generation;
  image_ = std::move(image);
  job_ = job;
  for (int t = 0; t < threads_; ++t) {
    // Incremented before the thread exists, so Retire cannot see zero while the thread is
    // starting; undone when creating it throws.
    ++job->running;
    try {
      // The lambda holds the job by shared_ptr, so the image and input outlive Drop until the
      // thread returns.
      job->threads.emplace_back([job, compression = *job->compression] {
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kBackgroundNice);
        compression.Work(&job->stop);
        --job->running;
      });
    } catch (const std::system_error&) {
      --job->running;  // no thread: a save compresses what is left
      break;
    }
  }
}

void ImageBlockKeeper::KeepStretch(std::shared_ptr<const Bitmap> image, std::uint64_t generation,
                                   const FileStretch& stretch) {
  Drop();
  if (!image || stretch.path.empty()) return;
  generation_ = generation;
  image_ = std::move(image);
  stretch_ = stretch;
}

KeptImageBlock ImageBlockKeeper::BlockFor(std::uint64_t generation) {
  // A zero or stale generation, such as a save for an image already replaced, gets an empty block.
  if (generation == 0 || generation != generation_ || !image_) return {};
  if (job_) {
    const std::shared_ptr<Job> job = std::move(job_);
    ZlibStream stream;
    try {
      // Finish completes the remaining parts here; the threads are told to stop only afterwards.
      stream = job->compression->Finish(0);
    } catch (const std::length_error&) {
      stream = ZlibStream();  // the save finds out itself, and says so
    }
    job->stop = true;
    retired_.push_back(job);
    // An empty stream means the compression failed, so everything is dropped and the save encodes
    // the image itself.
    if (stream.Size() == 0) {
      Drop();
      return {};
    }
    auto made = std::make_shared<MadeStream>();
    made->image = image_;
    made->job = job;
    made->stream = std::move(stream);
    // stream_view_ points into the MadeStream owned by stream_, which keeps the image and job
    // alive with the stream; block.stream_owner shares that ownership, so a save outlives a later
    // Drop.
    stream_view_ = &made->stream;
    stream_ = std::move(made);
  }
  KeptImageBlock block;
  block.image = image_.get();
  if (stream_) {
    block.stream = stream_view_;
    block.stream_owner = stream_;
  } else if (!stretch_.path.empty()) {
    block.stretch = &stretch_;
  } else {
    return {};
  }
  return block;
}

void ImageBlockKeeper::Written(std::uint64_t generation, const FileStretch& written) {
  // Ignored while a job is still under way, because no finished stream has been handed out to
  // write.
  if (generation == 0 || generation != generation_ || !image_ || job_ || written.path.empty()) return;
  // The file written holds the stream now: the memory goes, and a stretch of a file renamed over moves on.
  stream_.reset();
  stream_view_ = nullptr;
  stretch_ = written;
}

ImageBlockKeeper::Kept ImageBlockKeeper::KeptFor(std::uint64_t generation) const {
  if (generation == 0 || generation != generation_ || !image_) return Kept::kNothing;
  if (job_) return Kept::kCompressing;
  if (stream_) return Kept::kStream;
  return stretch_.path.empty() ? Kept::kNothing : Kept::kStretch;
}

bool ImageBlockKeeper::Compressed(std::uint64_t generation) const {
  const Kept kept = KeptFor(generation);
  return kept == Kept::kStream || kept == Kept::kStretch || (kept == Kept::kCompressing && job_->compression->Complete());
}

std::size_t ImageBlockKeeper::CompressParts(std::size_t parts) {
  if (!job_) return 0;
  const std::size_t before = job_->compression->PartsDone();
  job_->compression->Work(nullptr, parts);
  // Counted as the rise in PartsDone, so parts finished meanwhile by background threads are
  // counted too.
  return job_->compression->PartsDone() - before;
}

}  // namespace petlehod
