// TIFF files (TIF, TIFF, and the TIFF variants FAX, G3N, G3F, XIF) through libtiff, read from memory; the
// first page of a multi-page file, or any other (ReadTiffPage: the directories in the order they are chained). Fax files that are bare Group 3 data without a TIFF header (as fax
// programs write them) are recognised by their missing signature and wrapped in a TIFF header made here, so
// that libtiff's fax decoder reads them too.
//
// Formats: gray, black-and-white, palette, RGB and CMYK images are decoded by libtiff strip by strip (or tile
// by tile) and converted here, whatever their depth (1 to 32-bit integers, 32 or 64-bit floats), into the
// closest format a bitmap holds: 1-bit black and white stays ie1g, gray becomes ie8g, palette images ie8p,
// colour and CMYK ie24RGB. Samples wider than 8 bits keep their high bits, narrower ones are stretched. The
// first extra sample, when the file names it alpha, becomes the alpha channel, and colours the file stores
// multiplied by it (associated alpha) are divided by it again. Everything else (YCbCr, CIELab, another
// orientation) goes through libtiff's RGBA conversion into ie24RGB, with alpha where the file has any.
//
// Damage: any error libtiff reports while decoding the first page (a strip cut short, bad compressed data)
// loads nothing; its warnings (unknown tags and the like) do not stop it. The size is checked against the
// bitmap's limits and against what the file can plausibly expand to before anything is allocated.
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "imaging/box_reduce.h"
#include "imaging/reader_guard.h"
#include "imaging/readers.h"

namespace petlehod {

namespace {

// The file libtiff reads, in memory or read from the disk a piece at a time.
struct MemoryFile {
  ByteInput* input;
  std::uint64_t position = 0;
  int errors = 0;
  int warnings = 0;
  bool tolerate_errors = false;  // keep decoding after an error (only counted): for guessing fax layouts

  bool Failed() const { return errors > 0 && !tolerate_errors; }
};

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (size <= 0 || file->position >= file->input->Size()) return 0;
  const std::size_t count = file->input->ReadAt(file->position, buffer, static_cast<std::size_t>(size));
  file->position += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) {
  return -1;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = file->position;
  if (whence == SEEK_END) base = file->input->Size();
  // Offsets are unsigned: a backward move from the current position or the end wraps around, as in C.
  file->position = base + offset;
  return file->position;
}

int CloseProc(thandle_t) {
  return 0;
}

toff_t SizeProc(thandle_t handle) {
  return static_cast<MemoryFile*>(handle)->input->Size();
}

int MapProc(thandle_t, void**, toff_t*) {
  return 0;
}

void UnmapProc(thandle_t, void*, toff_t) {}

int OnError(TIFF*, void* user, const char*, const char*, va_list) {
  ++static_cast<MemoryFile*>(user)->errors;
  return 1;  // handled: nothing goes to the console
}

int OnWarning(TIFF*, void* user, const char*, const char*, va_list) {
  ++static_cast<MemoryFile*>(user)->warnings;
  return 1;
}

// Messages libtiff gives before a file has its own handlers (none in practice) go nowhere.
void SilenceGlobalHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
}

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

TiffPtr OpenMemory(MemoryFile& file) {
  SilenceGlobalHandlers();
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, &OnError, &file);
  TIFFOpenOptionsSetWarningHandlerExtR(options, &OnWarning, &file);
  TIFF* tif = TIFFClientOpenExt("memory", "rm", &file, &ReadProc, &WriteProc, &SeekProc, &CloseProc,
                                &SizeProc, &MapProc, &UnmapProc, options);
  TIFFOpenOptionsFree(options);
  return TiffPtr(tif);
}

// ---------------------------------------------------------------------------------------------------------
// Samples decoded by libtiff, converted here

// Rows of the decoded image as libtiff's strip or tile decoder gives them, one plane at a time (a file with
// contiguous samples has one plane holding them all). Strips and tiles are decoded once each, in any order
// of rows and planes, so that separate planes cost no more than contiguous ones.
class RowSource {
 public:
  RowSource(TIFF* tif, MemoryFile& file, int width, int height, int planes)
      : tif_(tif), file_(file), width_(width), height_(height), planes_(planes) {}

  // Prepares the buffers; false when the layout is not one this class reads (tiles whose pixels do not
  // start on whole bytes), or when they would take more than `max_bytes` (too_large() then says so).
  bool Start(std::size_t bits_per_pixel, std::uint64_t max_bytes = UINT64_MAX) {
    tiled_ = TIFFIsTiled(tif_) != 0;
    row_bytes_ = (static_cast<std::size_t>(width_) * bits_per_pixel + 7) / 8;
    if (!tiled_) {
      std::uint32_t rows_per_strip = 0;
      TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
      rows_per_strip_ = std::clamp<std::uint32_t>(rows_per_strip, 1, static_cast<std::uint32_t>(height_));
      const tmsize_t strip_size = TIFFStripSize(tif_);
      if (strip_size <= 0 || static_cast<std::size_t>(strip_size) < row_bytes_ * rows_per_strip_)
        return false;
      if (static_cast<std::uint64_t>(strip_size) * static_cast<std::uint64_t>(planes_) > max_bytes) {
        too_large_ = true;
        return false;
      }
      for (int p = 0; p < planes_; ++p)
        buffers_.emplace_back(static_cast<std::size_t>(strip_size));
      loaded_.assign(static_cast<std::size_t>(planes_), kNone);
      return true;
    }
    if (bits_per_pixel % 8 != 0) return false;
    pixel_bytes_ = bits_per_pixel / 8;
    TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &tile_width_);
    TIFFGetField(tif_, TIFFTAG_TILELENGTH, &tile_height_);
    const tmsize_t tile_size = TIFFTileSize(tif_);
    if (tile_width_ == 0 || tile_height_ == 0 || tile_size <= 0 ||
        static_cast<std::uint64_t>(tile_size) < std::uint64_t{tile_width_} * tile_height_ * pixel_bytes_) {
      return false;
    }
    tile_bytes_ = static_cast<std::size_t>(tile_size);
    const std::size_t across = (static_cast<std::size_t>(width_) + tile_width_ - 1) / tile_width_;
    if (std::uint64_t{across} * tile_bytes_ * static_cast<std::uint64_t>(planes_) > max_bytes) {
      too_large_ = true;
      return false;
    }
    for (int p = 0; p < planes_; ++p)
      buffers_.emplace_back(across * tile_bytes_);
    loaded_.assign(static_cast<std::size_t>(planes_), kNone);
    row_.resize(row_bytes_);
    return true;
  }

  // Row y of plane p, or null when decoding fails.
  const std::uint8_t* Row(int y, int p) {
    std::vector<std::uint8_t>& buffer = buffers_[static_cast<std::size_t>(p)];
    if (!tiled_) {
      const std::uint32_t strip = static_cast<std::uint32_t>(y) / rows_per_strip_;
      if (loaded_[p] != strip) {
        const tstrip_t index =
            TIFFComputeStrip(tif_, static_cast<std::uint32_t>(y), static_cast<tsample_t>(p));
        if (TIFFReadEncodedStrip(tif_, index, buffer.data(), static_cast<tmsize_t>(buffer.size())) < 0 &&
            !file_.tolerate_errors) {
          return nullptr;
        }
        if (file_.Failed()) return nullptr;
        loaded_[p] = strip;
      }
      return buffer.data() + (static_cast<std::uint32_t>(y) % rows_per_strip_) * row_bytes_;
    }
    const std::uint32_t tile_row = static_cast<std::uint32_t>(y) / tile_height_;
    if (loaded_[p] != tile_row) {
      std::size_t i = 0;
      for (std::uint32_t x = 0; x < static_cast<std::uint32_t>(width_); x += tile_width_, ++i) {
        if (TIFFReadTile(tif_, buffer.data() + i * tile_bytes_, x, static_cast<std::uint32_t>(y), 0,
                         static_cast<tsample_t>(p)) < 0 ||
            file_.Failed()) {
          return nullptr;
        }
      }
      loaded_[p] = tile_row;
    }
    // The row gathered from the tiles across.
    const std::size_t line = static_cast<std::uint32_t>(y) % tile_height_;
    std::size_t i = 0;
    for (std::uint32_t x = 0; x < static_cast<std::uint32_t>(width_); x += tile_width_, ++i) {
      const std::size_t pixels = std::min<std::uint32_t>(tile_width_, static_cast<std::uint32_t>(width_) - x);
      std::memcpy(row_.data() + x * pixel_bytes_,
                  buffer.data() + i * tile_bytes_ + line * tile_width_ * pixel_bytes_, pixels * pixel_bytes_);
    }
    return row_.data();
  }

  bool too_large() const { return too_large_; }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  TIFF* tif_;
  MemoryFile& file_;
  int width_, height_, planes_;
  bool tiled_ = false;
  std::size_t row_bytes_ = 0;
  std::uint32_t rows_per_strip_ = 1;
  std::uint32_t tile_width_ = 0, tile_height_ = 0;
  std::size_t tile_bytes_ = 0, pixel_bytes_ = 0;
  std::vector<std::vector<std::uint8_t>> buffers_;  // one strip, or one row of tiles, per plane
  std::vector<std::uint32_t> loaded_;               // which strip or row of tiles each buffer holds
  std::vector<std::uint8_t> row_;                   // a row gathered from tiles
  bool too_large_ = false;
};

// A picture of the image made while its rows are decoded (imaging/box_reduce.h): the reader's bitmap then
// holds only the row being decoded, and libtiff's buffers may take no more than kMaxBufferBytes.
struct Reduction {
  static constexpr std::uint64_t kMaxBufferBytes = std::uint64_t{48} << 20;
  int min_width = 0;
  int min_height = 0;
  Bitmap* picture = nullptr;
  BoxReducer reducer;
  bool too_large = false;  // a strip or row of tiles larger than kMaxBufferBytes
};

// How the samples of a decoded row become 8 bits. libtiff delivers samples of 8, 16, 24, 32 and 64 bits in
// the machine's byte order, and the other depths packed from the high bit down.
struct SampleLayout {
  int bits = 8;
  int format = SAMPLEFORMAT_UINT;
  bool index = false;  // palette indexes: the value itself, not scaled
};

// `count` samples from the start of a decoded row, reduced to 8 bits: wider integers keep their high bits,
// narrower ones are stretched to the full range, signed ones are shifted to start at 0, and floats map 0 to
// 1 onto 0 to 255.
void SamplesTo8(const std::uint8_t* row, std::size_t count, const SampleLayout& layout, std::uint8_t* out) {
  const int bits = layout.bits;
  if (layout.format == SAMPLEFORMAT_IEEEFP) {
    for (std::size_t i = 0; i < count; ++i) {
      double v = 0;
      if (bits == 32) {
        float f;
        std::memcpy(&f, row + 4 * i, 4);
        v = f;
      } else {
        std::memcpy(&v, row + 8 * i, 8);
      }
      out[i] = !(v > 0) ? 0 : v >= 1 ? 255 : static_cast<std::uint8_t>(v * 255 + 0.5);
    }
    return;
  }
  if (bits == 8 && layout.format != SAMPLEFORMAT_INT) {
    std::memcpy(out, row, count);
    return;
  }
  const std::uint64_t sign = layout.format == SAMPLEFORMAT_INT ? std::uint64_t{1} << (bits - 1) : 0;
  const std::uint64_t max = bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t v = 0;
    switch (bits) {
      case 8:
        v = row[i];
        break;
      case 16: {
        std::uint16_t w;
        std::memcpy(&w, row + 2 * i, 2);
        v = w;
        break;
      }
      case 32: {
        std::uint32_t w;
        std::memcpy(&w, row + 4 * i, 4);
        v = w;
        break;
      }
      case 24: {
        const std::uint8_t* p = row + 3 * i;
        v = std::endian::native == std::endian::little ? (p[0] | p[1] << 8 | std::uint32_t{p[2]} << 16)
                                                       : (p[2] | p[1] << 8 | std::uint32_t{p[0]} << 16);
        break;
      }
      default: {
        std::size_t bit = i * static_cast<std::size_t>(bits);
        for (int b = 0; b < bits; ++b, ++bit)
          v = v << 1 | (row[bit / 8] >> (7 - bit % 8) & 1);
        break;
      }
    }
    v = (v + sign) & max;  // signed samples from the lowest value up
    if (layout.index) {
      out[i] = static_cast<std::uint8_t>(v);
    } else if (bits >= 8) {
      out[i] = static_cast<std::uint8_t>(v >> (bits - 8));
    } else {
      out[i] = static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    }
  }
}

// Removes associated alpha from a colour value: the file stores it multiplied by alpha.
std::uint8_t Unmultiply(std::uint8_t value, std::uint8_t alpha) {
  if (alpha == 0 || alpha == 255) return value;
  return static_cast<std::uint8_t>(std::min(255, (value * 255 + alpha / 2) / alpha));
}

// Gray, black-and-white, palette, RGB and CMYK images of any integer depth up to 32 bits and of 32 or 64-bit
// floats, in strips or tiles, with contiguous or separate samples, decoded by libtiff and converted here:
// gray to ie8g (1 bit without alpha stays ie1g), palette to ie8p, colour to ie24RGB, with the first extra
// sample as alpha when the file says it is one (straight, or multiplied into the colours). Returns false
// with `handled` unset when the image is not of that kind.
//
// With `reduction`, `out` holds one row at a time and the rows go to the reduction's picture.
bool ReadSamples(TIFF* tif, MemoryFile& file, int width, int height, Bitmap& out, bool& handled,
                 Reduction* reduction = nullptr) {
  handled = false;
  std::uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG,
                orientation = ORIENTATION_TOPLEFT, sample_format = SAMPLEFORMAT_UINT, ink_set = INKSET_CMYK;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sample_format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &ink_set);
  if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) == 0) return false;
  if (orientation != ORIENTATION_TOPLEFT) return false;
  int colour_samples = 0;
  PixelFormat format = PixelFormat::ie24RGB;
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      colour_samples = 1;
      format = PixelFormat::ie8g;
      break;
    case PHOTOMETRIC_PALETTE:
      if (bits > 8 || sample_format != SAMPLEFORMAT_UINT) return false;
      colour_samples = 1;
      format = PixelFormat::ie8p;
      break;
    case PHOTOMETRIC_RGB:
      colour_samples = 3;
      break;
    case PHOTOMETRIC_SEPARATED:
      if (ink_set != INKSET_CMYK) return false;
      colour_samples = 4;
      break;
    default:
      return false;
  }
  const bool integer =
      (sample_format == SAMPLEFORMAT_UINT || sample_format == SAMPLEFORMAT_INT) && bits >= 1 && bits <= 32;
  const bool floating = sample_format == SAMPLEFORMAT_IEEEFP && (bits == 32 || bits == 64);
  if (samples < colour_samples || (!integer && !floating)) return false;

  std::uint16_t extra_count = 0;
  std::uint16_t* extra_types = nullptr;
  TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra_types);
  const bool has_alpha =
      samples > colour_samples && extra_count > 0 && extra_types != nullptr &&
      (extra_types[0] == EXTRASAMPLE_ASSOCALPHA || extra_types[0] == EXTRASAMPLE_UNASSALPHA);
  const bool associated = has_alpha && extra_types[0] == EXTRASAMPLE_ASSOCALPHA;
  if (format == PixelFormat::ie8g && bits == 1 && !has_alpha) format = PixelFormat::ie1g;
  handled = true;

  const int used = colour_samples + (has_alpha ? 1 : 0);
  const bool separate = planar == PLANARCONFIG_SEPARATE && samples > 1;
  const int planes = separate ? used : 1;
  const int per_plane = separate ? 1 : samples;  // samples of a pixel in each plane
  RowSource source(tif, file, width, height, planes);
  if (!source.Start(static_cast<std::size_t>(bits) * per_plane,
                    reduction != nullptr ? Reduction::kMaxBufferBytes : UINT64_MAX)) {
    if (reduction != nullptr) reduction->too_large = source.too_large();
    return false;
  }
  if (!out.Allocate(width, reduction != nullptr ? 1 : height, format)) return false;
  if (has_alpha && !out.AllocateAlpha()) return false;
  if (reduction != nullptr &&
      !reduction->reducer.Start(width, height,
                                ReductionFactor(width, height, reduction->min_width, reduction->min_height),
                                has_alpha, *reduction->picture)) {
    return false;
  }

  if (format == PixelFormat::ie8p) {
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) == 0) return false;
    const int count = 1 << bits;
    // Some writers put 8-bit values into the 16-bit map.
    bool eight_bit = true;
    for (int i = 0; i < count; ++i)
      eight_bit = eight_bit && red[i] < 256 && green[i] < 256 && blue[i] < 256;
    const int shift = eight_bit ? 0 : 8;
    for (int i = 0; i < count; ++i) {
      out.Palette().push_back(PaletteEntry{static_cast<std::uint8_t>(blue[i] >> shift),
                                           static_cast<std::uint8_t>(green[i] >> shift),
                                           static_cast<std::uint8_t>(red[i] >> shift)});
    }
  }

  const bool invert = photometric == PHOTOMETRIC_MINISWHITE;
  const SampleLayout layout{bits, sample_format, false};
  const SampleLayout index_layout{bits, sample_format, true};
  const bool plain_bytes = bits == 8 && sample_format == SAMPLEFORMAT_UINT;
  // The used samples of a row, 8 bits each, pixel by pixel.
  std::vector<std::uint8_t> plane_samples(static_cast<std::size_t>(width));
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * used);
  const std::size_t pixel_bits = static_cast<std::size_t>(bits) * per_plane;
  std::vector<std::uint8_t> packed((pixel_bits + 7) / 8);
  const std::size_t bit_row = (static_cast<std::size_t>(width) + 7) / 8;
  for (int y = 0; y < height; ++y) {
    const int held = reduction != nullptr ? 0 : y;  // where row y goes in `out`
    if (reduction != nullptr && y > 0) reduction->reducer.AddBitmapRow(out, 0);
    std::uint8_t* row = out.Row(held);
    if (format == PixelFormat::ie1g) {
      const std::uint8_t* bits_row = source.Row(y, 0);
      if (bits_row == nullptr) return false;
      for (std::size_t i = 0; i < bit_row; ++i)
        row[i] = invert ? static_cast<std::uint8_t>(~bits_row[i]) : bits_row[i];
      continue;
    }
    const std::uint8_t* p = pixels.data();
    for (int plane = 0; plane < planes; ++plane) {
      const std::uint8_t* decoded = source.Row(y, plane);
      if (decoded == nullptr) return false;
      if (separate) {
        SamplesTo8(decoded, static_cast<std::size_t>(width),
                   plane == 0 && format == PixelFormat::ie8p ? index_layout : layout, plane_samples.data());
        for (int x = 0; x < width; ++x)
          pixels[static_cast<std::size_t>(x) * used + plane] = plane_samples[x];
      } else if (per_plane == used && (format != PixelFormat::ie8p || used == 1)) {
        if (plain_bytes) {
          p = decoded;  // already what the conversion below reads
        } else {
          SamplesTo8(decoded, static_cast<std::size_t>(width) * used,
                     format == PixelFormat::ie8p ? index_layout : layout, pixels.data());
        }
      } else {
        // Unused extra samples, or palette indexes beside alpha: one pixel at a time.
        for (int x = 0; x < width; ++x) {
          if (pixel_bits % 8 == 0) {
            std::memcpy(packed.data(), decoded + x * (pixel_bits / 8), pixel_bits / 8);
          } else {
            std::fill(packed.begin(), packed.end(), 0);
            for (std::size_t b = 0; b < pixel_bits; ++b) {
              const std::size_t from = x * pixel_bits + b;
              if ((decoded[from / 8] >> (7 - from % 8) & 1) != 0)
                packed[b / 8] |= static_cast<std::uint8_t>(0x80 >> (b % 8));
            }
          }
          std::uint8_t* pixel = pixels.data() + static_cast<std::size_t>(x) * used;
          SamplesTo8(packed.data(), static_cast<std::size_t>(used), layout, pixel);
          if (format == PixelFormat::ie8p) SamplesTo8(packed.data(), 1, index_layout, pixel);
        }
      }
    }
    // Samples per pixel of `p`: a plain row of the file keeps its unused extra samples.
    const int step = p == pixels.data() ? used : samples;
    if (has_alpha) {
      std::uint8_t* alpha = out.AlphaRow(held);
      for (int x = 0; x < width; ++x)
        alpha[x] = p[static_cast<std::size_t>(x) * step + colour_samples];
    }
    const auto colour = [&](const std::uint8_t* pixel, int c) {
      return associated ? Unmultiply(pixel[c], pixel[colour_samples]) : pixel[c];
    };
    switch (colour_samples) {
      case 1:
        for (int x = 0; x < width; ++x, p += step) {
          row[x] = format == PixelFormat::ie8p ? p[0]
                   : invert                    ? static_cast<std::uint8_t>(255 - colour(p, 0))
                                               : colour(p, 0);
        }
        break;
      case 3:
        if (!associated) {
          for (int x = 0; x < width; ++x, p += step) {
            row[3 * x] = p[2];
            row[3 * x + 1] = p[1];
            row[3 * x + 2] = p[0];
          }
          break;
        }
        for (int x = 0; x < width; ++x, p += step) {
          row[3 * x] = colour(p, 2);
          row[3 * x + 1] = colour(p, 1);
          row[3 * x + 2] = colour(p, 0);
        }
        break;
      default:
        // Ink amounts, no colour profile: each channel lets through (1 - ink) * (1 - black).
        for (int x = 0; x < width; ++x, p += step) {
          const int k = 255 - p[3];
          row[3 * x] = static_cast<std::uint8_t>(((255 - p[2]) * k + 127) / 255);
          row[3 * x + 1] = static_cast<std::uint8_t>(((255 - p[1]) * k + 127) / 255);
          row[3 * x + 2] = static_cast<std::uint8_t>(((255 - p[0]) * k + 127) / 255);
        }
        break;
    }
  }
  if (reduction != nullptr) reduction->reducer.AddBitmapRow(out, 0);  // the last row
  return true;
}

// Anything else (YCbCr, CIELab, another orientation ...), through libtiff's RGBA conversion, which gives
// colours multiplied by alpha whatever the file stores: they are divided by it again.
bool ReadRgba(TIFF* tif, MemoryFile& file, int width, int height, Bitmap& out) {
  char message[1024] = {};
  if (TIFFRGBAImageOK(tif, message) == 0) return false;
  if (!Bitmap::SizeAllowed(width, height, PixelFormat::ie32RGB)) return false;
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::unique_ptr<std::uint32_t[]> raster(new (std::nothrow) std::uint32_t[pixels]);
  if (!raster) return false;
  if (TIFFReadRGBAImageOriented(tif, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                raster.get(), ORIENTATION_TOPLEFT, 1) == 0 ||
      file.Failed()) {
    return false;
  }
  const bool alpha =
      std::any_of(raster.get(), raster.get() + pixels, [](std::uint32_t p) { return TIFFGetA(p) != 255; });
  if (!out.Allocate(width, height, PixelFormat::ie24RGB)) return false;
  if (alpha && !out.AllocateAlpha()) return false;
  for (int y = 0; y < height; ++y) {
    const std::uint32_t* source = raster.get() + static_cast<std::size_t>(y) * width;
    std::uint8_t* row = out.Row(y);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = source[x];
      const auto a = static_cast<std::uint8_t>(TIFFGetA(p));
      row[3 * x] = Unmultiply(static_cast<std::uint8_t>(TIFFGetB(p)), a);
      row[3 * x + 1] = Unmultiply(static_cast<std::uint8_t>(TIFFGetG(p)), a);
      row[3 * x + 2] = Unmultiply(static_cast<std::uint8_t>(TIFFGetR(p)), a);
      if (alpha) out.AlphaRow(y)[x] = a;
    }
  }
  return true;
}

// ReadRgba's conversion for a picture: a strip or a row of tiles at a time, each row into the picture as
// it comes. Only for images stored top row first, as the picture's rows must come in order.
bool ReadRgbaReduced(TIFF* tif, MemoryFile& file, int width, int height, Reduction& reduction) {
  char message[1024] = {};
  if (TIFFRGBAImageOK(tif, message) == 0) return false;
  std::uint32_t chunk = 0;  // rows libtiff decodes together
  if (TIFFIsTiled(tif) != 0) {
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &chunk);
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &chunk);
  }
  chunk = std::clamp<std::uint32_t>(chunk, 1, static_cast<std::uint32_t>(height));
  // The raster, and libtiff's buffer of as many decoded rows of samples (up to 4 bytes a pixel too).
  if (std::uint64_t{chunk} * static_cast<std::uint64_t>(width) * 8 > Reduction::kMaxBufferBytes) {
    reduction.too_large = true;
    return false;
  }
  TIFFRGBAImage image{};
  if (TIFFRGBAImageBegin(&image, tif, 1, message) == 0) return false;
  struct End {
    TIFFRGBAImage* image;
    ~End() { TIFFRGBAImageEnd(image); }
  } end{&image};
  image.req_orientation = ORIENTATION_TOPLEFT;
  const bool alpha = image.alpha != 0;
  std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * chunk);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4);
  if (!reduction.reducer.Start(width, height,
                               ReductionFactor(width, height, reduction.min_width, reduction.min_height), alpha,
                               *reduction.picture)) {
    return false;
  }
  for (std::uint32_t y = 0; y < static_cast<std::uint32_t>(height); y += chunk) {
    const std::uint32_t rows = std::min<std::uint32_t>(chunk, static_cast<std::uint32_t>(height) - y);
    image.row_offset = static_cast<int>(y);
    image.col_offset = 0;
    if (TIFFRGBAImageGet(&image, raster.data(), static_cast<std::uint32_t>(width), rows) == 0 ||
        file.Failed()) {
      return false;
    }
    for (std::uint32_t r = 0; r < rows; ++r) {
      const std::uint32_t* source = raster.data() + static_cast<std::size_t>(r) * width;
      std::uint8_t* p = row.data();
      for (int x = 0; x < width; ++x) {
        const std::uint32_t v = source[x];
        const auto a = static_cast<std::uint8_t>(TIFFGetA(v));
        *p++ = Unmultiply(static_cast<std::uint8_t>(TIFFGetB(v)), a);
        *p++ = Unmultiply(static_cast<std::uint8_t>(TIFFGetG(v)), a);
        *p++ = Unmultiply(static_cast<std::uint8_t>(TIFFGetR(v)), a);
        if (alpha) *p++ = a;
      }
      reduction.reducer.AddRow(row.data());
    }
  }
  return true;
}

// The first page as a picture reduced while it is decoded.
ReducedRead DecodeTiffReduced(ByteInput& input, int min_width, int min_height, Bitmap& out, ImageSize& full) {
  MemoryFile file{&input};
  TiffPtr tif = OpenMemory(file);
  if (!tif) return ReducedRead::kFailed;
  std::uint32_t width = 0, height = 0;
  if (TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) == 0 ||
      TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height) == 0) {
    return ReducedRead::kFailed;
  }
  if (width == 0 || height == 0 || width > Bitmap::kMaxDimension || height > Bitmap::kMaxDimension)
    return ReducedRead::kFailed;
  full = {static_cast<int>(width), static_cast<int>(height)};
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
  if (orientation != ORIENTATION_TOPLEFT) return ReducedRead::kUnsupported;

  Reduction reduction;
  reduction.min_width = min_width;
  reduction.min_height = min_height;
  reduction.picture = &out;
  Bitmap row;
  bool handled = false;
  bool ok = ReadSamples(tif.get(), file, full.width, full.height, row, handled, &reduction);
  if (!handled) ok = ReadRgbaReduced(tif.get(), file, full.width, full.height, reduction);
  if (reduction.too_large) return ReducedRead::kTooLarge;
  return ok && !file.Failed() && reduction.reducer.Rows() == full.height ? ReducedRead::kDecoded
                                                                          : ReducedRead::kFailed;
}

// Decodes page `page` (the first directory is 0). With `problems`, errors do not stop decoding: the errors
// and warnings libtiff reported while decoding are counted there instead.
bool DecodeTiff(ByteSpan data, Bitmap& out, int* problems = nullptr, int page = 0) {
  SpanInput input(data);
  MemoryFile file{&input};
  file.tolerate_errors = problems != nullptr;
  TiffPtr tif = OpenMemory(file);
  if (!tif) return false;
  if (page != 0 && (page < 0 || TIFFSetDirectory(tif.get(), static_cast<tdir_t>(page)) == 0)) return false;
  std::uint32_t width = 0, height = 0;
  if (TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) == 0 ||
      TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height) == 0) {
    return false;
  }
  if (width == 0 || height == 0 || width > Bitmap::kMaxDimension || height > Bitmap::kMaxDimension)
    return false;
  std::uint16_t bits = 1, samples = 1;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  const std::uint64_t decoded_bytes = (std::uint64_t{width} * bits * samples + 7) / 8 * height;
  if (!imaging_bytes::PlausibleSize(data.size(), decoded_bytes)) return false;

  const int warnings_before = file.warnings;
  bool handled = false;
  bool ok = ReadSamples(tif.get(), file, static_cast<int>(width), static_cast<int>(height), out, handled);
  if (!handled) ok = ReadRgba(tif.get(), file, static_cast<int>(width), static_cast<int>(height), out);
  if (problems != nullptr) *problems = file.errors + file.warnings - warnings_before;
  return ok && !file.Failed();
}

// ---------------------------------------------------------------------------------------------------------
// Bare Group 3 fax data

// The bits of the data in one of the two orders fax files use.
struct Bits {
  ByteSpan data;
  bool lsb_first;
  std::size_t size() const { return data.size() * 8; }
  int operator[](std::size_t i) const {
    const std::uint8_t byte = data[i / 8];
    return lsb_first ? byte >> (i % 8) & 1 : byte >> (7 - i % 8) & 1;
  }
};

// The lines of fax data, and whether the page ends properly. Every line starts with an end-of-line code (at
// least eleven zero bits, then a one); a line is counted when something follows its code (more than the one
// tag bit two-dimensional coding puts after it). The end of a page repeats the code six times with nothing
// between: data that stops without at least two of them has been cut short.
struct FaxLines {
  int lines = 0;
  bool page_end = false;
};

FaxLines CountFaxLines(const Bits& bits) {
  FaxLines result;
  int zeros = 0;
  int codes_since_line = 0;  // end-of-line codes since the last counted line
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (bits[i] == 0) {
      ++zeros;
      continue;
    }
    if (zeros >= 11) {
      ++codes_since_line;
      line_start = i + 1;
    } else if (codes_since_line > 0 && i > line_start) {
      ++result.lines;
      codes_since_line = 0;
    }
    zeros = 0;
  }
  result.page_end = codes_since_line >= 2;
  return result;
}

void PutU16(std::vector<std::uint8_t>& bytes, std::uint16_t v) {
  bytes.push_back(static_cast<std::uint8_t>(v));
  bytes.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutU32(std::vector<std::uint8_t>& bytes, std::uint32_t v) {
  PutU16(bytes, static_cast<std::uint16_t>(v));
  PutU16(bytes, static_cast<std::uint16_t>(v >> 16));
}

// A little-endian TIFF with one strip of Group 3 data: header, one directory, then the data.
std::vector<std::uint8_t> WrapFax(ByteSpan fax, int width, int height, bool lsb_first, bool two_dimensional) {
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t value;
  };
  constexpr std::uint16_t kShort = 3, kLong = 4;
  constexpr std::uint32_t kFillBits = 4;
  constexpr std::size_t kEntries = 11;
  const std::uint32_t data_offset = 8 + 2 + kEntries * 12 + 4;
  const Entry entries[kEntries] = {
      {TIFFTAG_IMAGEWIDTH, kLong, static_cast<std::uint32_t>(width)},
      {TIFFTAG_IMAGELENGTH, kLong, static_cast<std::uint32_t>(height)},
      {TIFFTAG_BITSPERSAMPLE, kShort, 1},
      {TIFFTAG_COMPRESSION, kShort, COMPRESSION_CCITTFAX3},
      {TIFFTAG_PHOTOMETRIC, kShort, PHOTOMETRIC_MINISWHITE},
      {TIFFTAG_FILLORDER, kShort,
       lsb_first ? std::uint32_t{FILLORDER_LSB2MSB} : std::uint32_t{FILLORDER_MSB2LSB}},
      {TIFFTAG_STRIPOFFSETS, kLong, data_offset},
      {TIFFTAG_SAMPLESPERPIXEL, kShort, 1},
      {TIFFTAG_ROWSPERSTRIP, kLong, static_cast<std::uint32_t>(height)},
      {TIFFTAG_STRIPBYTECOUNTS, kLong, static_cast<std::uint32_t>(fax.size())},
      {TIFFTAG_GROUP3OPTIONS, kLong, (two_dimensional ? GROUP3OPT_2DENCODING : 0u) | kFillBits},
  };
  std::vector<std::uint8_t> bytes = {'I', 'I', 42, 0};
  PutU32(bytes, 8);
  PutU16(bytes, kEntries);
  for (const Entry& e : entries) {
    PutU16(bytes, e.tag);
    PutU16(bytes, e.type);
    PutU32(bytes, 1);
    if (e.type == kShort) {
      PutU16(bytes, static_cast<std::uint16_t>(e.value));
      PutU16(bytes, 0);
    } else {
      PutU32(bytes, e.value);
    }
  }
  PutU32(bytes, 0);
  bytes.insert(bytes.end(), fax.begin(), fax.end());
  return bytes;
}

// Bare fax data says nothing of its width, bit order or coding. Each likely combination is decoded, with
// the number of lines counted in its bit order as the page's height, and the first that libtiff decodes to
// the end of the page without a problem wins; failing that, the one with fewest problems. (Counting lines
// alone cannot tell the bit order: read backwards, a page's codes can hold more end-of-line patterns than
// read the right way.) A page where more than half the lines have problems is not fax data; one without its
// end-of-page codes has been cut short.
constexpr std::uint32_t kMaxFaxBytes = 64u << 20;

bool DecodeBareFax(ByteSpan data, Bitmap& out) {
  if (data.empty() || data.size() > kMaxFaxBytes) return false;
  static constexpr int kWidths[] = {1728, 2048, 2432, 1216, 864};
  int best_problems = -1;
  int best_lines = 0;
  for (const bool lsb_first : {false, true}) {
    const FaxLines page = CountFaxLines(Bits{data, lsb_first});
    if (page.lines == 0 || !page.page_end) continue;
    for (const bool two_dimensional : {false, true}) {
      for (const int width : kWidths) {
        const std::vector<std::uint8_t> tiff = WrapFax(data, width, page.lines, lsb_first, two_dimensional);
        Bitmap candidate;
        int problems = 0;
        if (!DecodeTiff(ByteSpan(tiff.data(), tiff.size()), candidate, &problems)) continue;
        if (best_problems < 0 || problems < best_problems) {
          best_problems = problems;
          best_lines = page.lines;
          out = std::move(candidate);
          if (problems == 0) return true;
        }
      }
    }
  }
  return best_problems >= 0 && best_problems <= best_lines / 2;
}

bool HasTiffSignature(ByteSpan data) {
  if (data.size() < 4) return false;
  const bool little = data[0] == 'I' && data[1] == 'I' && (data[2] == 42 || data[2] == 43) && data[3] == 0;
  const bool big = data[0] == 'M' && data[1] == 'M' && data[2] == 0 && (data[3] == 42 || data[3] == 43);
  return little || big;
}

}  // namespace

bool ReadTiff(ByteSpan data, Bitmap& out) {
  return imaging_bytes::GuardedRead(out, [&] {
    if (HasTiffSignature(data)) return DecodeTiff(data, out);
    return DecodeBareFax(data, out);
  });
}

ReducedRead ReadTiffReduced(ByteInput& input, int min_width, int min_height, Bitmap& out, ImageSize& full) {
  out.Clear();
  full = {};
  std::uint8_t head[4] = {};
  const std::size_t got = input.ReadAt(0, head, sizeof head);
  if (!HasTiffSignature(ByteSpan(head, got))) return ReducedRead::kUnsupported;  // bare fax data, or none
  ReducedRead read = ReducedRead::kFailed;
  try {
    read = DecodeTiffReduced(input, min_width, min_height, out, full);
  } catch (const std::exception&) {
    read = ReducedRead::kFailed;
  }
  if (read != ReducedRead::kDecoded) out.Clear();
  return read;
}

bool ReadTiffPage(ByteSpan data, Bitmap& out, int page) {
  if (page == 0) return ReadTiff(data, out);
  return imaging_bytes::GuardedRead(out, [&] { return HasTiffSignature(data) && DecodeTiff(data, out, nullptr, page); });
}

int CountTiffPages(ByteSpan data) {
  if (!HasTiffSignature(data)) {
    // A bare fax page: one when its lines end as a page does, in either bit order.
    if (data.empty() || data.size() > kMaxFaxBytes) return 0;
    for (const bool lsb_first : {false, true}) {
      const FaxLines page = CountFaxLines(Bits{data, lsb_first});
      if (page.lines > 0 && page.page_end) return 1;
    }
    return 0;
  }
  SpanInput input(data);
  MemoryFile file{&input};
  TiffPtr tif = OpenMemory(file);
  if (!tif) return 0;
  // libtiff follows the chain of directories by their offsets alone (and stops at a loop).
  return static_cast<int>(TIFFNumberOfDirectories(tif.get()));
}

}  // namespace petlehod
