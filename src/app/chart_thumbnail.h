// A chart's small picture for the list of charts followed.
#pragma once

#include <string>

#include "imaging/bitmap.h"

namespace petlehod {

// The image reduced to fit kThumbnailSide pixels on its longer side (each pixel the mean of a few samples
// of its area), as PNG bytes; empty for an image without extent.
inline constexpr int kThumbnailSide = 96;
std::string ThumbnailPng(const Bitmap& image);

}  // namespace petlehod
