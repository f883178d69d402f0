// Camera raw files (CRW, CR2, NEF, RAW, PEF, RAF, X3F, BAY, ORF, SRF, MRW, DCR, SR2) through LibRaw, read
// from memory: the sensor data developed the way dcraw does by default (the camera's white balance where the
// file has it, sRGB, 8 bits), as ie24RGB, or ie8g for monochrome sensors.
//
// LibRaw recognises the camera by the file's content, not by its name. The size it reports is checked
// against the bitmap's limits before the sensor data is unpacked, and LibRaw's own memory ceiling is
// lowered to what a real sensor needs.
#include <libraw/libraw.h>

#include <cstring>
#include <memory>

#include "imaging/reader_guard.h"
#include "imaging/readers.h"

namespace petlehod {

namespace {

// The largest raw buffer LibRaw may allocate, in megabytes: four 16-bit channels of a 200-megapixel sensor.
constexpr unsigned kMaxRawMemoryMb = 1600;

struct ImageDeleter {
  void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};

void IgnoreDataError(void*, const char*, int) {}

bool Decode(ByteSpan data, Bitmap& out) {
  if (data.empty()) return false;
  auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
  raw->set_dataerror_handler(&IgnoreDataError, nullptr);  // LibRaw would print to the console otherwise
  raw->imgdata.params.output_bps = 8;
  raw->imgdata.params.use_camera_wb = 1;
  raw->imgdata.params.max_raw_memory_mb = kMaxRawMemoryMb;
  // LibRaw reads the buffer and never writes it.
  if (raw->open_buffer(const_cast<std::uint8_t*>(data.data()), data.size()) != LIBRAW_SUCCESS) return false;
  const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
  if (!Bitmap::SizeAllowed(sizes.width, sizes.height, PixelFormat::ie24RGB) ||
      !Bitmap::SizeAllowed(sizes.raw_width, sizes.raw_height, PixelFormat::ie24RGB)) {
    return false;
  }
  if (raw->unpack() != LIBRAW_SUCCESS || raw->dcraw_process() != LIBRAW_SUCCESS) return false;
  int error = LIBRAW_SUCCESS;
  const std::unique_ptr<libraw_processed_image_t, ImageDeleter> image(raw->dcraw_make_mem_image(&error));
  if (!image || error != LIBRAW_SUCCESS || image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8 ||
      (image->colors != 1 && image->colors != 3)) {
    return false;
  }
  const int width = image->width;
  const int height = image->height;
  if (std::uint64_t(width) * height * image->colors > image->data_size) return false;
  const bool gray = image->colors == 1;
  if (!out.Allocate(width, height, gray ? PixelFormat::ie8g : PixelFormat::ie24RGB)) return false;
  const std::uint8_t* source = image->data;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = out.Row(y);
    if (gray) {
      std::memcpy(row, source, static_cast<std::size_t>(width));
      source += width;
      continue;
    }
    for (int x = 0; x < width; ++x, source += 3) {
      row[3 * x] = source[2];
      row[3 * x + 1] = source[1];
      row[3 * x + 2] = source[0];
    }
  }
  return true;
}

}  // namespace

bool ReadCameraRaw(ByteSpan data, Bitmap& out) {
  return imaging_bytes::GuardedRead(out, [&] { return Decode(data, out); });
}

}  // namespace petlehod
