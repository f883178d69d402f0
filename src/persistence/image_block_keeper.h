// The first layer's image block of the view state file, kept for the image shown: the image never changes
// while it is shown, so its zlib stream is made once, in the background right after the image appears, or
// taken from the file the image was restored from, and every save writes it as it is.
//
// The background threads run at a low priority and take the stream's parts one at a time. A save that
// comes before they are done finishes the rest on all cores (parts a slow background thread still holds
// are compressed again, whichever is done first counts), so it never waits on them and writes the same
// bytes. A stream in memory moves on to the file it was written into once a save has renamed that file into
// place (the memory is given back); a stretch of a file stays valid while that file is unchanged, which a
// save checks (else it compresses the image anew).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "imaging/bitmap.h"
#include "persistence/view_state_file.h"

namespace petlehod {

class ImageBlockKeeper {
 public:
  // The nice value of the background threads: the user-interface thread and the user's other programs come
  // first.
  static constexpr int kBackgroundNice = 10;

  // `threads` background threads per image (0: none, the stream is made when a save asks for it).
  explicit ImageBlockKeeper(int threads);
  ~ImageBlockKeeper();
  ImageBlockKeeper(const ImageBlockKeeper&) = delete;
  ImageBlockKeeper& operator=(const ImageBlockKeeper&) = delete;

  // One background thread per core.
  static int CoreCount();

  // Begins making `image`'s stream in the background, for the image of `generation`; what was kept for
  // another image goes (its background threads stop after the part in hand).
  void Compress(std::shared_ptr<const Bitmap> image, std::uint64_t generation);
  // Keeps a stretch of a file (ReadViewStateFile's first_block) as the stream of `image`.
  void KeepStretch(std::shared_ptr<const Bitmap> image, std::uint64_t generation, const FileStretch& stretch);
  // Keeps nothing.
  void Drop();

  // The block for the image of `generation`: its stream finished now on all cores if it is not yet (none
  // when nothing is kept for that image, or its compression fails here too: the save then compresses the
  // image itself, and reports what goes wrong).
  KeptImageBlock BlockFor(std::uint64_t generation);
  // After a save wrote the block for `generation` into the file `written`: that file holds it from now on.
  void Written(std::uint64_t generation, const FileStretch& written);

  // What is kept for `generation`: nothing, a compression under way, a stream in memory, a file's stretch.
  enum class Kept { kNothing, kCompressing, kStream, kStretch };
  Kept KeptFor(std::uint64_t generation) const;
  // Whether the background compression of `generation` has every part done.
  bool Compressed(std::uint64_t generation) const;
  // Compresses up to `parts` parts of the compression under way on this thread, as a background thread
  // does; how many it did.
  std::size_t CompressParts(std::size_t parts);

 private:
  struct Job;
  void Retire();

  int threads_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<Job> job_;                       // a compression under way
  std::shared_ptr<const void> stream_;             // or the stream made, with its image
  const ZlibStream* stream_view_ = nullptr;
  std::shared_ptr<const Bitmap> image_;
  FileStretch stretch_;                            // or a stretch of a file
  std::vector<std::shared_ptr<Job>> retired_;      // compressions stopped, their threads to be joined
};

}  // namespace petlehod
