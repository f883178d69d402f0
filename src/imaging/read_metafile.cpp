// Windows metafiles, drawn to a bitmap at their own size (at 96 pixels an inch): WMF through libwmf's
// drawing layer, EMF through libemf2svg (which turns the records into SVG) and librsvg (which draws the SVG
// into a cairo image). Neither needs a display. The drawing lands on white and becomes ie24RGB.
//
// Sizes: a WMF with the placeable header has its frame in its own units and their count per inch; a plain
// WMF is measured by libwmf from what it draws. An EMF gives its frame in hundredths of a millimetre. Either
// way the size is checked against the bitmap's limits before drawing, and files that name no size load
// nothing. A file that either library cannot parse (cut short, damaged records) loads nothing.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/byte_reader.h"
#include "imaging/reader_guard.h"
#include "imaging/readers.h"

// After our own headers: libwmf defines macros (U8, U16, ...) with the names of their functions.
#include <cairo.h>
#include <emf2svg.h>
#include <librsvg/rsvg.h>
#include <libwmf/api.h>
#include <libwmf/gd.h>

namespace petlehod {

namespace {

using imaging_bytes::ByteReader;

constexpr double kPixelsPerInch = 96;
constexpr double kHundredthsOfMmPerInch = 2540;
// A metafile is drawn in full, whatever its content, so its size is held well below the bitmap's limits.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// A fuzzer runs thousands of files a second: one drawn at the full size would hold it up for most of a
// minute. The drawing code is the same at any size.
constexpr double kMaxMetafileSide = 1024;
#else
constexpr double kMaxMetafileSide = 16384;
#endif

bool UsableSize(double width, double height) {
  return std::isfinite(width) && std::isfinite(height) && width >= 1 && height >= 1 &&
         width <= kMaxMetafileSide && height <= kMaxMetafileSide;
}

// ---------------------------------------------------------------------------------------------------------
// WMF

struct WmfApi {
  wmfAPI* api = nullptr;
  bool opened = false;
  ~WmfApi() {
    if (api == nullptr) return;
    if (opened) wmf_mem_close(api);
    wmf_api_destroy(api);
  }
};

constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr std::size_t kPlaceableHeaderSize = 22;
constexpr std::size_t kStandardHeaderSize = 18;

// A file shorter than the size its header gives (in 16-bit words) has been cut short; some writers count
// the placeable header in that size, others do not, so it may reach to the end of the file either way. The
// largest record, which the header also gives and libwmf makes room for before reading any, must fit in the
// file too.
bool WmfIsWhole(ByteSpan data) {
  ByteReader reader(data);
  if (reader.U32Le() == kPlaceableKey) {
    reader.Seek(kPlaceableHeaderSize);
  } else {
    reader.Seek(0);
  }
  const std::size_t start = reader.position();
  reader.Skip(6);  // type, header size, version
  const std::uint32_t words = reader.U32Le();
  reader.Skip(2);  // number of objects
  const std::uint32_t largest_record_words = reader.U32Le();
  if (!reader.ok() || data.size() - start < kStandardHeaderSize) return false;
  const std::uint64_t room = data.size() - start;
  return std::uint64_t{words} * 2 <= data.size() && std::uint64_t{largest_record_words} * 2 <= room;
}

int AppendToVector(void* context, char* buffer, int length) {
  auto* bytes = static_cast<std::vector<std::uint8_t>*>(context);
  if (length > 0) bytes->insert(bytes->end(), buffer, buffer + length);
  return length;
}

bool DecodeWmf(ByteSpan data, Bitmap& out) {
  if (!WmfIsWhole(data)) return false;
  WmfApi wmf;
  wmfAPI_Options options{};
  options.function = wmf_gd_function;
  const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
  if (wmf_api_create(&wmf.api, flags, &options) != wmf_E_None) return false;
  // libwmf reads the buffer and never writes it.
  if (wmf_mem_open(wmf.api, const_cast<std::uint8_t*>(data.data()), static_cast<long>(data.size())) !=
      wmf_E_None) {
    return false;
  }
  wmf.opened = true;
  // Drawn as libwmf's own converters draw: the drawing's box in libwmf's device space (where the records'
  // window lands, which need not be where the placeable header's frame is, nor in its units) is the area
  // drawn, and the picture's size comes from the header's frame and units an inch (from that box where
  // there is no placeable header).
  wmfD_Rect bounds{};
  if (wmf_scan(wmf.api, 0, &bounds) != wmf_E_None) return false;
  unsigned int width = 0, height = 0;
  const wmf_error_t sized = wmf_display_size(wmf.api, &width, &height, kPixelsPerInch, kPixelsPerInch);
  if (sized != wmf_E_None || !UsableSize(width, height)) return false;

  // libwmf's drawing layer writes a PNG through the sink and frees its image itself (an image handed out
  // instead would stay allocated: libwmf offers no way to free it).
  std::vector<std::uint8_t> png;
  wmf_gd_t* device = WMF_GD_GetData(wmf.api);
  device->type = wmf_gd_png;
  device->bbox = bounds;
  device->width = width;
  device->height = height;
  device->sink.context = &png;
  device->sink.function = &AppendToVector;
  device->flags |= WMF_GD_OUTPUT_MEMORY | WMF_GD_OWN_BUFFER;  // memory output through our own sink
  if (wmf_play(wmf.api, 0, &bounds) != wmf_E_None) return false;
  // wmf_play has written the PNG when it returns; the sink is done with before the API goes.
  if (!ReadPng(ByteSpan(png.data(), png.size()), out)) return false;
  if (out.Width() != static_cast<int>(width) || out.Height() != static_cast<int>(height) ||
      out.Format() != PixelFormat::ie24RGB) {
    return false;
  }
  if (out.HasAlpha()) {
    // What the drawing leaves transparent shows the white beneath.
    for (int y = 0; y < out.Height(); ++y) {
      std::uint8_t* row = out.Row(y);
      const std::uint8_t* alpha = out.AlphaRow(y);
      for (int x = 0; x < out.Width(); ++x) {
        for (int c = 0; c < 3; ++c) {
          row[3 * x + c] =
              static_cast<std::uint8_t>((row[3 * x + c] * alpha[x] + 255 * (255 - alpha[x]) + 127) / 255);
        }
      }
    }
    out.RemoveAlpha();
  }
  return true;
}

// ---------------------------------------------------------------------------------------------------------
// EMF

constexpr std::uint32_t kEmrHeader = 1;
constexpr std::uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr std::size_t kEmfHeaderMinimum = 88;

// The picture frame of the header record, in pixels.
bool EmfSize(ByteSpan data, double& width, double& height) {
  ByteReader reader(data);
  const std::uint32_t type = reader.U32Le();
  const std::uint32_t size = reader.U32Le();
  reader.Skip(16);  // bounds in device units
  const auto left = static_cast<std::int32_t>(reader.U32Le());
  const auto top = static_cast<std::int32_t>(reader.U32Le());
  const auto right = static_cast<std::int32_t>(reader.U32Le());
  const auto bottom = static_cast<std::int32_t>(reader.U32Le());
  const std::uint32_t signature = reader.U32Le();
  reader.Skip(4);  // version
  const std::uint32_t total_bytes = reader.U32Le();
  // A file shorter than the size its header gives has been cut short.
  if (!reader.ok() || type != kEmrHeader || size < kEmfHeaderMinimum || size > data.size() ||
      signature != kEmfSignature || total_bytes > data.size()) {
    return false;
  }
  // The frame's corners are inclusive.
  width = std::round((static_cast<double>(right) - left + 1) * kPixelsPerInch / kHundredthsOfMmPerInch);
  height = std::round((static_cast<double>(bottom) - top + 1) * kPixelsPerInch / kHundredthsOfMmPerInch);
  return UsableSize(width, height);
}

struct SurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoDeleter {
  void operator()(cairo_t* cairo) const { cairo_destroy(cairo); }
};
struct GObjectDeleter {
  void operator()(void* object) const { g_object_unref(object); }
};

bool DecodeEmf(ByteSpan data, Bitmap& out) {
  double width = 0, height = 0;
  if (!EmfSize(data, width, height)) return false;

  generatorOptions options{};
  options.nameSpace = nullptr;
  options.svgDelimiter = true;
  options.imgWidth = width;
  options.imgHeight = height;
  char* svg = nullptr;
  std::size_t svg_length = 0;
  // libemf2svg reads the buffer and never writes it.
  const int converted = emf2svg(reinterpret_cast<char*>(const_cast<std::uint8_t*>(data.data())), data.size(),
                                &svg, &svg_length, &options);
  const std::unique_ptr<char, decltype(&std::free)> svg_owner(svg, &std::free);
  if (converted == 0 || svg == nullptr || svg_length == 0) return false;

  GError* error = nullptr;
  std::unique_ptr<RsvgHandle, GObjectDeleter> handle(
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg), svg_length, &error));
  if (error != nullptr) g_error_free(error);
  if (!handle) return false;

  const int w = static_cast<int>(width), h = static_cast<int>(height);
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return false;
  std::unique_ptr<cairo_t, CairoDeleter> cairo(cairo_create(surface.get()));
  cairo_set_source_rgb(cairo.get(), 1, 1, 1);
  cairo_paint(cairo.get());
  const RsvgRectangle viewport{0, 0, width, height};
  const gboolean drawn = rsvg_handle_render_document(handle.get(), cairo.get(), &viewport, &error);
  if (error != nullptr) g_error_free(error);
  if (!drawn) return false;
  cairo_surface_flush(surface.get());

  if (!out.Allocate(w, h, PixelFormat::ie24RGB)) return false;
  const unsigned char* pixels = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < h; ++y) {
    std::uint32_t const* source =
        reinterpret_cast<const std::uint32_t*>(pixels + static_cast<std::size_t>(stride) * y);
    std::uint8_t* row = out.Row(y);
    for (int x = 0; x < w; ++x) {
      row[3 * x] = static_cast<std::uint8_t>(source[x]);
      row[3 * x + 1] = static_cast<std::uint8_t>(source[x] >> 8);
      row[3 * x + 2] = static_cast<std::uint8_t>(source[x] >> 16);
    }
  }
  return true;
}

}  // namespace

bool ReadWmf(ByteSpan data, Bitmap& out) {
  return imaging_bytes::GuardedRead(out, [&] { return DecodeWmf(data, out); });
}

bool ReadEmf(ByteSpan data, Bitmap& out) {
  return imaging_bytes::GuardedRead(out, [&] { return DecodeEmf(data, out); });
}

}  // namespace petlehod
