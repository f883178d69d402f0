// JPEG through libjpeg-turbo, decoded from memory straight into the bitmap's rows.
//
// Colour images come out as 24-bit BGR (the decoder writes that order itself), gray images as 8-bit gray,
// and CMYK or YCCK images (as Photoshop writes them) are converted to BGR here.
//
// Damaged and truncated files: libjpeg reports errors through a callback that must not return, so the
// decoding function sets a jump point and every error lands back there as `return false`. Warnings about
// recoverable damage (stray bytes, a bad marker in the middle) let decoding go on, as any viewer does. So
// does the premature end of data: a file missing only its end marker (a common way for downloads and scans
// to end) is whole and loads as it is, and a file cut inside its image data loads the rows decoded from what
// is there, the rest filled as libjpeg fills missing data (gray, or for a progressive file what the scans
// before the cut gave). A file cut before its image data starts (inside its headers) loads nothing.
// jpeglib.h uses size_t and FILE without declaring them.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <exception>
#include <functional>
#include <cstring>
#include <memory>
#include <new>

#include "imaging/reader_guard.h"
#include "imaging/readers.h"

namespace petlehod {

namespace {

// Rows handed to the decoder per call: enough for a whole 4:2:0 MCU row (16 rows), so that the decoder
// can write its output in one go instead of going through its own buffer row by row.
constexpr int kRowsPerCall = 16;

struct ErrorManager {
  jpeg_error_mgr base;  // first member: libjpeg passes a pointer to it, which is cast back to this struct
  std::jmp_buf jump;
};

[[noreturn]] void OnError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// Warnings (level -1) and traces go nowhere: decoding goes on.
void OnMessage(j_common_ptr, int) {}

void SilentOutput(j_common_ptr) {}

// A progressive file may hold any number of scans, each a pass over the whole image; real files have a
// dozen or so. A damaged or hostile file with thousands would keep the program busy for minutes.
constexpr int kMaxScans = 500;

void CheckScans(j_common_ptr info) {
  if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxScans) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
  }
}

// Everything that must outlive a jump back to the jump point lives here, in the caller's frame.
struct Decoder {
  jpeg_decompress_struct info{};
  ErrorManager errors{};
  jpeg_progress_mgr progress{};
  std::unique_ptr<std::uint8_t[]> cmyk_rows;  // decoder output of CMYK images before conversion
  bool created = false;

  ~Decoder() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

// CMYK to BGR, naive (no colour profile). Photoshop, the usual source of such files, marks them with an
// Adobe segment and stores every channel inverted (0 = full ink); files without the segment store ink
// amounts as they are.
void CmykToBgr(const std::uint8_t* cmyk, std::uint8_t* bgr, int width, bool inverted) {
  for (int x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
    int c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    // Here every value is 255 minus the ink amount: the light the channel lets through.
    bgr[0] = static_cast<std::uint8_t>((y * k + 127) / 255);
    bgr[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    bgr[2] = static_cast<std::uint8_t>((c * k + 127) / 255);
  }
}

// Picks the smallest scale M/8 at which the image is at least min_width wide or min_height high.
void ChooseScale(jpeg_decompress_struct& info, int min_width, int min_height) {
  info.scale_denom = 8;
  for (unsigned int scale = 1; scale <= 8; ++scale) {
    info.scale_num = scale;
    jpeg_calc_output_dimensions(&info);
    if (static_cast<long long>(info.output_width) >= min_width ||
        static_cast<long long>(info.output_height) >= min_height) {
      return;
    }
  }
}

// What one decoding is asked for: the scale, and where the pixels go.
struct Request {
  enum class Scale { kFull, kAtLeast, kShift };
  Scale scale = Scale::kFull;
  int min_width = 0;   // kAtLeast: the smallest M/8 giving at least this width or the height below
  int min_height = 0;
  int shift = 0;       // kShift: 1/2^shift
  // Decode into `out` as it stands (allocated at the output's size and format) instead of allocating it.
  bool into = false;
  const std::atomic<bool>* cancel = nullptr;  // stops the decoding between bands of rows
  const std::function<void(int rows)>* rows_done = nullptr;  // told after each band of rows
  bool header_only = false;                   // the image's size and format, no pixels
  ImageSize* full = nullptr;
  PixelFormat* format = nullptr;
};

// The part that libjpeg may jump out of. No object with a destructor may live in this frame.
bool Decode(Decoder& decoder, ByteSpan data, Bitmap& out, const Request& request) {
  jpeg_decompress_struct& info = decoder.info;
  if (setjmp(decoder.errors.jump) != 0) return false;

  jpeg_create_decompress(&info);
  decoder.created = true;
  decoder.progress.progress_monitor = &CheckScans;
  info.progress = &decoder.progress;
  jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&info, TRUE);

  info.dct_method = JDCT_ISLOW;
  PixelFormat format = PixelFormat::ie24RGB;
  switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE:
      info.out_color_space = JCS_GRAYSCALE;
      format = PixelFormat::ie8g;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      info.out_color_space = JCS_CMYK;
      break;
    default:
      info.out_color_space = JCS_EXT_BGR;
      break;
  }
  if (request.full != nullptr) {
    *request.full = {static_cast<int>(info.image_width), static_cast<int>(info.image_height)};
  }
  if (request.format != nullptr) *request.format = format;
  switch (request.scale) {
    case Request::Scale::kAtLeast:
      ChooseScale(info, request.min_width, request.min_height);
      break;
    case Request::Scale::kShift:
      info.scale_num = 1;
      info.scale_denom = 1u << request.shift;
      jpeg_calc_output_dimensions(&info);
      break;
    case Request::Scale::kFull:
      jpeg_calc_output_dimensions(&info);
      break;
  }

  const auto width = static_cast<long long>(info.output_width);
  const auto height = static_cast<long long>(info.output_height);
  if (width > Bitmap::kMaxDimension || height > Bitmap::kMaxDimension) return false;
  // The image at full size, whatever the scale: a progressive file's coefficients are held for all of it.
  // libjpeg fills data missing before the end marker with gray, so a header naming a huge image over a
  // few bytes of data would be decoded in full, into all of that memory.
  const std::uint64_t full_bytes =
      std::uint64_t{info.image_width} * info.image_height * static_cast<std::uint64_t>(info.num_components);
  if (!imaging_bytes::DecodeAllowed(data.size(), full_bytes)) return false;
  if (request.header_only) return true;
  if (request.into) {
    if (out.Width() != width || out.Height() != height || out.Format() != format) return false;
  } else if (!out.Allocate(static_cast<int>(width), static_cast<int>(height), format)) {
    return false;
  }

  const bool cmyk = info.out_color_space == JCS_CMYK;
  if (cmyk) {
    decoder.cmyk_rows.reset(new (std::nothrow)
                                std::uint8_t[static_cast<std::size_t>(width) * 4 * kRowsPerCall]);
    if (!decoder.cmyk_rows) return false;
  }

  // At 1/8 a pixel is its block's DC coefficient alone. A progressive file sends every component's DC in its
  // first scans, a small part of the file: those are read, and the rest of the file is left alone.
  const bool dc_scans_only = request.scale == Request::Scale::kShift && request.shift == 3 &&
                             jpeg_has_multiple_scans(&info) && info.progressive_mode;
  if (dc_scans_only) {
    info.buffered_image = TRUE;
    info.do_block_smoothing = FALSE;  // it guesses AC coefficients, which a 1/8 pixel does not use
  }
  jpeg_start_decompress(&info);
  if (dc_scans_only) {
    const auto all_dc = [&] {
      for (int c = 0; c < info.num_components; ++c) {
        if (info.coef_bits[c][0] < 0) return false;
      }
      return true;
    };
    for (;;) {
      const int status = jpeg_consume_input(&info);
      if (status == JPEG_REACHED_EOI || status == JPEG_SUSPENDED) break;
      if (status == JPEG_SCAN_COMPLETED && all_dc()) break;
    }
    jpeg_start_output(&info, info.input_scan_number);
  }
  const int components = format == PixelFormat::ie8g ? 1 : cmyk ? 4 : 3;
  if (static_cast<long long>(info.output_width) != width ||
      static_cast<long long>(info.output_height) != height || info.output_components != components) {
    return false;
  }

  JSAMPROW rows[kRowsPerCall];
  while (info.output_scanline < info.output_height) {
    if (request.cancel != nullptr && request.cancel->load(std::memory_order_relaxed)) return false;
    const int first = static_cast<int>(info.output_scanline);
    const int count = std::min<int>(kRowsPerCall, static_cast<int>(info.output_height) - first);
    for (int i = 0; i < count; ++i) {
      rows[i] = cmyk ? decoder.cmyk_rows.get() + static_cast<std::size_t>(width) * 4 * i : out.Row(first + i);
    }
    const int got = static_cast<int>(jpeg_read_scanlines(&info, rows, static_cast<JDIMENSION>(count)));
    if (got <= 0) return false;
    if (cmyk) {
      for (int i = 0; i < got; ++i) {
        CmykToBgr(rows[i], out.Row(first + i), static_cast<int>(width), info.saw_Adobe_marker != 0);
      }
    }
    if (request.rows_done != nullptr) (*request.rows_done)(first + got);
  }
  // A file read only as far as its DC scans is left there (the decoder is destroyed by the caller).
  if (!dc_scans_only) jpeg_finish_decompress(&info);
  return true;
}

// Sets up the decoder's error handling around Decode.
bool DecodeGuarded(ByteSpan data, Bitmap& out, const Request& request) {
  if (data.empty()) return false;
  Decoder decoder;
  decoder.info.err = jpeg_std_error(&decoder.errors.base);
  decoder.errors.base.error_exit = &OnError;
  decoder.errors.base.emit_message = &OnMessage;
  decoder.errors.base.output_message = &SilentOutput;
  return Decode(decoder, data, out, request);
}

bool ReadJpegImpl(ByteSpan data, Bitmap& out, const Request& request) {
  return imaging_bytes::GuardedRead(out, [&] { return DecodeGuarded(data, out, request); });
}

}  // namespace

bool ReadJpeg(ByteSpan data, Bitmap& out) {
  return ReadJpegImpl(data, out, {});
}

bool ReadJpegReduced(ByteSpan data, Bitmap& out, int min_width, int min_height, ImageSize* full) {
  Request request;
  request.scale = Request::Scale::kAtLeast;
  request.min_width = min_width;
  request.min_height = min_height;
  request.full = full;
  return ReadJpegImpl(data, out, request);
}

bool ReadJpegHeader(ByteSpan data, ImageSize& size, PixelFormat& format) {
  Request request;
  request.header_only = true;
  request.full = &size;
  request.format = &format;
  Bitmap unused;
  try {
    return DecodeGuarded(data, unused, request);
  } catch (const std::exception&) {
    return false;
  }
}

bool ReadJpegScaled(ByteSpan data, int shift, Bitmap& out) {
  if (shift < 0 || shift > 3) {
    out.Clear();
    return false;
  }
  Request request;
  request.scale = Request::Scale::kShift;
  request.shift = shift;
  return ReadJpegImpl(data, out, request);
}

bool ReadJpegInto(ByteSpan data, Bitmap& out, const std::atomic<bool>* cancel,
                  const std::function<void(int rows)>& rows_done) {
  // Not GuardedRead: the bitmap belongs to the caller, who may be showing its size meanwhile, and keeps
  // its allocation whatever happens here.
  if (out.IsEmpty()) return false;
  Request request;
  request.into = true;
  request.cancel = cancel;
  if (rows_done) request.rows_done = &rows_done;
  bool ok = false;
  try {
    ok = DecodeGuarded(data, out, request);
  } catch (const std::exception&) {
    ok = false;
  }
  if (ok) out.ZeroRowPadding();
  return ok;
}

}  // namespace petlehod
