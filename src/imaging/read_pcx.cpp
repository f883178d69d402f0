// PCX (PaintBrush) files and the pages of multi-page DCX files, read by our own code.
//
// A PCX file is a 128-byte header, run-length coded scan lines (each line holds every plane of one row in
// turn, each plane `bytes_per_line` long), and for 256-colour images a palette at the end. Kinds read:
//   1 bit, 1 plane          black and white: ie1g (or ie8p when the header's palette says other colours)
//   1 bit, 2 to 4 planes    up to 16 colours from the header's palette, the planes giving the index bits
//   2 or 4 bits, 1 plane    up to 16 colours from the header's palette
//   8 bits, 1 plane         256 colours from the palette at the end (gray, when the header says so)
//   8 bits, 3 or 4 planes   red, green, blue (and alpha): ie24RGB
// Runs may carry over from one line to the next, as some writers produce. A file whose lines run out
// before the last row loads nothing.
//
// A DCX file starts with its signature and a table of page offsets; each page is a PCX file.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/byte_reader.h"
#include "imaging/reader_guard.h"
#include "imaging/readers.h"

namespace petlehod {

namespace {

using imaging_bytes::ByteReader;
using imaging_bytes::U16Le;

constexpr std::size_t kHeaderSize = 128;
constexpr std::uint32_t kDcxSignature = 987654321;
constexpr int kMaxRunLength = 63;
constexpr int kGrayscalePalette = 2;  // the header's palette type for gray images

// Run-length decoding that keeps its state between lines.
class RunDecoder {
 public:
  RunDecoder(ByteSpan data, bool compressed) : data_(data), compressed_(compressed) {}

  bool Fill(std::uint8_t* out, std::size_t count) {
    if (!compressed_) {
      if (data_.size() - position_ < count) return false;
      std::memcpy(out, data_.data() + position_, count);
      position_ += count;
      return true;
    }
    std::size_t done = 0;
    while (done < count) {
      if (run_ == 0) {
        if (position_ >= data_.size()) return false;
        const std::uint8_t c = data_[position_++];
        if ((c & 0xC0) == 0xC0) {
          if (position_ >= data_.size()) return false;
          run_ = c & 0x3F;
          value_ = data_[position_++];
        } else {
          run_ = 1;
          value_ = c;
        }
      }
      const std::size_t n = std::min<std::size_t>(run_, count - done);
      std::memset(out + done, value_, n);
      done += n;
      run_ -= static_cast<int>(n);
    }
    return true;
  }

 private:
  ByteSpan data_;
  bool compressed_;
  std::size_t position_ = 0;
  int run_ = 0;
  std::uint8_t value_ = 0;
};

bool DecodePcx(ByteSpan data, Bitmap& out) {
  if (data.size() < kHeaderSize) return false;
  const std::uint8_t* h = data.data();
  if (h[0] != 0x0A || h[2] > 1) return false;
  const bool compressed = h[2] == 1;
  const int bits = h[3];
  const int x_min = U16Le(h + 4), y_min = U16Le(h + 6), x_max = U16Le(h + 8), y_max = U16Le(h + 10);
  const int planes = h[65];
  const std::size_t bytes_per_line = U16Le(h + 66);
  if (x_max < x_min || y_max < y_min) return false;
  const int width = x_max - x_min + 1;
  const int height = y_max - y_min + 1;

  enum class Kind { kPlanarIndex, kPackedIndex, kRgb } kind;
  if (bits == 1 && planes >= 1 && planes <= 4) {
    kind = Kind::kPlanarIndex;
  } else if ((bits == 2 || bits == 4 || bits == 8) && planes == 1) {
    kind = Kind::kPackedIndex;
  } else if (bits == 8 && (planes == 3 || planes == 4)) {
    kind = Kind::kRgb;
  } else {
    return false;
  }
  if (bytes_per_line < (static_cast<std::size_t>(width) * bits + 7) / 8) return false;

  std::vector<PaletteEntry> palette;
  for (int i = 0; i < 16; ++i) {
    const std::uint8_t* e = h + 16 + 3 * i;
    palette.push_back(PaletteEntry{e[2], e[1], e[0]});
  }
  bool gray = false;
  ByteSpan body = data.subspan(kHeaderSize);
  if (bits == 8 && planes == 1) {
    // The 256-colour palette: a marker byte and 768 bytes at the very end.
    if (data.size() >= kHeaderSize + 769 && data[data.size() - 769] == 0x0C) {
      const std::uint8_t* e = data.data() + data.size() - 768;
      palette.clear();
      for (int i = 0; i < 256; ++i, e += 3)
        palette.push_back(PaletteEntry{e[2], e[1], e[0]});
      body = body.first(body.size() - 769);
    } else if (U16Le(h + 68) == kGrayscalePalette) {
      gray = true;
    } else {
      return false;  // the palette is missing: the file has been cut short
    }
  }
  const bool black_and_white =
      bits == 1 && planes == 1 &&
      ((palette[0] == PaletteEntry{0, 0, 0} && palette[1] == PaletteEntry{255, 255, 255}) ||
       (palette[0] == PaletteEntry{0, 0, 0} && palette[1] == PaletteEntry{0, 0, 0}));
  const PixelFormat format = black_and_white      ? PixelFormat::ie1g
                             : gray               ? PixelFormat::ie8g
                             : kind == Kind::kRgb ? PixelFormat::ie24RGB
                                                  : PixelFormat::ie8p;
  if (!Bitmap::SizeAllowed(width, height, format)) return false;
  // Every decoded byte costs at least 1/63 of a byte of the file (a whole run in two bytes): a header that
  // asks for more than the file can give is refused before allocating.
  const std::size_t line_bytes = bytes_per_line * static_cast<std::size_t>(planes);
  const std::uint64_t expanded = std::uint64_t{line_bytes} * static_cast<std::uint64_t>(height);
  if (expanded > std::uint64_t{body.size()} * (compressed ? kMaxRunLength : 1)) return false;

  if (!out.Allocate(width, height, format)) return false;
  if (format == PixelFormat::ie8p) {
    palette.resize(std::size_t{1} << std::min(bits * planes, 8));
    out.Palette() = palette;
  }
  const bool alpha = kind == Kind::kRgb && planes == 4;
  if (alpha && !out.AllocateAlpha()) return false;

  RunDecoder decoder(body, compressed);
  std::vector<std::uint8_t> line(line_bytes);
  for (int y = 0; y < height; ++y) {
    if (!decoder.Fill(line.data(), line.size())) return false;
    std::uint8_t* row = out.Row(y);
    switch (kind) {
      case Kind::kPlanarIndex:
        if (format == PixelFormat::ie1g) {
          std::memcpy(row, line.data(), (static_cast<std::size_t>(width) + 7) / 8);
          break;
        }
        for (int x = 0; x < width; ++x) {
          int index = 0;
          for (int p = 0; p < planes; ++p) {
            index |= (line[bytes_per_line * p + x / 8] >> (7 - x % 8) & 1) << p;
          }
          row[x] = static_cast<std::uint8_t>(index);
        }
        break;
      case Kind::kPackedIndex: {
        if (bits == 8) {
          std::memcpy(row, line.data(), static_cast<std::size_t>(width));
          break;
        }
        const int per_byte = 8 / bits;
        const int mask = (1 << bits) - 1;
        for (int x = 0; x < width; ++x) {
          const int shift = 8 - bits * (x % per_byte + 1);
          row[x] = static_cast<std::uint8_t>(line[x / per_byte] >> shift & mask);
        }
        break;
      }
      case Kind::kRgb:
        for (int x = 0; x < width; ++x) {
          row[3 * x] = line[2 * bytes_per_line + x];
          row[3 * x + 1] = line[bytes_per_line + x];
          row[3 * x + 2] = line[x];
        }
        if (alpha)
          std::memcpy(out.AlphaRow(y), line.data() + 3 * bytes_per_line, static_cast<std::size_t>(width));
        break;
    }
  }
  return true;
}

// A DCX file's page table: up to 1023 offsets after the signature, ended by a zero.
constexpr int kMaxDcxPages = 1023;

// Page `page` of a DCX file: from its offset to the next page's, or to the end.
bool DecodeDcx(ByteSpan data, Bitmap& out, int page = 0) {
  if (page < 0 || page >= kMaxDcxPages) return false;
  ByteReader reader(data);
  if (reader.U32Le() != kDcxSignature) return false;
  reader.Skip(std::uint64_t{4} * static_cast<std::uint64_t>(page));
  const std::uint32_t first = reader.U32Le();
  const std::uint32_t second = page + 1 < kMaxDcxPages ? reader.U32Le() : 0;
  if (!reader.ok() || first == 0 || first >= data.size()) return false;
  std::size_t end = data.size();
  if (second > first && second <= data.size()) end = second;
  return DecodePcx(data.subspan(first, end - first), out);
}

}  // namespace

bool ReadPcx(ByteSpan data, Bitmap& out) {
  return imaging_bytes::GuardedRead(out, [&] { return DecodePcx(data, out); });
}

bool ReadDcx(ByteSpan data, Bitmap& out) {
  return imaging_bytes::GuardedRead(out, [&] { return DecodeDcx(data, out); });
}

bool ReadDcxPage(ByteSpan data, Bitmap& out, int page) {
  return imaging_bytes::GuardedRead(out, [&] { return DecodeDcx(data, out, page); });
}

int CountDcxPages(ByteSpan data) {
  ByteReader reader(data);
  if (reader.U32Le() != kDcxSignature) return 0;
  int count = 0;
  while (count < kMaxDcxPages) {
    const std::uint32_t offset = reader.U32Le();
    if (!reader.ok() || offset == 0 || offset >= data.size()) break;
    ++count;
  }
  return count;
}

}  // namespace petlehod
