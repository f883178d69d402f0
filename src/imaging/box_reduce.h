// Reducing an image while it is decoded, a row at a time: each pixel of the small picture is the average of
// a factor x factor block of the image's pixels (the blocks at the right and bottom edges may be smaller).
// A decoder feeds the rows in order and holds no more of the image than the row it decodes, so that a
// picture of an image of gigabytes takes a few hundred kilobytes. Colours are averaged weighted by their
// alpha: the picture shown over any background is the average of the image shown over it.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/byte_input.h"

namespace petlehod {

// An image's size, in pixels.
struct ImageSize {
  int width = 0;
  int height = 0;
};

// The whole factor that reduces a width x height image to a picture that still fills a min_width x
// min_height box when fitted into it keeping its proportions: at least min_width wide or min_height high,
// of the two the side that is the larger against its minimum. 1 for an image no larger than that.
int ReductionFactor(std::int64_t width, std::int64_t height, int min_width, int min_height);

class BoxReducer {
 public:
  // Makes `out` the picture of a width x height image reduced by `factor`: ceil(width / factor) x
  // ceil(height / factor), 24-bit, with an alpha channel when `alpha`. False when it cannot be allocated.
  bool Start(int width, int height, int factor, bool alpha, Bitmap& out);

  // Adds the image's next row, of 3 bytes a pixel (blue, green, red), or of 4 (blue, green, red, alpha)
  // when the picture has alpha.
  void AddRow(const std::uint8_t* row);
  // Adds row y of `rows`, a bitmap of the image's width in any format a reader makes, as the next row.
  void AddBitmapRow(const Bitmap& rows, int y);
  // Rows added so far.
  int Rows() const { return rows_; }

 private:
  void Emit();

  Bitmap* out_ = nullptr;
  int width_ = 0, height_ = 0, factor_ = 1;
  bool alpha_ = false;
  int rows_ = 0;           // rows of the image added
  int block_rows_ = 0;     // rows added to the current row of blocks
  std::vector<std::uint64_t> sums_;  // per picture pixel: blue, green, red (times alpha), alpha
  std::vector<std::uint8_t> staging_;  // a bitmap's row as AddRow takes it
};

// How a reader that reduces while it decodes ended.
enum class ReducedRead {
  kDecoded,      // `out` holds the picture
  kFailed,       // the bytes are not an image the reader can decode
  kTooLarge,     // an image this reader cannot reduce as it decodes, too large to decode whole for a picture
  kUnsupported,  // a kind of file the reader does not reduce (a small interlaced image, a plain text
                 // raster ...): to be decoded whole, where its size allows
};

}  // namespace petlehod
