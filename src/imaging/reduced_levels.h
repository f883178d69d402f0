// Reduced levels of an image: copies at 1/2, 1/4, 1/8 … of its size, made once, from which a strongly
// reduced view is drawn: the work then follows what is shown, not the image's size.
//
// Level k is the image reduced by 2^k with the view's own Lanczos-3 filter, its kernel widened by 2^k so that
// every image pixel counts by the area it covers (the first level from the image, each further one from the
// level before). Its pixel (m, n) lies where the resampler's zoomed pixel of scale 2^-k does, over image
// pixels 2^k·m … 2^k·m + 2^k − 1, so drawing a level at scale z · 2^k puts every pixel where drawing the image
// at scale z does. A level drawn at least twice reduced looks as the image drawn directly does: the
// filter's passband is flat far beyond what the second reduction keeps (a plain box average is not, and
// blurs visibly). Images with an alpha channel are averaged over each square of 2^k × 2^k pixels instead,
// colours weighted by their alpha, so that a level blended over any background is the average of the image
// blended over it (the filter draws them blended over the view's background, which a level cannot know).
//
// Pixel formats: 24-bit, 32-bit and 8-bit gray images keep their format in their levels. Palette images get
// 8-bit gray levels when every palette colour is gray, 24-bit ones otherwise; 1-bit images get 8-bit gray
// levels. The first level is the largest whose chain of levels costs at most a third of the image's own
// memory: 1/2 for the formats that stay as they are, 1/4 for colour palette images, 1/8 for 1-bit ones
// (their levels take more bits per pixel than the image). The levels go on down to the first that fits
// inside a given size (the view's).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "imaging/bitmap.h"

namespace petlehod {

// The pixel format of `image`'s levels (ie8g, ie24RGB or ie32RGB).
PixelFormat LevelFormat(const Bitmap& image);

// The reduction (as the power of two k) of the first level of `image`: the smallest k ≥ 1 whose levels
// k, k + 1, … together take at most a third of the image's bytes.
int FirstLevelShift(const Bitmap& image);

// The image reduced by 2^shift, as described above, in LevelFormat(image) with the image's alpha channel
// if it has one. `rows_begin` … `rows_end` − 1 are the output rows written (all of them by default): bands of
// rows can be made in parallel into one `out`, which must then have been allocated by PrepareReduction.
bool PrepareReduction(const Bitmap& image, int shift, Bitmap& out);
void ReduceRows(const Bitmap& image, int shift, Bitmap& out, int rows_begin, int rows_end);
Bitmap Reduce(const Bitmap& image, int shift);

// Which source a frame at `scale` (screen pixels per image pixel) draws from: 0 for the image itself, or the
// shift k of the level to draw from, among the levels first_shift … last_shift that exist. The level is the
// smallest whose scale 2^-k is still at least 2 · scale, so that the resampler reduces it at least twice
// more and what the level's own filtering took away stays beyond what the frame keeps; when no level is
// that large, the image itself. Scales from 1/2 up always draw from the image.
int LevelShiftFor(double scale, int first_shift, int last_shift);

// The level a frame at `scale` may draw from while its own (LevelShiftFor) would take too long: the smallest
// of the levels first_shift … last_shift whose scale 2^-k is still at least `scale`, so that it is drawn
// reduced less than twice, or 1:1 — a quarter of the filtering work, never a level enlarged. 0 when no
// level is coarser than the frame's own.
int StandInShiftFor(double scale, int first_shift, int last_shift);

// The reduction (as the power of two k, 1 … 3) at which a large JPEG's first frame is decoded for a frame
// at `scale`, while the image itself is being decoded: the smallest of the decoder's reductions 1/2, 1/4
// and 1/8 that is still drawn reduced or 1:1 (2^-k ≥ scale), so that the first frame looks as sharp as the
// frame drawn later from the image; 1/2 for scales above that, a frame that the image soon replaces.
int FirstFrameShift(double scale);

class ReducedLevels {
 public:
  struct Level {
    int shift = 0;  // the level is the image reduced by 2^shift
    Bitmap bitmap;
  };

  // Builds the levels of `image` down to the first that fits inside fit_width × fit_height, on `threads`
  // threads (this one and threads − 1 more). Returns early with no levels when `cancel` becomes true, or when
  // memory runs out. Thread-safe for distinct results; the image is only read.
  static ReducedLevels Build(const Bitmap& image, int fit_width, int fit_height, int threads,
                             const std::atomic<bool>* cancel = nullptr);

  bool Empty() const { return levels_.empty(); }
  const std::vector<Level>& Levels() const { return levels_; }
  std::size_t ByteSize() const;

  // The level a frame at `scale` draws from (see LevelShiftFor), or null for the image itself.
  const Level* For(double scale) const;
  // The coarser level a frame at `scale` may draw from first (see StandInShiftFor), or null.
  const Level* StandIn(double scale) const;

 private:
  // The level of the shift that `rule` picks among these levels, or null for 0.
  const Level* Chosen(double scale, int (*rule)(double, int, int)) const;

  std::vector<Level> levels_;
};

}  // namespace petlehod
