// TIFF files (TIF, TIFF, and the TIFF variants FAX, G3N, G3F, XIF) through libtiff, read from memory; the
// first page of a multi-page file. Fax files that are bare Group 3 data without a TIFF header (as fax
// programs write them) are recognised by their missing signature and wrapped in a TIFF header made here, so
// that libtiff's fax decoder reads them too.
//
// Formats: black-and-white images stay 1-bit (ie1g), gray images become ie8g (16-bit samples keep their
// high byte), palette images ie8p, all read line by line in the file's own layout. Everything else (colour,
// CMYK, YCbCr, tiles, separate planes, extra samples, another orientation) goes through libtiff's RGBA
// conversion into ie24RGB, with alpha where the file has any.
//
// Damage: any error libtiff reports while decoding the first page (a strip cut short, bad compressed data)
// loads nothing; its warnings (unknown tags and the like) do not stop it. The size is checked against the
// bitmap's limits and against what the file can plausibly expand to before anything is allocated.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "imaging/reader_guard.h"
#include "imaging/readers.h"

namespace petlehod {

namespace {

struct MemoryFile {
  ByteSpan data;
  std::uint64_t position = 0;
  int errors = 0;
  int warnings = 0;
  bool tolerate_errors = false;  // keep decoding after an error (only counted): for guessing fax layouts

  bool Failed() const { return errors > 0 && !tolerate_errors; }
};

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (size <= 0 || file->position >= file->data.size()) return 0;
  const std::size_t count =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(size), file->data.size() - file->position);
  std::memcpy(buffer, file->data.data() + file->position, count);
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
  if (whence == SEEK_END) base = file->data.size();
  // Offsets are unsigned: a backward move from the current position or the end wraps around, as in C.
  file->position = base + offset;
  return file->position;
}

int CloseProc(thandle_t) {
  return 0;
}

toff_t SizeProc(thandle_t handle) {
  return static_cast<MemoryFile*>(handle)->data.size();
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

// Gray, black-and-white and palette images in strips, one sample a pixel: read line by line into their own
// format. Returns false with `handled` unset when the image is not of that kind.
bool ReadDirect(TIFF* tif, MemoryFile& file, int width, int height, Bitmap& out, bool& handled) {
  handled = false;
  std::uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG,
                orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) == 0) return false;
  if (TIFFIsTiled(tif) || samples != 1 || orientation != ORIENTATION_TOPLEFT) return false;
  const bool gray = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
  const bool palette = photometric == PHOTOMETRIC_PALETTE;
  if (!(gray && (bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16)) &&
      !(palette && (bits == 1 || bits == 2 || bits == 4 || bits == 8))) {
    return false;
  }
  handled = true;
  const PixelFormat format = palette ? PixelFormat::ie8p : bits == 1 ? PixelFormat::ie1g : PixelFormat::ie8g;
  const std::size_t line_bytes = (static_cast<std::size_t>(width) * bits + 7) / 8;
  if (static_cast<std::size_t>(TIFFScanlineSize64(tif)) != line_bytes) return false;
  if (!out.Allocate(width, height, format)) return false;

  std::vector<PaletteEntry> colours;
  if (palette) {
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) == 0) return false;
    const int count = 1 << bits;
    // Some writers put 8-bit values into the 16-bit map.
    bool eight_bit = true;
    for (int i = 0; i < count; ++i)
      eight_bit = eight_bit && red[i] < 256 && green[i] < 256 && blue[i] < 256;
    const int shift = eight_bit ? 0 : 8;
    for (int i = 0; i < count; ++i) {
      colours.push_back(PaletteEntry{static_cast<std::uint8_t>(blue[i] >> shift),
                                     static_cast<std::uint8_t>(green[i] >> shift),
                                     static_cast<std::uint8_t>(red[i] >> shift)});
    }
    out.Palette() = colours;
  }

  std::vector<std::uint8_t> line(line_bytes);
  const bool invert = photometric == PHOTOMETRIC_MINISWHITE;
  const int max = (1 << std::min<int>(bits, 8)) - 1;
  for (int y = 0; y < height; ++y) {
    if ((TIFFReadScanline(tif, line.data(), static_cast<std::uint32_t>(y), 0) < 0 && !file.tolerate_errors) ||
        file.Failed()) {
      return false;
    }
    std::uint8_t* row = out.Row(y);
    if (bits == 1) {
      for (std::size_t i = 0; i < line_bytes; ++i)
        row[i] = invert ? static_cast<std::uint8_t>(~line[i]) : line[i];
      continue;
    }
    for (int x = 0; x < width; ++x) {
      int v = 0;
      if (bits == 16) {
        std::uint16_t sample = 0;
        std::memcpy(&sample, line.data() + 2 * x, 2);  // libtiff delivers native byte order
        v = sample >> 8;
      } else {
        const int per_byte = 8 / bits;
        v = line[x / per_byte] >> (8 - bits * (x % per_byte + 1)) & max;
        if (gray && bits < 8) v = v * 255 / max;
      }
      row[x] = static_cast<std::uint8_t>(invert ? 255 - v : v);
    }
  }
  return true;
}

// Anything else, through libtiff's RGBA conversion.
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
  std::uint16_t extra_count = 0;
  std::uint16_t* extra_types = nullptr;
  const bool associated = TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra_types) != 0 &&
                          extra_count > 0 && extra_types[0] == EXTRASAMPLE_ASSOCALPHA;
  const bool alpha =
      std::any_of(raster.get(), raster.get() + pixels, [](std::uint32_t p) { return TIFFGetA(p) != 255; });
  if (!out.Allocate(width, height, PixelFormat::ie24RGB)) return false;
  if (alpha && !out.AllocateAlpha()) return false;
  for (int y = 0; y < height; ++y) {
    const std::uint32_t* source = raster.get() + static_cast<std::size_t>(y) * width;
    std::uint8_t* row = out.Row(y);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = source[x];
      unsigned r = TIFFGetR(p), g = TIFFGetG(p), b = TIFFGetB(p);
      const unsigned a = TIFFGetA(p);
      if (associated && a != 0 && a != 255) {
        r = std::min(255u, (r * 255 + a / 2) / a);
        g = std::min(255u, (g * 255 + a / 2) / a);
        b = std::min(255u, (b * 255 + a / 2) / a);
      }
      row[3 * x] = static_cast<std::uint8_t>(b);
      row[3 * x + 1] = static_cast<std::uint8_t>(g);
      row[3 * x + 2] = static_cast<std::uint8_t>(r);
      if (alpha) out.AlphaRow(y)[x] = static_cast<std::uint8_t>(a);
    }
  }
  return true;
}

// Decodes the first page. With `problems`, errors do not stop decoding: the errors and warnings libtiff
// reported while decoding are counted there instead.
bool DecodeTiff(ByteSpan data, Bitmap& out, int* problems = nullptr) {
  MemoryFile file{data};
  file.tolerate_errors = problems != nullptr;
  TiffPtr tif = OpenMemory(file);
  if (!tif) return false;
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
  bool ok = ReadDirect(tif.get(), file, static_cast<int>(width), static_cast<int>(height), out, handled);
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

// Bare fax data says nothing of its width, bit order or coding: each likely combination is decoded, and the
// one libtiff reports fewest problems with wins. A page where more than half the lines have problems is
// not fax data; one without its end-of-page codes has been cut short.
bool DecodeBareFax(ByteSpan data, Bitmap& out) {
  constexpr std::uint32_t kMaxFaxBytes = 64u << 20;
  if (data.empty() || data.size() > kMaxFaxBytes) return false;
  const FaxLines msb = CountFaxLines(Bits{data, false});
  const FaxLines lsb = CountFaxLines(Bits{data, true});
  const bool lsb_first = lsb.lines > msb.lines;
  const FaxLines& page = lsb_first ? lsb : msb;
  const int lines = page.lines;
  if (lines == 0 || !page.page_end) return false;
  static constexpr int kWidths[] = {1728, 2048, 2432, 1216, 864};
  int best_problems = -1;
  for (const bool two_dimensional : {false, true}) {
    for (const int width : kWidths) {
      const std::vector<std::uint8_t> tiff = WrapFax(data, width, lines, lsb_first, two_dimensional);
      Bitmap candidate;
      int problems = 0;
      if (!DecodeTiff(ByteSpan(tiff.data(), tiff.size()), candidate, &problems)) continue;
      if (best_problems < 0 || problems < best_problems) {
        best_problems = problems;
        out = std::move(candidate);
        if (problems == 0) return true;
      }
    }
  }
  return best_problems >= 0 && best_problems <= lines / 2;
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

}  // namespace petlehod
