// What a JPEG does to a generated image: encoded as a baseline JPEG (YCbCr 4:2:0, as scanners and cameras
// write) at a quality and decoded back in place.
#pragma once

#include <cstdint>

namespace petlehod {

// `pixels` holds width × height pixels of 3 bytes, rows packed, in blue-green-red order when `bgr`, else
// red-green-blue. Throws std::runtime_error when libjpeg fails.
void JpegRoundTrip(std::uint8_t* pixels, int width, int height, bool bgr, int quality);

}  // namespace petlehod
