// Targa files (TGA, and the same format under the names TARGA, VDA, ICB, VST and PIX), read by our own code.
//
// Image types: 1 colour-mapped, 2 true colour, 3 gray, and 9, 10, 11 their run-length coded forms.
//   colour-mapped, 8-bit indexes into a map that fits 256 entries   ie8p
//   colour-mapped otherwise (16-bit indexes, a map placed higher)    ie24RGB
//   true colour, 15, 16, 24 or 32 bits                               ie24RGB; 32 bits with alpha
//   gray, 8 bits (16 bits: gray and alpha)                           ie8g
// The fourth byte of 32-bit pixels is alpha when the header says the pixels carry alpha bits and it is not
// zero everywhere (some writers leave it zero and mean no transparency by it). Rows are stored from the
// bottom unless the header's descriptor says top-down; right-to-left rows are turned around too.
//
// Targa has no signature, so the header is checked closely: a known image type, a colour map only where it
// belongs, a known depth. Run-length packets may run from one row into the next. A file whose pixels run out
// loads nothing.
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
using imaging_bytes::U16Le;

enum ImageType : std::uint8_t {
  kColorMapped = 1,
  kTrueColor = 2,
  kGray = 3,
  kRleColorMapped = 9,
  kRleTrueColor = 10,
  kRleGray = 11,
};

constexpr std::size_t kHeaderSize = 18;
constexpr int kMaxPacketPixels = 128;

struct Color {
  std::uint8_t b = 0, g = 0, r = 0, a = 255;
};

// A 15 or 16-bit pixel: five bits each of red, green and blue, from the high bits down.
Color From555(std::uint16_t v) {
  const auto five = [](int bits) { return static_cast<std::uint8_t>((bits << 3) | (bits >> 2)); };
  return Color{five(v & 0x1F), five(v >> 5 & 0x1F), five(v >> 10 & 0x1F), 255};
}

Color ColorOf(const std::uint8_t* p, int bytes) {
  switch (bytes) {
    case 2:
      return From555(U16Le(p));
    case 3:
      return Color{p[0], p[1], p[2], 255};
    default:
      return Color{p[0], p[1], p[2], p[3]};
  }
}

// Pixels in stored order, whether run-length coded or not.
class PixelStream {
 public:
  PixelStream(ByteSpan data, int bytes, bool rle)
      : data_(data), bytes_(static_cast<std::size_t>(bytes)), rle_(rle) {}

  // The next `count` stored pixels copied as they are to `out`; false when the data runs out. Where the
  // bitmap keeps pixels as the file stores them (pixels of 1 or 3 bytes), rows are filled this way, a
  // packet at a time.
  bool Copy(std::uint8_t* out, int count) {
    if (!rle_) {
      const std::size_t bytes = bytes_ * static_cast<std::size_t>(count);
      if (data_.size() - position_ < bytes) return false;
      std::memcpy(out, data_.data() + position_, bytes);
      position_ += bytes;
      return true;
    }
    while (count > 0) {
      if (left_ == 0 && !StartPacket()) return false;
      const int n = std::min(left_, count);
      if (repeat_ && bytes_ == 3) {
        const std::uint8_t b = value_[0], g = value_[1], r = value_[2];
        for (int i = 0; i < n; ++i, out += 3) {
          out[0] = b;
          out[1] = g;
          out[2] = r;
        }
      } else if (repeat_) {
        std::memset(out, value_[0], static_cast<std::size_t>(n));
        out += n;
      } else {
        const std::size_t bytes = bytes_ * static_cast<std::size_t>(n);
        if (data_.size() - position_ < bytes) return false;
        std::memcpy(out, data_.data() + position_, bytes);
        position_ += bytes;
        out += bytes;
      }
      left_ -= n;
      count -= n;
    }
    return true;
  }

  // The next stored pixel, or nullptr when the data runs out.
  const std::uint8_t* Next() {
    if (!rle_) return Take();
    if (left_ == 0 && !StartPacket()) return nullptr;
    --left_;
    return repeat_ ? value_ : Take();
  }

 private:
  // Reads a run-length packet's header (and a repeated pixel); false when the data runs out.
  bool StartPacket() {
    if (position_ >= data_.size()) return false;
    const std::uint8_t header = data_[position_++];
    left_ = (header & 0x7F) + 1;
    repeat_ = (header & 0x80) != 0;
    return !repeat_ || (value_ = Take()) != nullptr;
  }

  const std::uint8_t* Take() {
    if (data_.size() - position_ < bytes_) return nullptr;
    const std::uint8_t* p = data_.data() + position_;
    position_ += bytes_;
    return p;
  }

  ByteSpan data_;
  std::size_t bytes_;
  bool rle_;
  std::size_t position_ = 0;
  int left_ = 0;
  bool repeat_ = false;
  const std::uint8_t* value_ = nullptr;
};

bool Decode(ByteSpan data, Bitmap& out) {
  if (data.size() < kHeaderSize) return false;
  const std::uint8_t* h = data.data();
  const int id_length = h[0];
  const int map_type = h[1];
  const int type = h[2];
  const int map_first = U16Le(h + 3);
  const int map_length = U16Le(h + 5);
  const int map_entry_bits = h[7];
  const int width = U16Le(h + 12);
  const int height = U16Le(h + 14);
  const int depth = h[16];
  const int descriptor = h[17];

  const bool rle = type >= kRleColorMapped;
  const int base_type = rle ? type - 8 : type;
  if (base_type != kColorMapped && base_type != kTrueColor && base_type != kGray) return false;
  if (type != base_type && type != base_type + 8) return false;
  // A colour-mapped image needs a colour map; one on another image is allowed and skipped.
  if (map_type > 1 || (base_type == kColorMapped && map_type != 1)) return false;
  if (width == 0 || height == 0 || (descriptor & 0xC0) != 0) return false;
  switch (base_type) {
    case kColorMapped:
      if (depth != 8 && depth != 16) return false;
      if (map_entry_bits != 15 && map_entry_bits != 16 && map_entry_bits != 24 && map_entry_bits != 32) {
        return false;
      }
      break;
    case kTrueColor:
      if (depth != 15 && depth != 16 && depth != 24 && depth != 32) return false;
      break;
    default:
      if (depth != 8 && depth != 16) return false;
      break;
  }
  const int pixel_bytes = (depth + 7) / 8;
  const int alpha_bits = descriptor & 0x0F;
  const bool top_down = (descriptor & 0x20) != 0;
  const bool right_to_left = (descriptor & 0x10) != 0;

  ByteReader reader(data, kHeaderSize);
  reader.Skip(static_cast<std::size_t>(id_length));
  std::vector<Color> map;
  if (map_type == 1) {
    const int entry_bytes = (map_entry_bits + 7) / 8;
    const std::uint8_t* entries = reader.Take(static_cast<std::size_t>(map_length) * entry_bytes);
    if (entries == nullptr) return false;
    if (base_type == kColorMapped) {
      for (int i = 0; i < map_length; ++i)
        map.push_back(ColorOf(entries + i * entry_bytes, entry_bytes));
    }
  }
  if (!reader.ok()) return false;

  const bool palette_image = base_type == kColorMapped && depth == 8 && map_first + map_length <= 256;
  const PixelFormat format = palette_image        ? PixelFormat::ie8p
                             : base_type == kGray ? PixelFormat::ie8g
                                                  : PixelFormat::ie24RGB;
  if (!Bitmap::SizeAllowed(width, height, format)) return false;
  const std::uint64_t pixels = std::uint64_t(width) * height;
  const std::uint64_t left = reader.left();
  if (rle ? pixels > left * kMaxPacketPixels : pixels * pixel_bytes > left) return false;

  if (!out.Allocate(width, height, format)) return false;
  if (palette_image) {
    out.Palette().assign(static_cast<std::size_t>(map_first + map_length), PaletteEntry{});
    for (int i = 0; i < map_length; ++i) {
      out.Palette()[static_cast<std::size_t>(map_first + i)] = PaletteEntry{map[i].b, map[i].g, map[i].r};
    }
  }
  const bool gray_alpha = base_type == kGray && depth == 16;
  const bool may_have_alpha = gray_alpha || (base_type == kTrueColor && depth == 32 && alpha_bits > 0);
  std::vector<std::uint8_t> alpha;
  if (may_have_alpha) alpha.resize(pixels);

  PixelStream stream(data.subspan(reader.position()), pixel_bytes, rle);
  // 24-bit colour, 8-bit gray and palette indexes are stored as the bitmap holds them.
  const bool as_stored = !right_to_left && ((base_type == kTrueColor && depth == 24) ||
                                            (depth == 8 && (base_type == kGray || palette_image)));
  if (as_stored) {
    // The kernel provides the new image's pages on another thread while the rows are filled.
    const MemoryPrefault prefault(out.Row(0), out.ByteSize());
    for (int i = 0; i < height; ++i) {
      if (!stream.Copy(out.Row(top_down ? i : height - 1 - i), width)) return false;
    }
    return true;
  }
  for (int i = 0; i < height; ++i) {
    const int y = top_down ? i : height - 1 - i;
    std::uint8_t* row = out.Row(y);
    for (int j = 0; j < width; ++j) {
      const int x = right_to_left ? width - 1 - j : j;
      const std::uint8_t* p = stream.Next();
      if (p == nullptr) return false;
      Color c;
      switch (base_type) {
        case kColorMapped: {
          const int index = depth == 8 ? p[0] : U16Le(p);
          if (palette_image) {
            row[x] = static_cast<std::uint8_t>(index);
            continue;
          }
          const int entry = index - map_first;
          if (entry >= 0 && entry < map_length) c = map[static_cast<std::size_t>(entry)];
          break;
        }
        case kGray:
          row[x] = p[0];
          if (gray_alpha) alpha[static_cast<std::size_t>(y) * width + x] = p[1];
          continue;
        default:
          c = ColorOf(p, pixel_bytes);
          if (may_have_alpha) alpha[static_cast<std::size_t>(y) * width + x] = c.a;
          break;
      }
      row[3 * x] = c.b;
      row[3 * x + 1] = c.g;
      row[3 * x + 2] = c.r;
    }
  }
  if (may_have_alpha && std::any_of(alpha.begin(), alpha.end(), [](std::uint8_t a) { return a != 0; })) {
    if (!out.AllocateAlpha()) return false;
    for (int y = 0; y < height; ++y) {
      std::memcpy(out.AlphaRow(y), alpha.data() + static_cast<std::size_t>(y) * width,
                  static_cast<std::size_t>(width));
    }
  }
  return true;
}

}  // namespace

bool ReadTga(ByteSpan data, Bitmap& out) {
  return imaging_bytes::GuardedRead(out, [&] { return Decode(data, out); });
}

}  // namespace petlehod
