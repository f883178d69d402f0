// Windows icons (ICO) and cursors (CUR), read by our own code. A file holds several images of one picture;
// the one loaded is the one the system would show first at full size: the largest, and among the largest
// the deepest (the first of equals). Sizes and depths are taken from each image's own header, since the
// directory's bytes are often wrong (and in a cursor they hold the hot spot instead).
//
// An image is either a PNG file or a Windows bitmap without its file header, twice as high as the image:
// the colour rows, then a 1-bit mask whose set bits mark transparent pixels. The colour rows go through the
// BMP reader, the PNG through the PNG reader. Where the colour part carries no alpha of its own, the mask
// becomes the alpha channel (when it marks anything transparent at all).
//
// Every image can be had as a page too, in that order: largest first, deepest first among equals, then in the
// file's order (so page 0 is the one loaded).
//
// A directory entry that points outside the file, or a chosen image that does not decode, loads nothing.
#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "imaging/byte_reader.h"
#include "imaging/reader_guard.h"
#include "imaging/readers.h"

namespace petlehod {

namespace {

using imaging_bytes::ByteReader;
using imaging_bytes::U16Le;
using imaging_bytes::U32Be;
using imaging_bytes::U32Le;

constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kDirectoryEntrySize = 16;
constexpr std::uint32_t kBiBitfields = 3;

bool IsPng(ByteSpan image) {
  return image.size() >= 8 && std::memcmp(image.data(), kPngSignature, 8) == 0;
}

// What an image's own header says about it.
struct ImageInfo {
  std::uint64_t pixels = 0;
  int depth = 0;  // bits per pixel, all channels together
  bool ok = false;
};

ImageInfo Inspect(ByteSpan image) {
  ImageInfo info;
  if (IsPng(image)) {
    // The IHDR chunk follows the signature: width, height, bit depth, colour type.
    if (image.size() < 26) return info;
    static constexpr int kChannels[] = {1, 0, 3, 1, 2, 0, 4};
    const int color_type = image[25];
    const int channels = color_type <= 6 ? kChannels[color_type] : 0;
    info.pixels = std::uint64_t{U32Be(image.data() + 16)} * U32Be(image.data() + 20);
    info.depth = image[24] * channels;
    info.ok = channels > 0;
    return info;
  }
  if (image.size() < 16) return info;
  const std::uint32_t header_size = U32Le(image.data());
  if (header_size == 12) {
    info.pixels = std::uint64_t{U16Le(image.data() + 4)} * (U16Le(image.data() + 6) / 2);
    info.depth = U16Le(image.data() + 10);
  } else if (header_size >= 40 && image.size() >= 40) {
    const auto width = static_cast<std::int32_t>(U32Le(image.data() + 4));
    const auto height = static_cast<std::int32_t>(U32Le(image.data() + 8));
    if (width <= 0 || height <= 0) return info;
    info.pixels = std::uint64_t(width) * static_cast<std::uint32_t>(height / 2);
    info.depth = U16Le(image.data() + 14);
  } else {
    return info;
  }
  info.ok = true;
  return info;
}

// Applies the transparency mask of a bitmap image that has no alpha of its own.
bool ApplyMask(ByteSpan image, Bitmap& out) {
  const std::uint32_t header_size = U32Le(image.data());
  const bool core = header_size == 12;
  const int bits = core ? U16Le(image.data() + 10) : U16Le(image.data() + 14);
  std::size_t palette_entries = 0;
  std::size_t masks = 0;
  if (!core) {
    palette_entries = U32Le(image.data() + 32);
    if (U32Le(image.data() + 16) == kBiBitfields && header_size == 40) masks = 12;
  }
  if (bits <= 8 && (palette_entries == 0 || palette_entries > (std::size_t{1} << bits))) {
    palette_entries = std::size_t{1} << bits;
  }
  if (bits > 8 && palette_entries > 256) return true;
  const std::size_t width = static_cast<std::size_t>(out.Width());
  const std::size_t height = static_cast<std::size_t>(out.Height());
  const std::size_t colour_stride = (width * bits + 31) / 32 * 4;
  const std::size_t mask_stride = (width + 31) / 32 * 4;
  const std::size_t mask_start =
      header_size + masks + palette_entries * (core ? 3 : 4) + colour_stride * height;
  // A mask that is not there (some writers leave it out) makes nothing transparent.
  if (mask_start > image.size() || (image.size() - mask_start) / mask_stride < height) return true;

  const std::uint8_t* mask = image.data() + mask_start;
  bool any = false;
  for (std::size_t y = 0; y < height && !any; ++y) {
    for (std::size_t x = 0; x < width && !any; ++x)
      any = (mask[y * mask_stride + x / 8] >> (7 - x % 8) & 1) != 0;
  }
  if (!any) return true;
  if (!out.AllocateAlpha()) return false;
  for (std::size_t i = 0; i < height; ++i) {
    const std::uint8_t* bits_row = mask + i * mask_stride;  // stored bottom row first
    std::uint8_t* alpha = out.AlphaRow(static_cast<int>(height - 1 - i));
    for (std::size_t x = 0; x < width; ++x)
      alpha[x] = (bits_row[x / 8] >> (7 - x % 8) & 1) ? 0 : 255;
  }
  return true;
}

bool DecodeBitmapImage(ByteSpan image, Bitmap& out) {
  // The BMP reader reads a header-less bitmap; the height is halved so that it reads the colour rows only.
  std::vector<std::uint8_t> copy(image.begin(), image.end());
  if (U32Le(copy.data()) == 12) {
    const std::uint16_t height = U16Le(copy.data() + 6) / 2;
    copy[6] = static_cast<std::uint8_t>(height);
    copy[7] = static_cast<std::uint8_t>(height >> 8);
  } else {
    const std::uint32_t height =
        static_cast<std::uint32_t>(static_cast<std::int32_t>(U32Le(copy.data() + 8)) / 2);
    for (int i = 0; i < 4; ++i)
      copy[8 + i] = static_cast<std::uint8_t>(height >> (8 * i));
  }
  if (!ReadBmp(ByteSpan(copy.data(), copy.size()), out)) return false;
  return out.HasAlpha() || ApplyMask(image, out);
}

// The images of the file that have a header we read, largest first, among equal sizes deepest first, then
// in the file's order. Empty when the directory is damaged (an entry pointing outside the file).
std::vector<ByteSpan> Images(ByteSpan data) {
  ByteReader reader(data);
  const std::uint16_t reserved = reader.U16Le();
  const std::uint16_t type = reader.U16Le();
  const std::uint16_t count = reader.U16Le();
  if (!reader.ok() || reserved != 0 || (type != 1 && type != 2) || count == 0) return {};
  if (reader.left() / kDirectoryEntrySize < count) return {};

  struct Entry {
    ByteSpan image;
    ImageInfo info;
  };
  std::vector<Entry> entries;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* entry = reader.Take(kDirectoryEntrySize);
    const std::uint32_t size = U32Le(entry + 8);
    const std::uint32_t offset = U32Le(entry + 12);
    if (offset > data.size() || size > data.size() - offset) return {};
    const ByteSpan image = data.subspan(offset, size);
    const ImageInfo info = Inspect(image);
    if (info.ok && !image.empty()) entries.push_back({image, info});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.info.pixels != b.info.pixels ? a.info.pixels > b.info.pixels : a.info.depth > b.info.depth;
  });
  std::vector<ByteSpan> images;
  for (const Entry& e : entries)
    images.push_back(e.image);
  return images;
}

bool Decode(ByteSpan data, Bitmap& out, int index) {
  const std::vector<ByteSpan> images = Images(data);
  if (index < 0 || static_cast<std::size_t>(index) >= images.size()) return false;
  const ByteSpan image = images[static_cast<std::size_t>(index)];
  return IsPng(image) ? ReadPng(image, out) : DecodeBitmapImage(image, out);
}

}  // namespace

bool ReadIco(ByteSpan data, Bitmap& out) {
  return imaging_bytes::GuardedRead(out, [&] { return Decode(data, out, 0); });
}

bool ReadIcoImage(ByteSpan data, Bitmap& out, int index) {
  return imaging_bytes::GuardedRead(out, [&] { return Decode(data, out, index); });
}

int CountIcoImages(ByteSpan data) {
  try {
    return static_cast<int>(Images(data).size());
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace petlehod
