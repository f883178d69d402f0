/*
 * Simulates JPEG loss on a packed 3-byte image: libjpeg encodes it into a memory buffer at the
 * given quality, then decodes the result back over the same pixels in the same byte order.
 */
#include "support/jpeg_round_trip.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <stdexcept>

namespace petlehod {

namespace {

// Replaces libjpeg's error_exit, which by default ends the process, so that a failure reaches the
// caller as an exception.
[[noreturn]] void JpegFailed(j_common_ptr) {
  throw std::runtime_error("libjpeg failed on a generated image");
}

}  // namespace

void JpegRoundTrip(std::uint8_t* pixels, int width, int height, bool bgr, int quality) {
  const J_COLOR_SPACE space = bgr ? JCS_EXT_BGR : JCS_RGB;
  const auto row = [&](JDIMENSION y) { return pixels + static_cast<std::size_t>(y) * width * 3; };
  jpeg_error_mgr errors{};
  unsigned char* buffer = nullptr;
  // jpeg_mem_dest allocates and grows this buffer; std::free releases it at the end.
  unsigned long size = 0;
  {
    jpeg_compress_struct info{};
    info.err = jpeg_std_error(&errors);
    errors.error_exit = JpegFailed;
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = space;
    jpeg_set_defaults(&info);
    // TRUE limits the quantisation tables to baseline values.
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
      JSAMPROW r = row(info.next_scanline);
      jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
  }
  {
    jpeg_decompress_struct info{};
    info.err = jpeg_std_error(&errors);
    errors.error_exit = JpegFailed;
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, buffer, size);
    jpeg_read_header(&info, TRUE);
    // Decoding into the encoder's colour space returns the bytes in the caller's order.
    info.out_color_space = space;
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
      JSAMPROW r = row(info.output_scanline);
      jpeg_read_scanlines(&info, &r, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
  }
  std::free(buffer);
}

}  // namespace petlehod
