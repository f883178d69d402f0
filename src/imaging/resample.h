// Lanczos-3 resampling of a Bitmap for drawing it at any zoom but 100 %.
//
// The zoomed image is the source scaled by `scale` (screen pixels per image pixel) on both axes; its pixel
// (j, i) is centred on the source point ((j + 0.5) / scale − 0.5, (i + 0.5) / scale − 0.5). Each output
// pixel is a weighted sum of the source pixels around that point, with the separable kernel
// L(x) = sinc(x) · sinc(x / 3) for |x| < 3: over 3 source pixels to each side when enlarging, and widened
// to 3 / scale source pixels (the kernel stretched with it) when reducing, so that every source pixel
// counts. Taps outside the image are left out and the weights of each output pixel are normalised to 1.
//
// A pixel depends only on its own coordinates and the scale, never on the rectangle asked for: rectangles
// rendered separately join without a seam.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/bitmap.h"

namespace petlehod {

// The instruction sets the resampler is built for. It uses the best the processor has unless asked for a
// lesser one (tests do, to check every variant on one machine); a better one than the processor has is
// not used. Within one set, results do not depend on the rectangle rendered; between sets they may
// differ by a level now and then (the faster sets fuse multiply-adds and weigh rows in 14-bit steps).
enum class ResampleIsa { kBaseline = 0, kAvx2 = 1, kAvx512 = 2 };
ResampleIsa BestResampleIsa();

// Renders the w × h pixels of the zoomed image whose top left pixel is (x, y), in zoomed-image
// coordinates, as 0xFFRRGGBB words into `dst` (rows `dst_stride` words apart). Images with an alpha
// channel are blended over `background` (0xRRGGBB) before filtering, exactly as ConvertToRgb32 shows
// them at 100 %. Pixels just beyond the zoomed image continue it; further out they repeat the nearest
// edge pixel. Thread-safe for distinct `dst`.
void ResampleLanczos3(const Bitmap& src, double scale, int x, int y, int w, int h, std::uint32_t* dst,
                      std::ptrdiff_t dst_stride, std::uint32_t background,
                      ResampleIsa isa = BestResampleIsa());

// The same with the tent kernel max(0, 1 − |x|) (widened alike when reducing): two to four taps on each axis
// where Lanczos-3 takes seven to twelve, for a quick frame from an image already filtered close to the
// size shown (reduced less than twice), softer than Lanczos-3 and free of its ringing.
void ResampleTent(const Bitmap& src, double scale, int x, int y, int w, int h, std::uint32_t* dst,
                  std::ptrdiff_t dst_stride, std::uint32_t background);

}  // namespace petlehod
