// Windows bitmaps (BMP, DIB, RLE), read by our own code: every offset and size in the file is checked
// against the bytes there are before it is used.
//
// Accepted: files with the 14-byte "BM" file header and bare DIBs that start with the info header; info
// headers of 12 bytes (OS/2 1.x and Windows core), 16 and 64 (OS/2 2.x), 40, 52, 56, 108 and 124 (Windows);
// 1, 2, 4 and 8 bits with a palette, 16, 24 and 32 bits direct, RLE8 and RLE4, bit-field masks, bottom-up
// and top-down rows, and JPEG or PNG data carried inside.
//
// Formats: a 1-bit image whose palette is exactly black then white is ie1g (the same bits); other palette
// images are ie8p; direct colour is ie24RGB, with an alpha channel when the file carries alpha that is not
// zero everywhere (many 32-bit files leave the fourth byte zero and mean no transparency by it).
//
// Damage: a file whose pixel data ends early loads nothing, with one allowance real files need: the last
// row may lack the bytes that would pad it to 32 bits. RLE data must reach its end-of-bitmap code or the end
// of the last row, and an RLE header whose size is out of all proportion to its codes is refused before
// allocating. A file header whose pixel offset points into the headers (some writers leave it 0) is
// ignored, and the pixels are taken from right after the palette. A palette that the pixel offset cuts
// short is read as far as it goes: the missing entries show black.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "imaging/byte_reader.h"
#include "imaging/reader_guard.h"
#include "imaging/readers.h"

namespace petlehod {

namespace {

using imaging_bytes::U16Le;
using imaging_bytes::U32Le;

// Compression codes of the info header.
enum Compression : std::uint32_t {
  kBiRgb = 0,
  kBiRle8 = 1,
  kBiRle4 = 2,
  kBiBitfields = 3,  // OS/2 2.x: Huffman 1D, not supported
  kBiJpeg = 4,       // OS/2 2.x: RLE24, not supported
  kBiPng = 5,
  kBiAlphaBitfields = 6,
};

constexpr std::size_t kFileHeaderSize = 14;

std::int32_t I32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(U32Le(p));
}

struct Header {
  std::size_t size = 0;  // bytes of the info header
  bool core = false;     // 12-byte header: 16-bit sizes, 3-byte palette entries, no compression
  bool os2 = false;      // OS/2 2.x header: compression codes 3 and 4 mean other things
  std::int64_t width = 0;
  std::int64_t height = 0;  // negative: rows stored top-down
  int bit_count = 0;
  std::uint32_t compression = kBiRgb;
  std::uint32_t size_image = 0;
  std::uint32_t colors_used = 0;
  std::uint32_t masks[4] = {};  // red, green, blue, alpha, when the header holds them (52 bytes and up)
};

bool ReadInfoHeader(ByteSpan data, std::size_t start, Header& header) {
  if (data.size() - start < 4) return false;
  const std::uint8_t* p = data.data() + start;
  header.size = U32Le(p);
  switch (header.size) {
    case 12:
    case 16:
    case 40:
    case 52:
    case 56:
    case 64:
    case 108:
    case 124:
      break;
    default:
      return false;
  }
  if (data.size() - start < header.size) return false;
  if (header.size == 12) {
    header.core = true;
    header.width = U16Le(p + 4);
    header.height = U16Le(p + 6);
    header.bit_count = U16Le(p + 10);
    return true;
  }
  header.os2 = header.size == 16 || header.size == 64;
  header.width = I32(p + 4);
  header.height = I32(p + 8);
  header.bit_count = U16Le(p + 14);
  if (header.size >= 40) {
    header.compression = U32Le(p + 16);
    header.size_image = U32Le(p + 20);
    header.colors_used = U32Le(p + 32);
  }
  if (header.size >= 52 && !header.os2) {
    for (int i = 0; i < 3; ++i) {
      header.masks[i] = U32Le(p + 40 + 4 * i);
    }
    if (header.size >= 56) header.masks[3] = U32Le(p + 52);
  }
  return true;
}

// One colour field of a bit-field pixel, scaled to 8 bits through a table.
struct Field {
  std::uint32_t mask = 0;
  int shift = 0;                // the field's lowest bit, plus the bits dropped to keep the table small
  std::uint8_t scale[65536]{};  // field value >> shift to 8 bits

  void Set(std::uint32_t new_mask) {
    mask = new_mask;
    if (mask == 0) return;
    shift = std::countr_zero(mask);
    std::uint32_t top = mask >> shift;  // all ones for a contiguous field
    const int width = std::bit_width(top);
    if (width > 16) {
      shift += width - 16;
      top >>= width - 16;
    }
    for (std::uint32_t i = 0; i <= top; ++i) {
      scale[i] = static_cast<std::uint8_t>((static_cast<std::uint64_t>(i) * 255 + top / 2) / top);
    }
  }
  // A mask with holes yields values above the field's top: they are cut to its bits.
  std::uint8_t Get(std::uint32_t pixel) const {
    return mask == 0 ? 0 : scale[std::min<std::uint32_t>((pixel & mask) >> shift, 65535)];
  }
};

std::uint32_t ReadPixel(const std::uint8_t* p, int bytes) {
  switch (bytes) {
    case 2:
      return U16Le(p);
    case 3:
      return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
             static_cast<std::uint32_t>(p[2]) << 16;
    default:
      return U32Le(p);
  }
}

// Bytes the pixel rows occupy, as stored: the row stride and what the last row needs at least.
struct Rows {
  const std::uint8_t* first = nullptr;  // first stored row
  std::size_t stride = 0;
  int height = 0;
  bool top_down = false;

  const std::uint8_t* Stored(int i) const { return first + stride * static_cast<std::size_t>(i); }
  int BitmapRow(int i) const { return top_down ? i : height - 1 - i; }
};

void UnpackIndexes(const std::uint8_t* source, int width, int bits, std::uint8_t* indexes) {
  if (bits == 8) {
    std::memcpy(indexes, source, static_cast<std::size_t>(width));
    return;
  }
  const int per_byte = 8 / bits;
  const int mask = (1 << bits) - 1;
  for (int x = 0; x < width; ++x) {
    const int shift = 8 - bits * (x % per_byte + 1);
    indexes[x] = static_cast<std::uint8_t>(source[x / per_byte] >> shift & mask);
  }
}

bool AnyFourthByte(const Rows& rows, int width) {
  for (int i = 0; i < rows.height; ++i) {
    const std::uint8_t* p = rows.Stored(i);
    for (int x = 0; x < width; ++x) {
      if (p[4 * x + 3] != 0) return true;
    }
  }
  return false;
}

// 32-bit pixels in the usual blue, green, red, alpha byte order.
bool ReadBgra(const Rows& rows, Bitmap& out, bool alpha_allowed) {
  const int width = out.Width();
  if (alpha_allowed && AnyFourthByte(rows, width) && !out.AllocateAlpha()) return false;
  for (int i = 0; i < rows.height; ++i) {
    const std::uint8_t* source = rows.Stored(i);
    const int y = rows.BitmapRow(i);
    std::uint8_t* bgr = out.Row(y);
    for (int x = 0; x < width; ++x) {
      bgr[3 * x] = source[4 * x];
      bgr[3 * x + 1] = source[4 * x + 1];
      bgr[3 * x + 2] = source[4 * x + 2];
    }
    if (out.HasAlpha()) {
      std::uint8_t* alpha = out.AlphaRow(y);
      for (int x = 0; x < width; ++x) {
        alpha[x] = source[4 * x + 3];
      }
    }
  }
  return true;
}

// 16, 24 or 32-bit pixels through masks.
bool ReadBitfields(const Rows& rows, Bitmap& out, int bits, const std::uint32_t (&masks)[4]) {
  const int width = out.Width();
  const int bytes = bits / 8;
  auto fields = std::make_unique<Field[]>(4);
  for (int c = 0; c < 4; ++c) {
    fields[c].Set(masks[c]);
  }
  bool alpha = false;
  if (masks[3] != 0) {
    for (int i = 0; i < rows.height && !alpha; ++i) {
      const std::uint8_t* p = rows.Stored(i);
      for (int x = 0; x < width && !alpha; ++x) {
        alpha = (ReadPixel(p + bytes * x, bytes) & masks[3]) != 0;
      }
    }
  }
  if (alpha && !out.AllocateAlpha()) return false;
  for (int i = 0; i < rows.height; ++i) {
    const std::uint8_t* source = rows.Stored(i);
    const int y = rows.BitmapRow(i);
    std::uint8_t* bgr = out.Row(y);
    std::uint8_t* alpha_row = alpha ? out.AlphaRow(y) : nullptr;
    for (int x = 0; x < width; ++x) {
      const std::uint32_t pixel = ReadPixel(source + bytes * x, bytes);
      bgr[3 * x] = fields[2].Get(pixel);
      bgr[3 * x + 1] = fields[1].Get(pixel);
      bgr[3 * x + 2] = fields[0].Get(pixel);
      if (alpha_row != nullptr) alpha_row[x] = fields[3].Get(pixel);
    }
  }
  return true;
}

// RLE8 and RLE4. Pixels the codes never reach keep index 0; runs past the right edge are cut there, and a
// delta past the last row ends the image.
bool ReadRle(ByteSpan codes, bool rle4, Bitmap& out, bool top_down) {
  const int width = out.Width();
  const int height = out.Height();
  std::memset(out.Row(0), 0, out.ByteSize());
  std::size_t pos = 0;
  std::int64_t x = 0;  // may run past the row; nothing is written there
  std::int64_t y = 0;  // rows in stored order
  const auto put = [&](std::uint8_t* row, std::uint8_t index) {
    if (x < width) row[x] = index;
    ++x;
  };
  while (y < height) {
    if (codes.size() - pos < 2) return false;  // cut short before the end of the bitmap
    const std::uint8_t count = codes[pos];
    const std::uint8_t value = codes[pos + 1];
    pos += 2;
    std::uint8_t* row = out.Row(static_cast<int>(top_down ? y : height - 1 - y));
    if (count > 0) {
      // A run of one index (RLE8) or of two alternating indexes (RLE4).
      for (int i = 0; i < count && x < width; ++i) {
        put(row, rle4 ? (i & 1 ? value & 0x0F : value >> 4) : value);
      }
      continue;
    }
    switch (value) {
      case 0:  // end of line
        x = 0;
        ++y;
        break;
      case 1:  // end of bitmap
        return true;
      case 2:  // delta: move right and down
        if (codes.size() - pos < 2) return false;
        x += codes[pos];
        y += codes[pos + 1];
        pos += 2;
        break;
      default: {  // absolute run of `value` indexes, padded to a 16-bit boundary
        const std::size_t bytes = rle4 ? (value + 1u) / 2 : value;
        if (codes.size() - pos < bytes) return false;
        const std::uint8_t* p = codes.data() + pos;
        for (int i = 0; i < value && x < width; ++i) {
          put(row, rle4 ? (i & 1 ? p[i / 2] & 0x0F : p[i / 2] >> 4) : p[i]);
        }
        // The padding byte may be missing at the very end of the data.
        pos = std::min(codes.size(), pos + bytes + (bytes & 1));
        break;
      }
    }
  }
  return true;
}

bool Decode(ByteSpan data, Bitmap& out) {
  std::size_t start = 0;
  bool has_file_header = false;
  std::uint32_t pixel_offset_field = 0;
  if (data.size() >= 2 && data[0] == 'B' && data[1] == 'M') {
    if (data.size() < kFileHeaderSize) return false;
    has_file_header = true;
    pixel_offset_field = U32Le(data.data() + 10);
    start = kFileHeaderSize;
  }
  Header header;
  if (!ReadInfoHeader(data, start, header)) return false;

  const int bits = header.bit_count;
  const std::uint32_t compression = header.compression;
  const bool os2 = header.core || header.os2;
  const bool bitfields = !os2 && (compression == kBiBitfields || compression == kBiAlphaBitfields);
  const bool embedded = !os2 && (compression == kBiJpeg || compression == kBiPng);
  const bool palette_image = bits == 1 || bits == 2 || bits == 4 || bits == 8;
  bool valid = false;
  switch (compression) {
    case kBiRgb:
      valid = palette_image || bits == 16 || bits == 24 || bits == 32;
      break;
    case kBiRle8:
      valid = bits == 8;
      break;
    case kBiRle4:
      valid = bits == 4;
      break;
    default:
      valid = (bitfields && (bits == 16 || bits == 24 || bits == 32)) || embedded;
      break;
  }
  if (!valid) return false;

  // Masks after a 40-byte header; larger headers hold them inside.
  std::uint32_t masks[4] = {header.masks[0], header.masks[1], header.masks[2], header.masks[3]};
  std::size_t masks_size = 0;
  if (bitfields && header.size == 40) {
    masks_size = compression == kBiAlphaBitfields ? 16 : 12;
    if (data.size() - start - header.size < masks_size) return false;
    const std::uint8_t* p = data.data() + start + header.size;
    for (std::size_t i = 0; i < masks_size / 4; ++i) {
      masks[i] = U32Le(p + 4 * i);
    }
  }
  if (bitfields && compression == kBiBitfields && header.size < 56) masks[3] = 0;

  // The palette, then the pixels.
  const std::size_t palette_start = start + header.size + masks_size;
  const std::size_t entry_size = header.core ? 3 : 4;
  std::size_t table_entries = header.colors_used;
  if (palette_image) {
    const std::size_t full = std::size_t{1} << bits;
    table_entries = table_entries == 0 ? full : std::min(table_entries, full);
  }
  std::size_t pixel_offset = 0;
  if (has_file_header && pixel_offset_field >= palette_start) {
    pixel_offset = pixel_offset_field;
  } else {
    if ((data.size() - palette_start) / entry_size < table_entries) return false;
    pixel_offset = palette_start + table_entries * entry_size;
  }
  if (pixel_offset > data.size()) return false;
  const ByteSpan pixel_data = data.subspan(pixel_offset);

  if (embedded) {
    ByteSpan inner = pixel_data;
    if (header.size_image != 0 && header.size_image <= inner.size()) inner = inner.first(header.size_image);
    return compression == kBiJpeg ? ReadJpeg(inner, out) : ReadPng(inner, out);
  }

  if (header.width <= 0 || header.height == 0 || header.height == INT_MIN) return false;
  const bool top_down = header.height < 0;
  const std::int64_t height64 = top_down ? -header.height : header.height;
  if (header.width > Bitmap::kMaxDimension || height64 > Bitmap::kMaxDimension) return false;
  const int width = static_cast<int>(header.width);
  const int height = static_cast<int>(height64);

  std::vector<PaletteEntry> palette;
  if (palette_image) {
    const std::size_t readable = (pixel_offset - palette_start) / entry_size;
    palette.resize(std::min(table_entries, readable));
    for (std::size_t i = 0; i < palette.size(); ++i) {
      const std::uint8_t* entry = data.data() + palette_start + entry_size * i;
      palette[i] = PaletteEntry{entry[0], entry[1], entry[2]};
    }
  }
  const bool black_and_white = bits == 1 && palette.size() == 2 && palette[0] == PaletteEntry{0, 0, 0} &&
                               palette[1] == PaletteEntry{255, 255, 255};
  const PixelFormat format = black_and_white ? PixelFormat::ie1g
                             : palette_image ? PixelFormat::ie8p
                                             : PixelFormat::ie24RGB;
  if (!Bitmap::SizeAllowed(width, height, format)) return false;

  if (compression == kBiRle8 || compression == kBiRle4) {
    // A few bytes of codes can describe any size (an end-of-bitmap code leaves the rest at index 0): the
    // size must be one the codes could plausibly fill.
    const std::uint64_t pixel_bytes =
        std::uint64_t(Bitmap::RowLengthFor(width, BitsPerPixel(format))) * height;
    if (!imaging_bytes::PlausibleSize(pixel_data.size(), pixel_bytes)) return false;
    if (!out.Allocate(width, height, format)) return false;
    out.Palette() = std::move(palette);
    return ReadRle(pixel_data, compression == kBiRle4, out, top_down);
  }

  // Uncompressed rows, each padded to 32 bits; the last one may lack its padding.
  Rows rows;
  rows.stride = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
  const std::size_t last_row = (static_cast<std::size_t>(width) * bits + 7) / 8;
  if (pixel_data.size() < last_row ||
      (pixel_data.size() - last_row) / rows.stride < static_cast<std::size_t>(height - 1)) {
    return false;
  }
  rows.first = pixel_data.data();
  rows.height = height;
  rows.top_down = top_down;

  if (!out.Allocate(width, height, format)) return false;
  if (format == PixelFormat::ie8p) out.Palette() = std::move(palette);

  if (bitfields) {
    // The common 32-bit layout needs no masks.
    const bool plain = bits == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF &&
                       (masks[3] == 0 || masks[3] == 0xFF000000u);
    return plain ? ReadBgra(rows, out, masks[3] != 0) : ReadBitfields(rows, out, bits, masks);
  }
  switch (bits) {
    case 32:
      return ReadBgra(rows, out, true);
    case 24:
      for (int i = 0; i < height; ++i) {
        std::memcpy(out.Row(rows.BitmapRow(i)), rows.Stored(i), last_row);
      }
      return true;
    case 16: {
      const std::uint32_t rgb555[4] = {0x7C00, 0x03E0, 0x001F, 0};
      return ReadBitfields(rows, out, bits, rgb555);
    }
    default:
      for (int i = 0; i < height; ++i) {
        if (format == PixelFormat::ie1g) {
          std::memcpy(out.Row(rows.BitmapRow(i)), rows.Stored(i), last_row);
        } else {
          UnpackIndexes(rows.Stored(i), width, bits, out.Row(rows.BitmapRow(i)));
        }
      }
      return true;
  }
}

}  // namespace

bool ReadBmp(ByteSpan data, Bitmap& out) {
  return imaging_bytes::GuardedRead(out, [&] { return Decode(data, out); });
}

}  // namespace petlehod
