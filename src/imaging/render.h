// Turning the pixels of a Bitmap into the 32-bit words the screen takes (0xFFRRGGBB), for the part of the
// image that is visible. Images with an alpha channel are blended over the view's background colour.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/bitmap.h"

namespace petlehod {

// Converts the w x h pixels of `src` whose top left pixel is (x, y) — the rectangle must lie inside the
// image — into `dst`, whose rows are `dst_stride` words apart. `background` is 0xRRGGBB.
void ConvertToRgb32(const Bitmap& src, int x, int y, int w, int h, std::uint32_t* dst,
                    std::ptrdiff_t dst_stride, std::uint32_t background);

}  // namespace petlehod
