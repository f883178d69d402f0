// Photoshop files (PSD, and PSB for large documents), read by our own code: the merged composite image
// that Photoshop stores after the layers, not the layers themselves.
//
// Colour modes and what they become:
//   bitmap (1 bit)                 ie1g (Photoshop's set bit is black, so the bits are inverted)
//   grayscale, duotone             ie8g (a duotone's ink curves are not applied: its gray is shown)
//   indexed                        ie8p with the file's 256-entry palette
//   RGB                            ie24RGB
//   CMYK                           ie24RGB (the file stores 255 for no ink)
//   Lab                            ie24RGB through CIE XYZ (D50) to sRGB
//   multichannel                   ie8g from the first channel
// Samples of 16 bits keep their high byte; 32-bit samples are floats from 0 to 1. When the layer section
// says so (a negative layer count), the first channel after the colour channels is the composite's
// transparency and becomes the alpha channel; other extra channels are masks and selections, not shown.
// Photoshop stores a transparent composite blended over white: for RGB and gray images the white is taken
// out again, so that the colours are those the alpha channel applies to.
//
// The composite is stored raw or PackBits-coded row by row (with a table of each row's coded length).
// Every section length and row length is checked against the file; a file whose composite is cut short
// loads nothing.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/byte_reader.h"
#include "imaging/reader_guard.h"
#include "imaging/readers.h"

namespace petlehod {

namespace {

using imaging_bytes::ByteReader;
using imaging_bytes::U16Be;
using imaging_bytes::U32Be;

enum ColorMode : std::uint16_t {
  kBitmap = 0,
  kGrayscale = 1,
  kIndexed = 2,
  kRgb = 3,
  kCmyk = 4,
  kMultichannel = 7,
  kDuotone = 8,
  kLab = 9,
};

enum Compression : std::uint16_t {
  kRaw = 0,
  kPackBits = 1,
};

constexpr int kMaxPsdDimension = 30000;
constexpr int kMaxPsbDimension = 300000;
constexpr int kMaxPackBitsRun = 128;

// PackBits: a count byte n, then n + 1 literal bytes (n from 0 to 127) or one byte repeated 1 - n times
// (n from -127 to -1); -128 is skipped. Fills exactly `out.size()` bytes or fails.
bool UnpackBits(ByteSpan in, std::span<std::uint8_t> out) {
  std::size_t i = 0, o = 0;
  while (o < out.size()) {
    if (i >= in.size()) return false;
    const int n = static_cast<std::int8_t>(in[i++]);
    if (n >= 0) {
      const std::size_t count = static_cast<std::size_t>(n) + 1;
      if (in.size() - i < count) return false;
      const std::size_t copied = std::min(count, out.size() - o);
      std::memcpy(out.data() + o, in.data() + i, copied);
      i += count;
      o += copied;
    } else if (n != -128) {
      if (i >= in.size()) return false;
      const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(1 - n), out.size() - o);
      std::memset(out.data() + o, in[i++], count);
      o += count;
    }
  }
  return true;
}

// One stored sample reduced to 8 bits.
std::uint8_t Sample8(const std::uint8_t* row, int x, int depth) {
  switch (depth) {
    case 8:
      return row[x];
    case 16:
      return row[2 * x];
    default: {
      const float f = std::bit_cast<float>(U32Be(row + 4 * x));
      if (!(f > 0.0f)) return 0;  // also NaN
      return f >= 1.0f ? 255 : static_cast<std::uint8_t>(std::lround(f * 255.0f));
    }
  }
}

std::uint8_t ToSrgb(double linear) {
  linear = std::clamp(linear, 0.0, 1.0);
  const double v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
  return static_cast<std::uint8_t>(std::lround(v * 255));
}

// L from 0 to 255 for 0 to 100, a and b with 128 for 0; D50 white, adapted to sRGB's D65 (Bradford).
void LabToBgr(std::uint8_t l8, std::uint8_t a8, std::uint8_t b8, std::uint8_t* bgr) {
  const double l = l8 * 100.0 / 255.0, a = a8 - 128.0, b = b8 - 128.0;
  const double fy = (l + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
  const auto f_inv = [](double t) {
    return t > 6.0 / 29 ? t * t * t : 3 * (6.0 / 29) * (6.0 / 29) * (t - 4.0 / 29);
  };
  const double x = 0.9642 * f_inv(fx), y = f_inv(fy), z = 0.8249 * f_inv(fz);
  bgr[2] = ToSrgb(3.1338561 * x - 1.6168667 * y - 0.4906146 * z);
  bgr[1] = ToSrgb(-0.9787684 * x + 1.9161415 * y + 0.0334540 * z);
  bgr[0] = ToSrgb(0.0719453 * x - 0.2289914 * y + 1.4052427 * z);
}

// The stored composite of a transparent image is blended over white: c' = a c + (1 - a) 255. The colours
// are taken back out of it, c = (c' - (1 - a) 255) / a; where alpha is 0 nothing of them is left.
void RemoveWhiteMatte(std::uint8_t* row, const std::uint8_t* alpha, int width, int channels) {
  for (int x = 0; x < width; ++x) {
    const int a = alpha[x];
    if (a == 255 || a == 0) continue;
    for (int c = 0; c < channels; ++c) {
      std::uint8_t& v = row[channels * x + c];
      v = static_cast<std::uint8_t>(std::clamp(((v - (255 - a)) * 255 + a / 2) / a, 0, 255));
    }
  }
}

bool Decode(ByteSpan data, Bitmap& out) {
  ByteReader reader(data);
  const std::uint8_t* signature = reader.Take(4);
  if (signature == nullptr || std::memcmp(signature, "8BPS", 4) != 0) return false;
  const std::uint16_t version = reader.U16Be();
  reader.Skip(6);
  const int channels = reader.U16Be();
  const std::uint32_t height32 = reader.U32Be();
  const std::uint32_t width32 = reader.U32Be();
  const int depth = reader.U16Be();
  const int mode = reader.U16Be();
  if (!reader.ok() || (version != 1 && version != 2)) return false;
  const bool large = version == 2;
  const std::uint32_t max_dimension = large ? kMaxPsbDimension : kMaxPsdDimension;
  if (channels < 1 || channels > 56 || width32 == 0 || height32 == 0 || width32 > max_dimension ||
      height32 > max_dimension) {
    return false;
  }
  if (depth != 1 && depth != 8 && depth != 16 && depth != 32) return false;
  const int width = static_cast<int>(width32);
  const int height = static_cast<int>(height32);

  int colour_channels = 0;
  PixelFormat format = PixelFormat::ie8g;
  switch (mode) {
    case kBitmap:
      if (depth != 1) return false;
      colour_channels = 1;
      format = PixelFormat::ie1g;
      break;
    case kGrayscale:
    case kDuotone:
    case kMultichannel:
      colour_channels = 1;
      break;
    case kIndexed:
      if (depth != 8) return false;
      colour_channels = 1;
      format = PixelFormat::ie8p;
      break;
    case kRgb:
    case kLab:
      colour_channels = 3;
      format = PixelFormat::ie24RGB;
      break;
    case kCmyk:
      colour_channels = 4;
      format = PixelFormat::ie24RGB;
      break;
    default:
      return false;
  }
  if (depth == 1 && mode != kBitmap) return false;
  if (channels < colour_channels) return false;

  // Colour mode data: the palette of an indexed image (256 reds, then greens, then blues).
  const std::uint32_t colour_data_length = reader.U32Be();
  const std::uint8_t* colour_data = reader.Take(colour_data_length);
  if (colour_data == nullptr || (mode == kIndexed && colour_data_length < 768)) return false;
  // Image resources: nothing needed from them.
  reader.Skip(reader.U32Be());
  // Layer and mask information: only the sign of the layer count.
  const std::uint64_t layer_section_length = large ? reader.U64Be() : reader.U32Be();
  if (!reader.ok() || layer_section_length > reader.left()) return false;
  bool merged_alpha = false;
  if (layer_section_length >= (large ? 10u : 6u)) {
    ByteReader layers(data, reader.position());
    const std::uint64_t layer_info_length = large ? layers.U64Be() : layers.U32Be();
    const auto layer_count = static_cast<std::int16_t>(layers.U16Be());
    merged_alpha = layers.ok() && layer_info_length >= 2 && layer_count < 0;
  }
  reader.Skip(layer_section_length);
  // A 1-bit image has no transparency: its extra channels are not read.
  const bool alpha = merged_alpha && channels > colour_channels && depth != 1;
  const int used_channels = colour_channels + (alpha ? 1 : 0);

  const std::uint16_t compression = reader.U16Be();
  if (!reader.ok() || (compression != kRaw && compression != kPackBits)) return false;
  if (!Bitmap::SizeAllowed(width, height, format)) return false;
  const std::size_t row_bytes =
      depth == 1 ? (static_cast<std::size_t>(width) + 7) / 8 : static_cast<std::size_t>(width) * (depth / 8);
  const std::uint64_t rows = std::uint64_t(channels) * height;

  // Where each stored row of the channels used starts, and how long it is.
  std::vector<ByteSpan> stored(static_cast<std::size_t>(used_channels) * height);
  if (compression == kRaw) {
    if (reader.left() / row_bytes < std::uint64_t(used_channels) * height) return false;
    for (std::size_t i = 0; i < stored.size(); ++i) {
      stored[i] = ByteSpan(reader.here() + i * row_bytes, row_bytes);
    }
  } else {
    const int count_bytes = large ? 4 : 2;
    if (reader.left() / count_bytes < rows) return false;
    const std::uint8_t* counts = reader.Take(rows * count_bytes);
    std::size_t offset = reader.position();
    for (std::uint64_t i = 0; i < std::uint64_t(used_channels) * height; ++i) {
      const std::uint32_t length = large ? U32Be(counts + 4 * i) : U16Be(counts + 2 * i);
      if (length > data.size() - offset) return false;
      // A coded row yields at most 128 bytes for every two it takes: a row that cannot fill its width is
      // refused before anything is allocated.
      if (row_bytes > std::uint64_t{length} * (kMaxPackBitsRun / 2)) return false;
      stored[i] = data.subspan(offset, length);
      offset += length;
    }
  }

  if (!out.Allocate(width, height, format)) return false;
  if (alpha && !out.AllocateAlpha()) return false;
  if (mode == kIndexed) {
    out.Palette().resize(256);
    for (int i = 0; i < 256; ++i) {
      out.Palette()[i] = PaletteEntry{colour_data[512 + i], colour_data[256 + i], colour_data[i]};
    }
  }

  // Each used channel's row y: 8-bit samples straight from the file (or from its PackBits decoding),
  // deeper ones reduced to 8 bits first.
  std::vector<std::vector<std::uint8_t>> unpacked(static_cast<std::size_t>(used_channels));
  if (compression == kPackBits) {
    for (std::vector<std::uint8_t>& buffer : unpacked)
      buffer.resize(row_bytes);
  }
  std::vector<std::uint8_t> reduced(depth > 8 ? static_cast<std::size_t>(used_channels) * width : 0);
  std::vector<const std::uint8_t*> channel(static_cast<std::size_t>(used_channels));
  const bool matted = alpha && (mode == kRgb || mode == kGrayscale);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = out.Row(y);
    for (int c = 0; c < used_channels; ++c) {
      const ByteSpan source = stored[static_cast<std::size_t>(c) * height + y];
      const std::uint8_t* stored_row = source.data();
      if (compression == kPackBits) {
        if (!UnpackBits(source, unpacked[c])) return false;
        stored_row = unpacked[c].data();
      }
      if (depth == 1) {
        for (std::size_t i = 0; i < row_bytes; ++i)
          row[i] = static_cast<std::uint8_t>(~stored_row[i]);
      } else if (depth == 8) {
        channel[c] = stored_row;
      } else {
        std::uint8_t* plane = reduced.data() + static_cast<std::size_t>(c) * width;
        for (int x = 0; x < width; ++x)
          plane[x] = Sample8(stored_row, x, depth);
        channel[c] = plane;
      }
    }
    if (depth == 1) continue;
    const std::uint8_t* a = alpha ? channel[colour_channels] : nullptr;
    if (alpha) std::memcpy(out.AlphaRow(y), a, static_cast<std::size_t>(width));
    switch (mode) {
      case kRgb: {
        const std::uint8_t *r = channel[0], *g = channel[1], *b = channel[2];
        for (int x = 0; x < width; ++x) {
          row[3 * x] = b[x];
          row[3 * x + 1] = g[x];
          row[3 * x + 2] = r[x];
        }
        break;
      }
      case kCmyk: {
        const std::uint8_t *c = channel[0], *m = channel[1], *ye = channel[2], *k = channel[3];
        for (int x = 0; x < width; ++x) {
          row[3 * x] = static_cast<std::uint8_t>((ye[x] * k[x] + 127) / 255);
          row[3 * x + 1] = static_cast<std::uint8_t>((m[x] * k[x] + 127) / 255);
          row[3 * x + 2] = static_cast<std::uint8_t>((c[x] * k[x] + 127) / 255);
        }
        break;
      }
      case kLab:
        for (int x = 0; x < width; ++x)
          LabToBgr(channel[0][x], channel[1][x], channel[2][x], row + 3 * x);
        break;
      default:
        std::memcpy(row, channel[0], static_cast<std::size_t>(width));
        break;
    }
    if (matted) RemoveWhiteMatte(row, a, width, colour_channels);
  }
  return true;
}

}  // namespace

bool ReadPsd(ByteSpan data, Bitmap& out) {
  return imaging_bytes::GuardedRead(out, [&] { return Decode(data, out); });
}

}  // namespace petlehod
