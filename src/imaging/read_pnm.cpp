// Portable bitmap, graymap and pixmap files (PBM, PGM, PPM; PXM names any of them), read by our own code:
// the plain (ASCII) kinds P1, P2, P3 and the raw kinds P4, P5, P6.
//
// Bitmaps become ie1g (PBM's 1 is black, the bitmap's set bit is white, so the bits are inverted), graymaps
// ie8g and pixmaps ie24RGB. Samples are scaled from the file's maximum value to 8 bits, so a 16-bit file
// (maximum above 255, two bytes a sample, most significant first) is reduced, and a file whose maximum is
// below 255 is stretched to the full range; a raw file whose maximum is 255 is copied as it is. Samples
// above the maximum are taken as the maximum.
//
// Damage: the raster must be there in full; a raw file cut short, or a plain file that runs out of numbers,
// loads nothing. The size is checked against what the file can hold before anything is allocated.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/byte_reader.h"
#include "imaging/memory_prefault.h"
#include "imaging/reader_guard.h"
#include "imaging/readers.h"

namespace petlehod {

namespace {

using imaging_bytes::ByteReader;

bool IsSpace(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Walks the header and the plain rasters: numbers separated by white space, with comments from '#' to the
// end of the line.
class Tokens {
 public:
  explicit Tokens(ByteSpan data, std::size_t position) : data_(data), position_(position) {}

  std::size_t position() const { return position_; }

  void SkipSpaceAndComments() {
    while (position_ < data_.size()) {
      const std::uint8_t c = data_[position_];
      if (c == '#') {
        while (position_ < data_.size() && data_[position_] != '\n' && data_[position_] != '\r')
          ++position_;
      } else if (IsSpace(c)) {
        ++position_;
      } else {
        break;
      }
    }
  }

  // A decimal number up to `limit`; false when there is none or it is larger.
  bool Number(std::uint32_t limit, std::uint32_t& value) {
    SkipSpaceAndComments();
    std::uint64_t v = 0;
    const std::size_t start = position_;
    while (position_ < data_.size() && data_[position_] >= '0' && data_[position_] <= '9') {
      v = v * 10 + (data_[position_] - '0');
      if (v > limit) return false;
      ++position_;
    }
    if (position_ == start) return false;
    value = static_cast<std::uint32_t>(v);
    return true;
  }

  // One digit of a plain bitmap: '0' or '1', with or without white space between them.
  bool Bit(bool& set) {
    SkipSpaceAndComments();
    if (position_ >= data_.size()) return false;
    const std::uint8_t c = data_[position_++];
    if (c != '0' && c != '1') return false;
    set = c == '1';
    return true;
  }

 private:
  ByteSpan data_;
  std::size_t position_;
};

// Maps samples 0..max_value to 0..255.
struct Scale {
  std::uint32_t max_value;
  std::uint8_t operator()(std::uint32_t v) const {
    v = std::min(v, max_value);
    return static_cast<std::uint8_t>((static_cast<std::uint64_t>(v) * 255 + max_value / 2) / max_value);
  }
};

// What the header says, and where the raster starts.
struct Header {
  int kind = 0;  // 1 to 6
  bool plain = false;
  bool bits = false;
  int channels = 1;
  std::uint32_t width = 0, height = 0, max_value = 1;
  std::size_t raster = 0;
};

// Reads the header from the start of `data`; false when it is not one, or does not end within `data`.
bool ReadHeader(ByteSpan data, Header& h) {
  if (data.size() < 2 || data[0] != 'P' || data[1] < '1' || data[1] > '6') return false;
  h.kind = data[1] - '0';
  h.plain = h.kind <= 3;
  h.bits = h.kind == 1 || h.kind == 4;
  h.channels = h.kind == 3 || h.kind == 6 ? 3 : 1;

  Tokens tokens(data, 2);
  if (data.size() > 2 && !IsSpace(data[2]) && data[2] != '#') return false;
  if (!tokens.Number(Bitmap::kMaxDimension, h.width) || !tokens.Number(Bitmap::kMaxDimension, h.height)) {
    return false;
  }
  if (!h.bits && (!tokens.Number(65535, h.max_value) || h.max_value == 0)) return false;
  if (h.width == 0 || h.height == 0) return false;

  // Exactly one white space character ends the header of a raw file.
  h.raster = tokens.position();
  if (h.raster >= data.size() || !IsSpace(data[h.raster])) return false;
  ++h.raster;
  return true;
}

bool Decode(ByteSpan data, Bitmap& out) {
  Header header;
  if (!ReadHeader(data, header)) return false;
  const auto [kind, plain, bits, channels, width, height, max_value, raster] = header;
  const PixelFormat format = bits            ? PixelFormat::ie1g
                             : channels == 3 ? PixelFormat::ie24RGB
                                             : PixelFormat::ie8g;
  if (!Bitmap::SizeAllowed(static_cast<int>(width), static_cast<int>(height), format)) return false;

  const std::uint64_t samples = std::uint64_t{width} * height * channels;
  const int sample_bytes = max_value > 255 ? 2 : 1;
  const std::size_t left = data.size() - raster;
  // What the raster needs at least: raw rows in full, or one character per plain sample.
  const std::uint64_t needed = plain  ? samples
                               : bits ? std::uint64_t{(width + 7) / 8} * height
                                      : samples * sample_bytes;
  if (needed > left) return false;

  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);
  if (!out.Allocate(w, h, format)) return false;
  const Scale scale{max_value};

  if (kind == 4) {
    ByteReader reader(data, raster);
    const std::size_t row_bytes = (width + 7) / 8;
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* source = reader.Take(row_bytes);
      std::uint8_t* row = out.Row(y);
      for (std::size_t i = 0; i < row_bytes; ++i)
        row[i] = static_cast<std::uint8_t>(~source[i]);
    }
    return true;
  }
  if (kind == 5 || kind == 6) {
    // The kernel provides the new image's pages on another thread while the rows are filled.
    const MemoryPrefault prefault(out.Row(0), out.ByteSize());
    const std::uint8_t* p = data.data() + raster;
    const std::size_t samples_per_row = static_cast<std::size_t>(w) * channels;
    if (max_value == 255) {
      // Already 8-bit: rows are copied, pixmaps turned from red, green, blue to blue, green, red.
      for (int y = 0; y < h; ++y, p += samples_per_row) {
        std::uint8_t* row = out.Row(y);
        if (channels == 1) {
          std::memcpy(row, p, samples_per_row);
          continue;
        }
        for (int x = 0; x < w; ++x) {
          row[3 * x] = p[3 * x + 2];
          row[3 * x + 1] = p[3 * x + 1];
          row[3 * x + 2] = p[3 * x];
        }
      }
      return true;
    }
    // Any other maximum: each sample value's 8-bit level looked up.
    std::vector<std::uint8_t> levels(std::size_t{sample_bytes == 2 ? 65536u : 256u});
    for (std::size_t v = 0; v < levels.size(); ++v)
      levels[v] = scale(static_cast<std::uint32_t>(v));
    for (int y = 0; y < h; ++y) {
      std::uint8_t* row = out.Row(y);
      for (int x = 0; x < w; ++x) {
        for (int c = 0; c < channels; ++c) {
          const std::uint32_t v = sample_bytes == 2 ? imaging_bytes::U16Be(p) : *p;
          p += sample_bytes;
          // Pixmaps are red, green, blue in the file and blue, green, red in the bitmap.
          row[channels == 3 ? 3 * x + 2 - c : x] = levels[v];
        }
      }
    }
    return true;
  }

  Tokens values(data, raster);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = out.Row(y);
    if (kind == 1) {
      std::memset(row, 0, out.RowLength());
      for (int x = 0; x < w; ++x) {
        bool black = false;
        if (!values.Bit(black)) return false;
        if (!black) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
      continue;
    }
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < channels; ++c) {
        std::uint32_t v = 0;
        if (!values.Number(UINT32_MAX, v)) return false;
        row[channels == 3 ? 3 * x + 2 - c : x] = scale(v);
      }
    }
  }
  return true;
}

}  // namespace

bool ReadPnm(ByteSpan data, Bitmap& out) {
  return imaging_bytes::GuardedRead(out, [&] { return Decode(data, out); });
}

ReducedRead ReadPnmReduced(ByteInput& input, int min_width, int min_height, Bitmap& out, ImageSize& full) {
  out.Clear();
  full = {};
  try {
    // The header, comments and all, lies within the file's first bytes.
    constexpr std::size_t kHeadBytes = 64 * 1024;
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(kHeadBytes, input.Size())));
    head.resize(input.ReadAt(0, head.data(), head.size()));
    Header h;
    if (!ReadHeader(head, h)) {
      // A header longer than that, or none.
      return head.size() == kHeadBytes && head[0] == 'P' ? ReducedRead::kUnsupported : ReducedRead::kFailed;
    }
    if (h.plain) return ReducedRead::kUnsupported;
    const int width = static_cast<int>(h.width), height = static_cast<int>(h.height);
    const int sample_bytes = h.max_value > 255 ? 2 : 1;
    const std::size_t row_bytes = h.bits ? (h.width + 7) / 8 : std::size_t{h.width} * h.channels * sample_bytes;
    if (input.Size() < h.raster || (input.Size() - h.raster) / row_bytes < h.height) return ReducedRead::kFailed;
    full = {width, height};
    BoxReducer reducer;
    if (!reducer.Start(width, height, ReductionFactor(width, height, min_width, min_height), false, out)) {
      out.Clear();
      return ReducedRead::kFailed;
    }
    std::vector<std::uint8_t> levels(std::size_t{sample_bytes == 2 ? 65536u : 256u});
    for (std::size_t v = 0; v < levels.size(); ++v)
      levels[v] = Scale{h.max_value}(static_cast<std::uint32_t>(v));
    std::vector<std::uint8_t> row(row_bytes);
    std::vector<std::uint8_t> bgr(std::size_t{h.width} * 3);
    SequentialReader reader(input, h.raster);
    for (int y = 0; y < height; ++y) {
      if (!reader.Read(row.data(), row_bytes)) {
        out.Clear();
        return ReducedRead::kFailed;
      }
      std::uint8_t* p = bgr.data();
      for (int x = 0; x < width; ++x, p += 3) {
        if (h.bits) {
          p[0] = p[1] = p[2] = (row[x >> 3] >> (7 - (x & 7)) & 1) != 0 ? 0 : 255;  // a set bit is black
          continue;
        }
        for (int c = 0; c < h.channels; ++c) {
          const std::size_t at = (std::size_t(x) * h.channels + c) * sample_bytes;
          const std::uint32_t v = sample_bytes == 2 ? imaging_bytes::U16Be(&row[at]) : row[at];
          if (h.channels == 1) {
            p[0] = p[1] = p[2] = levels[v];
          } else {
            p[2 - c] = levels[v];  // red, green, blue in the file
          }
        }
      }
      reducer.AddRow(bgr.data());
    }
    return ReducedRead::kDecoded;
  } catch (const std::exception&) {
    out.Clear();
    return ReducedRead::kFailed;
  }
}

}  // namespace petlehod
