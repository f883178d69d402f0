// JPEG 2000 through OpenJPEG: JP2 files and bare code streams, decoded from memory with all cores.
//
// OpenJPEG hands back one plane of 32-bit integers per component, of any precision, possibly signed and
// possibly subsampled. They become the bitmap's formats: one component is gray, two are gray and alpha,
// three are colour, four are colour and alpha (or CMYK, five then CMYK and alpha). Samples are scaled to 8
// bits. A subsampled plane is stretched by repeating its samples.
//
// Colour becomes sRGB: YCbCr (sYCC and e-sYCC, or three components with subsampled chroma in a file that
// names no colour space) through the usual full-range matrix; CIE Lab, CMYK and samples described by an
// embedded ICC profile through lcms2. CMYK without a profile is taken as plain ink amounts.
//
// The decoder runs in strict mode: a file cut short fails instead of showing what was decoded, as the other
// readers do. The conversion into the bitmap runs after a decode that takes seconds on a large chart, so
// it is split across the cores too.
#include <lcms2.h>
#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "imaging/reader_guard.h"
#include "imaging/readers.h"

namespace petlehod {

namespace {

constexpr std::uint8_t kJp2Signature[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50,
                                          0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
constexpr std::uint8_t kCodeStreamStart[] = {0xFF, 0x4F, 0xFF, 0x51};  // SOC, then SIZ

bool StartsWith(ByteSpan data, std::span<const std::uint8_t> prefix) {
  return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

// The bytes of the file as an OpenJPEG stream.
struct MemoryStream {
  ByteSpan data;
  std::size_t position = 0;
};

OPJ_SIZE_T StreamRead(void* buffer, OPJ_SIZE_T size, void* user) {
  auto* stream = static_cast<MemoryStream*>(user);
  const std::size_t left = stream->data.size() - stream->position;
  if (left == 0) return static_cast<OPJ_SIZE_T>(-1);  // end of stream
  const std::size_t count = std::min<std::size_t>(size, left);
  std::memcpy(buffer, stream->data.data() + stream->position, count);
  stream->position += count;
  return count;
}

OPJ_OFF_T StreamSkip(OPJ_OFF_T count, void* user) {
  auto* stream = static_cast<MemoryStream*>(user);
  const auto position = static_cast<OPJ_OFF_T>(stream->position);
  const auto size = static_cast<OPJ_OFF_T>(stream->data.size());
  const OPJ_OFF_T target = std::clamp<OPJ_OFF_T>(count > size ? size : position + count, 0, size);
  if (count != 0 && target == position) return -1;
  stream->position = static_cast<std::size_t>(target);
  return target - position;
}

OPJ_BOOL StreamSeek(OPJ_OFF_T offset, void* user) {
  auto* stream = static_cast<MemoryStream*>(user);
  if (offset < 0 || static_cast<std::uint64_t>(offset) > stream->data.size()) return OPJ_FALSE;
  stream->position = static_cast<std::size_t>(offset);
  return OPJ_TRUE;
}

void IgnoreMessage(const char*, void*) {}
void RecordError(const char*, void* failed) {
  *static_cast<bool*>(failed) = true;
}

struct CodecDeleter {
  void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct StreamDeleter {
  void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct ImageDeleter {
  void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};

std::uint32_t CeilDiv(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(a) + b - 1) / b);
}

// One component as the conversion reads it: where each output pixel's sample is, and how it becomes 8 bits.
struct Plane {
  const OPJ_INT32* data = nullptr;
  std::size_t width = 0;  // samples per row of the plane
  // Identity: 8-bit unsigned, full resolution; samples are only clamped.
  bool identity = false;
  // Otherwise: sample + offset, clamped to 0..max_index, shifted right by `shift`, looked up in `scale`.
  OPJ_INT32 offset = 0;
  OPJ_INT32 max_index = 0;
  int shift = 0;
  std::vector<std::uint8_t> scale;
  std::vector<std::uint32_t> column;  // plane column of each output column (subsampled planes only)
  std::vector<std::uint32_t> row;     // plane row of each output row

  std::uint8_t Sample(const OPJ_INT32* plane_row, int x) const {
    OPJ_INT32 value = plane_row[column.empty() ? static_cast<std::size_t>(x) : column[x]];
    if (identity) return static_cast<std::uint8_t>(std::clamp<OPJ_INT32>(value, 0, 255));
    // In 64 bits: a damaged file may carry any 32-bit value, and adding the offset must not overflow.
    const auto index = std::clamp<std::int64_t>(std::int64_t{value} + offset, 0, max_index);
    return scale[static_cast<std::size_t>(index >> shift)];
  }
  const OPJ_INT32* Row(int y) const { return data + width * row[y]; }
};

// The sample of a subsampled component (one every `step` points of the grid, the first at grid point
// first * step) that covers grid point `point`: the one at or before it, or the first one for the points
// before that.
std::uint32_t SampleAt(std::uint32_t point, std::uint32_t step, std::uint32_t first, std::uint32_t count) {
  const std::uint32_t sample = point / step;
  return sample < first ? 0 : std::min(sample - first, count - 1);
}

// Builds the plane reader of a component, or returns false when its data is missing or not of the size the
// image's grid gives it.
bool MakePlane(const opj_image_t& image, const opj_image_comp_t& comp, int width, int height, Plane& plane) {
  if (comp.data == nullptr || comp.dx == 0 || comp.dy == 0 || comp.prec == 0 || comp.prec > 31) return false;
  if (comp.factor != 0) return false;
  const std::uint32_t first_column = CeilDiv(image.x0, comp.dx);
  const std::uint32_t first_row = CeilDiv(image.y0, comp.dy);
  if (comp.x0 != first_column || comp.y0 != first_row) return false;
  if (comp.w != CeilDiv(image.x1, comp.dx) - first_column ||
      comp.h != CeilDiv(image.y1, comp.dy) - first_row) {
    return false;
  }
  if (comp.w == 0 || comp.h == 0) return false;

  plane.data = comp.data;
  plane.width = comp.w;
  plane.row.resize(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    plane.row[y] = SampleAt(image.y0 + static_cast<std::uint32_t>(y), comp.dy, first_row, comp.h);
  }
  if (comp.dx != 1) {
    plane.column.resize(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) {
      plane.column[x] = SampleAt(image.x0 + static_cast<std::uint32_t>(x), comp.dx, first_column, comp.w);
    }
  } else if (comp.w != static_cast<std::uint32_t>(width)) {
    return false;
  }

  const int precision = static_cast<int>(comp.prec);
  plane.identity = precision == 8 && comp.sgnd == 0;
  if (plane.identity) return true;
  // Signed samples are centred on zero; shifting them by half the range makes them unsigned.
  plane.offset = comp.sgnd != 0 ? OPJ_INT32{1} << (precision - 1) : 0;
  plane.max_index = static_cast<OPJ_INT32>((std::uint32_t{1} << precision) - 1);
  // Above 16 bits the lowest bits are dropped first, so that the table stays at 64 K entries.
  plane.shift = std::max(0, precision - 16);
  const std::uint32_t top = static_cast<std::uint32_t>(plane.max_index) >> plane.shift;
  plane.scale.resize(top + 1);
  for (std::uint32_t i = 0; i <= top; ++i) {
    plane.scale[i] = static_cast<std::uint8_t>((static_cast<std::uint64_t>(i) * 255 + top / 2) / top);
  }
  return true;
}

enum class Colour { kGray, kRgb, kSycc, kCmyk, kLab };

struct TransformDeleter {
  void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
struct ProfileDeleter {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Transform = std::unique_ptr<void, TransformDeleter>;
using Profile = std::unique_ptr<void, ProfileDeleter>;

// A CIE Lab component: a sample s of 0..255 stands for min + s * span / 255.
struct LabRange {
  double min = 0;
  double span = 0;
};

struct Conversion {
  Colour colour = Colour::kRgb;
  std::vector<Plane> planes;  // colour planes, then the alpha plane if any
  bool has_alpha = false;
  bool fast = false;  // every plane 8-bit unsigned at full resolution
  // Into sRGB, when the samples are not sRGB already: from the 8-bit samples (gray, BGR or CMYK as the
  // colour says) or, for Lab, from Lab values in doubles. Made without lcms2's cache, so that the bands'
  // threads may share it.
  Transform transform;
  LabRange lab[3];
};

std::uint8_t Clamp8(int value) {
  return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

// sYCC (full-range YCbCr) to BGR, fixed point with 16 fraction bits.
void YccToBgr(int y, int cb, int cr, std::uint8_t* bgr) {
  cb -= 128;
  cr -= 128;
  constexpr int kHalf = 1 << 15;
  bgr[2] = Clamp8(y + ((91881 * cr + kHalf) >> 16));               // 1.402
  bgr[1] = Clamp8(y - ((22554 * cb + 46802 * cr - kHalf) >> 16));  // 0.344136, 0.714136
  bgr[0] = Clamp8(y + ((116130 * cb + kHalf) >> 16));              // 1.772
}

// Converts output rows [first, last) of the decoded planes into the bitmap.
void ConvertRows(const Conversion& conversion, Bitmap& out, int first, int last) {
  const int width = out.Width();
  const std::vector<Plane>& planes = conversion.planes;
  const std::size_t colour_planes = planes.size() - (conversion.has_alpha ? 1 : 0);
  const bool gray = conversion.colour == Colour::kGray;
  void* const transform = conversion.transform.get();
  // What the transform reads, where it does not work on the row in place: CMYK inks or Lab values.
  std::vector<std::uint8_t> inks(conversion.colour == Colour::kCmyk && transform != nullptr ? 4 * width : 0);
  std::vector<double> lab(conversion.colour == Colour::kLab ? 3 * width : 0);
  for (int y = first; y < last; ++y) {
    std::uint8_t* pixels = out.Row(y);
    if (conversion.fast && conversion.colour == Colour::kRgb) {
      const OPJ_INT32* r = planes[0].Row(y);
      const OPJ_INT32* g = planes[1].Row(y);
      const OPJ_INT32* b = planes[2].Row(y);
      for (int x = 0; x < width; ++x) {
        pixels[3 * x] = static_cast<std::uint8_t>(std::clamp<OPJ_INT32>(b[x], 0, 255));
        pixels[3 * x + 1] = static_cast<std::uint8_t>(std::clamp<OPJ_INT32>(g[x], 0, 255));
        pixels[3 * x + 2] = static_cast<std::uint8_t>(std::clamp<OPJ_INT32>(r[x], 0, 255));
      }
    } else if (conversion.fast && gray) {
      const OPJ_INT32* g = planes[0].Row(y);
      for (int x = 0; x < width; ++x) {
        pixels[x] = static_cast<std::uint8_t>(std::clamp<OPJ_INT32>(g[x], 0, 255));
      }
    } else {
      const OPJ_INT32* rows[4] = {};
      for (std::size_t c = 0; c < colour_planes; ++c) {
        rows[c] = planes[c].Row(y);
      }
      for (int x = 0; x < width; ++x) {
        switch (conversion.colour) {
          case Colour::kGray:
            pixels[x] = planes[0].Sample(rows[0], x);
            break;
          case Colour::kRgb: {
            std::uint8_t* bgr = pixels + 3 * x;
            bgr[2] = planes[0].Sample(rows[0], x);
            bgr[1] = planes[1].Sample(rows[1], x);
            bgr[0] = planes[2].Sample(rows[2], x);
            break;
          }
          case Colour::kSycc:
            YccToBgr(planes[0].Sample(rows[0], x), planes[1].Sample(rows[1], x), planes[2].Sample(rows[2], x),
                     pixels + 3 * x);
            break;
          case Colour::kCmyk: {
            const std::uint8_t ink[4] = {planes[0].Sample(rows[0], x), planes[1].Sample(rows[1], x),
                                         planes[2].Sample(rows[2], x), planes[3].Sample(rows[3], x)};
            if (transform != nullptr) {
              std::memcpy(inks.data() + 4 * x, ink, 4);
              break;
            }
            // Ink amounts, no colour profile: each channel lets through (1 - ink) * (1 - black).
            const int k = 255 - ink[3];
            std::uint8_t* bgr = pixels + 3 * x;
            bgr[2] = static_cast<std::uint8_t>(((255 - ink[0]) * k + 127) / 255);
            bgr[1] = static_cast<std::uint8_t>(((255 - ink[1]) * k + 127) / 255);
            bgr[0] = static_cast<std::uint8_t>(((255 - ink[2]) * k + 127) / 255);
            break;
          }
          case Colour::kLab:
            for (int c = 0; c < 3; ++c) {
              const LabRange& range = conversion.lab[c];
              lab[3 * x + c] = range.min + planes[c].Sample(rows[c], x) * range.span / 255;
            }
            break;
        }
      }
    }
    if (conversion.colour == Colour::kLab) {
      cmsDoTransform(transform, lab.data(), pixels, static_cast<cmsUInt32Number>(width));
    } else if (transform != nullptr) {
      cmsDoTransform(transform, conversion.colour == Colour::kCmyk ? inks.data() : pixels, pixels,
                     static_cast<cmsUInt32Number>(width));
    }
    // The bytes that pad the row to 32 bits are zeroed: nothing left over in memory travels on.
    const std::size_t used = static_cast<std::size_t>(width) * (gray ? 1 : 3);
    std::memset(pixels + used, 0, out.RowLength() - used);
    if (conversion.has_alpha) {
      const Plane& alpha_plane = planes.back();
      const OPJ_INT32* source = alpha_plane.Row(y);
      std::uint8_t* alpha = out.AlphaRow(y);
      for (int x = 0; x < width; ++x) {
        alpha[x] = alpha_plane.Sample(source, x);
      }
      std::memset(alpha + width, 0, out.AlphaRowLength() - static_cast<std::size_t>(width));
    }
  }
}

// Runs the conversion in row bands, one per core; small images in the calling thread.
void ConvertInBands(const Conversion& conversion, Bitmap& out) {
  constexpr long long kPixelsPerBand = 1 << 20;
  const int height = out.Height();
  const long long pixels = static_cast<long long>(out.Width()) * height;
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int bands =
      static_cast<int>(std::clamp<long long>(pixels / kPixelsPerBand, 1, std::min(cores, height)));
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(bands));  // no reallocation once threads run
  int first = 0;
  for (int band = 0; band < bands; ++band) {
    const int last = static_cast<int>(static_cast<long long>(height) * (band + 1) / bands);
    if (band + 1 < bands) {
      try {
        threads.emplace_back(ConvertRows, std::cref(conversion), std::ref(out), first, last);
        first = last;
        continue;
      } catch (const std::system_error&) {
        // No thread to be had: this band runs here, with the rest.
      }
    }
    ConvertRows(conversion, out, first, height);
    break;
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
}

// How a JP2 file's colour specification reaches the image: a CIE Lab file has a buffer of nine 32-bit
// numbers in place of an ICC profile (with no length): the colour space, whether the ranges are the
// defaults, then the ranges and offsets of L, a and b, and the illuminant.
constexpr OPJ_UINT32 kLabColourSpace = 14;
constexpr OPJ_UINT32 kLabDefaultRanges = 0x44454600;  // "DEF"

// The ranges of a Lab file's components: its own, or by default L 0..100, a about -85..85, b about -75..125.
void SetLabRanges(const opj_image_t& image, const OPJ_UINT32* specification, Conversion& conversion) {
  for (int c = 0; c < 3; ++c) {
    const double top = std::ldexp(1.0, static_cast<int>(image.comps[c].prec)) - 1;
    double range = specification[2 + 2 * c];
    double offset = specification[3 + 2 * c];
    if (specification[1] == kLabDefaultRanges) {
      const int precision = static_cast<int>(image.comps[c].prec);
      constexpr double kDefaultRanges[] = {100, 170, 200};
      range = kDefaultRanges[c];
      offset = c == 0   ? 0
               : c == 1 ? std::ldexp(1.0, precision - 1)
                        : std::ldexp(1.0, precision - 2) + std::ldexp(1.0, precision - 3);
    }
    conversion.lab[c] = {-range * offset / top, range};
  }
}

// The sRGB curve, for a gray target.
cmsToneCurve* SrgbCurve() {
  const cmsFloat64Number parameters[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  return cmsBuildParametricToneCurve(nullptr, 4, parameters);
}

// The transform from the file's ICC profile into sRGB, when the profile fits the colour the components
// have been read as (gray, RGB or CMYK); none otherwise, and the samples are shown as they are.
Transform IccTransform(const opj_image_t& image, Colour colour) {
  const Profile profile(cmsOpenProfileFromMem(image.icc_profile_buf, image.icc_profile_len));
  if (!profile) return nullptr;
  const cmsColorSpaceSignature space = cmsGetColorSpace(profile.get());
  cmsUInt32Number input = 0;
  cmsUInt32Number output = TYPE_BGR_8;
  Profile target;
  if (colour == Colour::kGray && space == cmsSigGrayData) {
    input = output = TYPE_GRAY_8;
    cmsToneCurve* curve = SrgbCurve();
    if (curve == nullptr) return nullptr;
    target.reset(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
  } else if ((colour == Colour::kRgb && space == cmsSigRgbData) ||
             (colour == Colour::kCmyk && space == cmsSigCmykData)) {
    input = colour == Colour::kRgb ? TYPE_BGR_8 : TYPE_CMYK_8;
    target.reset(cmsCreate_sRGBProfile());
  } else {
    return nullptr;
  }
  if (!target) return nullptr;
  return Transform(
      cmsCreateTransform(profile.get(), input, target.get(), output, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE));
}

// The transform from Lab (relative to D50, as colour profiles measure it) into sRGB.
Transform LabTransform() {
  const Profile lab(cmsCreateLab4Profile(nullptr));
  const Profile srgb(cmsCreate_sRGBProfile());
  if (!lab || !srgb) return nullptr;
  return Transform(cmsCreateTransform(lab.get(), TYPE_Lab_DBL, srgb.get(), TYPE_BGR_8, INTENT_PERCEPTUAL,
                                      cmsFLAGS_NOCACHE));
}

// Chooses the bitmap format and prepares the planes. False when the image cannot be shown.
bool PrepareConversion(const opj_image_t& image, int width, int height, Conversion& conversion) {
  const std::uint32_t count = image.numcomps;
  if (count == 0 || image.comps == nullptr) return false;
  const bool lab = image.color_space == OPJ_CLRSPC_UNKNOWN && image.icc_profile_buf != nullptr &&
                   image.icc_profile_len == 0 &&
                   reinterpret_cast<const OPJ_UINT32*>(image.icc_profile_buf)[0] == kLabColourSpace;
  const bool icc = image.icc_profile_buf != nullptr && image.icc_profile_len != 0;
  cmsColorSpaceSignature icc_space{};
  if (icc) {
    const Profile profile(cmsOpenProfileFromMem(image.icc_profile_buf, image.icc_profile_len));
    if (profile) icc_space = cmsGetColorSpace(profile.get());
  }
  std::vector<std::uint32_t> used;
  if (count <= 2) {
    conversion.colour = Colour::kGray;
    used = {0};
    conversion.has_alpha = count == 2;
  } else if (count >= 4 && (image.color_space == OPJ_CLRSPC_CMYK || icc_space == cmsSigCmykData)) {
    conversion.colour = Colour::kCmyk;
    used = {0, 1, 2, 3};
    // A fifth component is alpha when there are exactly five, or when the file marks it so.
    conversion.has_alpha = count == 5 || (count > 5 && image.comps[4].alpha != 0);
  } else {
    const opj_image_comp_t* comps = image.comps;
    // A file that names no colour space but carries its chroma at a lower resolution is YCbCr.
    const bool subsampled_chroma =
        comps[0].dx == 1 && comps[0].dy == 1 &&
        (comps[1].dx != 1 || comps[1].dy != 1 || comps[2].dx != 1 || comps[2].dy != 1);
    const bool unnamed =
        !lab && !icc &&
        (image.color_space == OPJ_CLRSPC_UNKNOWN || image.color_space == OPJ_CLRSPC_UNSPECIFIED);
    const bool ycc = image.color_space == OPJ_CLRSPC_SYCC || image.color_space == OPJ_CLRSPC_EYCC ||
                     (unnamed && subsampled_chroma);
    conversion.colour = lab ? Colour::kLab : ycc ? Colour::kSycc : Colour::kRgb;
    used = {0, 1, 2};
    // The fourth component is alpha when there are exactly four, or when the file marks it so.
    conversion.has_alpha = count == 4 || (count > 4 && image.comps[3].alpha != 0);
  }
  // The alpha component follows the colour components.
  if (conversion.has_alpha) used.push_back(static_cast<std::uint32_t>(used.size()));

  conversion.planes.resize(used.size());
  conversion.fast = true;
  for (std::size_t i = 0; i < used.size(); ++i) {
    if (!MakePlane(image, image.comps[used[i]], width, height, conversion.planes[i])) return false;
    conversion.fast = conversion.fast && conversion.planes[i].identity && conversion.planes[i].column.empty();
  }
  // The fast rows read plane rows by position; they need every plane at full resolution vertically too.
  for (const Plane& plane : conversion.planes) {
    for (int y = 0; y < height && conversion.fast; ++y) {
      conversion.fast = plane.row[y] == static_cast<std::uint32_t>(y);
    }
  }

  if (conversion.colour == Colour::kLab) {
    SetLabRanges(image, reinterpret_cast<const OPJ_UINT32*>(image.icc_profile_buf), conversion);
    conversion.transform = LabTransform();
    return conversion.transform != nullptr;
  }
  if (icc) conversion.transform = IccTransform(image, conversion.colour);
  return true;
}

bool Decode(ByteSpan data, Bitmap& out) {
  OPJ_CODEC_FORMAT codec_format;
  if (StartsWith(data, kJp2Signature)) {
    codec_format = OPJ_CODEC_JP2;
  } else if (StartsWith(data, kCodeStreamStart)) {
    codec_format = OPJ_CODEC_J2K;
  } else {
    return false;
  }

  MemoryStream memory{data, 0};
  const std::unique_ptr<opj_stream_t, StreamDeleter> stream(
      opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
  if (!stream) return false;
  opj_stream_set_user_data(stream.get(), &memory, nullptr);
  opj_stream_set_user_data_length(stream.get(), data.size());
  opj_stream_set_read_function(stream.get(), &StreamRead);
  opj_stream_set_skip_function(stream.get(), &StreamSkip);
  opj_stream_set_seek_function(stream.get(), &StreamSeek);

  const std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_decompress(codec_format));
  if (!codec) return false;
  bool failed = false;
  opj_set_info_handler(codec.get(), &IgnoreMessage, nullptr);
  opj_set_warning_handler(codec.get(), &IgnoreMessage, nullptr);
  opj_set_error_handler(codec.get(), &RecordError, &failed);

  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(codec.get(), &parameters)) return false;
  opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE);
  if (opj_has_thread_support()) {
    opj_codec_set_threads(codec.get(), static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  }

  opj_image_t* header = nullptr;
  if (!opj_read_header(stream.get(), codec.get(), &header)) {
    opj_image_destroy(header);
    return false;
  }
  const std::unique_ptr<opj_image_t, ImageDeleter> image(header);
  if (failed || image->x1 <= image->x0 || image->y1 <= image->y0 || image->numcomps == 0) return false;
  const std::uint32_t grid_width = image->x1 - image->x0;
  const std::uint32_t grid_height = image->y1 - image->y0;
  if (grid_width > static_cast<std::uint32_t>(Bitmap::kMaxDimension) ||
      grid_height > static_cast<std::uint32_t>(Bitmap::kMaxDimension)) {
    return false;
  }
  const int width = static_cast<int>(grid_width);
  const int height = static_cast<int>(grid_height);
  // The size check comes before the decode, which allocates OpenJPEG's own planes: a 32-bit sample for
  // every pixel of every component decoded.
  const PixelFormat format = image->numcomps <= 2 ? PixelFormat::ie8g : PixelFormat::ie24RGB;
  if (!Bitmap::SizeAllowed(width, height, format)) return false;
  // CMYK and alpha is the most that is shown: five components. (Whether the file is CMYK is known only
  // after the decode, which gives the image its colour space.)
  const std::uint32_t shown = std::min(image->numcomps, 5u);
  const std::uint64_t plane_bytes = std::uint64_t{grid_width} * grid_height * 4 * shown;
  if (!imaging_bytes::DecodeAllowed(data.size(), plane_bytes)) return false;
  if (image->numcomps > shown) {
    // Only the components shown are decoded.
    const OPJ_UINT32 components[] = {0, 1, 2, 3, 4};
    if (!opj_set_decoded_components(codec.get(), shown, components, OPJ_FALSE)) return false;
  }

  // Only a failed decode is a failure: OpenJPEG also reports problems it works around (an inconsistent
  // component transform, for one) through its error callback, and then decodes the image in full.
  if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get())) {
    return false;
  }

  // A JP2 palette or channel definition may have changed the components; everything is checked again.
  Conversion conversion;
  if (image->x1 - image->x0 != grid_width || image->y1 - image->y0 != grid_height) return false;
  if (!PrepareConversion(*image, width, height, conversion)) return false;
  const PixelFormat decoded_format =
      conversion.colour == Colour::kGray ? PixelFormat::ie8g : PixelFormat::ie24RGB;
  if (!out.Allocate(width, height, decoded_format)) return false;
  if (conversion.has_alpha && !out.AllocateAlpha()) return false;
  ConvertInBands(conversion, out);
  return true;
}

}  // namespace

bool ReadJpeg2000(ByteSpan data, Bitmap& out) {
  return imaging_bytes::GuardedRead(out, [&] { return Decode(data, out); });
}

}  // namespace petlehod
