// GIF through giflib, read from memory: the first frame on a canvas of the file's logical screen, or a later
// frame as a viewer shows it (ReadGifFrame, below).
//
// The image is ie8p with the frame's palette (its own, or else the file's global one). The transparent
// index of the frame's graphic control block becomes alpha 0; parts of the screen the first frame does not
// cover are transparent too. Without either there is no alpha channel.
//
// A file whose first frame is cut short loads nothing. One that ends right after the frame's data, without
// the block that closes it or the trailer, is whole: its end reads as both.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/byte_reader.h"
#include "imaging/reader_guard.h"
#include "imaging/readers.h"

namespace petlehod {

namespace {

// The file's bytes, then an empty data block and the trailer. giflib reads up to the empty block that
// closes a frame's data after its last row; cut short inside the data, the empty block comes where the
// decoder wants codes and it reports the frame damaged.
constexpr GifByteType kEnding[] = {0x00, 0x3B};

struct Source {
  ByteSpan data;
  std::size_t position = 0;
};

// Rows of a frame in the order the file stores them: interlaced frames store every 8th row from 0, every
// 8th from 4, every 4th from 2, every 2nd from 1.
std::vector<int> RowOrder(const GifImageDesc& frame) {
  std::vector<int> order;
  if (frame.Interlace) {
    static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (int y = kStart[pass]; y < frame.Height; y += kStep[pass])
        order.push_back(y);
    }
  } else {
    for (int y = 0; y < frame.Height; ++y)
      order.push_back(y);
  }
  return order;
}

// Reads an extension record; a graphics control block sets the next frame's transparent index (−1: none)
// and disposal. False when the file is damaged.
bool ReadExtension(GifFileType* gif, int& transparent, int& disposal) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
  if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
    transparent = (block[1] & 0x01) != 0 ? block[4] : -1;
    disposal = block[1] >> 2 & 0x07;
  }
  while (block != nullptr) {
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
  }
  return true;
}

int ReadFromSpan(GifFileType* gif, GifByteType* buffer, int size) {
  auto* source = static_cast<Source*>(gif->UserData);
  if (size <= 0) return 0;
  const std::size_t total = source->data.size() + sizeof kEnding;
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(size), total - source->position);
  for (std::size_t i = 0; i < count; ++i, ++source->position) {
    buffer[i] = source->position < source->data.size() ? source->data[source->position]
                                                       : kEnding[source->position - source->data.size()];
  }
  return static_cast<int>(count);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

bool Decode(ByteSpan data, Bitmap& out) {
  Source source{data};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, &ReadFromSpan, &error));
  if (!gif) return false;

  int transparent = -1;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return false;
    if (type == TERMINATE_RECORD_TYPE) return false;  // no frame at all
    if (type == EXTENSION_RECORD_TYPE) {
      int disposal = 0;
      if (!ReadExtension(gif.get(), transparent, disposal)) return false;
      continue;
    }
    if (type == IMAGE_DESC_RECORD_TYPE) break;
  }
  if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return false;

  const GifImageDesc& frame = gif->Image;
  if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0) return false;
  const std::int64_t canvas_width =
      std::max<std::int64_t>(gif->SWidth, std::int64_t{frame.Left} + frame.Width);
  const std::int64_t canvas_height =
      std::max<std::int64_t>(gif->SHeight, std::int64_t{frame.Top} + frame.Height);
  if (canvas_width > Bitmap::kMaxDimension || canvas_height > Bitmap::kMaxDimension) return false;
  const int width = static_cast<int>(canvas_width);
  const int height = static_cast<int>(canvas_height);
  // The screen is checked as well as the frame: a tiny frame on a screen of 65535 x 65535 would otherwise
  // ask for gigabytes.
  if (!Bitmap::SizeAllowed(width, height, PixelFormat::ie8p) ||
      !imaging_bytes::PlausibleSize(data.size(), std::uint64_t(width) * height)) {
    return false;
  }
  const bool covers = frame.Left == 0 && frame.Top == 0 && frame.Width == width && frame.Height == height;
  const bool alpha = transparent >= 0 || !covers;

  if (!out.Allocate(width, height, PixelFormat::ie8p)) return false;
  const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
  if (map != nullptr) {
    for (int i = 0; i < std::min(map->ColorCount, 256); ++i) {
      const GifColorType& c = map->Colors[i];
      out.Palette().push_back(PaletteEntry{c.Blue, c.Green, c.Red});
    }
  } else {
    for (int i = 0; i < 256; ++i) {
      const auto v = static_cast<std::uint8_t>(i);
      out.Palette().push_back(PaletteEntry{v, v, v});
    }
  }
  if (alpha && !out.AllocateAlpha()) return false;
  if (!covers) {
    // What the first frame leaves uncovered: the background index, transparent.
    const auto background = static_cast<std::uint8_t>(transparent >= 0 ? transparent : gif->SBackGroundColor);
    for (int y = 0; y < height; ++y) {
      std::memset(out.Row(y), background, static_cast<std::size_t>(width));
      std::memset(out.AlphaRow(y), 0, static_cast<std::size_t>(width));
    }
  }

  std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
  for (const int y : RowOrder(frame)) {
    if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) return false;
    std::uint8_t* row = out.Row(frame.Top + y) + frame.Left;
    std::memcpy(row, line.data(), line.size());
    if (alpha) {
      std::uint8_t* a = out.AlphaRow(frame.Top + y) + frame.Left;
      for (int x = 0; x < frame.Width; ++x)
        a[x] = line[x] == transparent ? 0 : 255;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------------------
// Later frames, composed

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
};


// Frame `target` (above 0) on the screen, as 24-bit colour with alpha where anything is transparent. The
// screen starts transparent; a frame's disposal 2 clears its rectangle to transparent (as browsers do, not
// to the background colour), 3 puts back what was there before it.
bool ComposeFrame(ByteSpan data, Bitmap& out, int target) {
  Source source{data};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, &ReadFromSpan, &error));
  if (!gif) return false;
  int width = 0, height = 0;
  std::vector<Rgba> canvas, saved;
  int transparent = -1, disposal = 0;
  for (int index = 0;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return false;
    if (type == TERMINATE_RECORD_TYPE) return false;  // fewer frames
    if (type == EXTENSION_RECORD_TYPE) {
      if (!ReadExtension(gif.get(), transparent, disposal)) return false;
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return false;
    const GifImageDesc& frame = gif->Image;
    if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0) return false;
    if (index == 0) {
      // The screen as the first frame's reader makes it: grown to hold the first frame.
      const std::int64_t w = std::max<std::int64_t>(gif->SWidth, std::int64_t{frame.Left} + frame.Width);
      const std::int64_t h = std::max<std::int64_t>(gif->SHeight, std::int64_t{frame.Top} + frame.Height);
      if (w > Bitmap::kMaxDimension || h > Bitmap::kMaxDimension) return false;
      width = static_cast<int>(w);
      height = static_cast<int>(h);
      if (!Bitmap::SizeAllowed(width, height, PixelFormat::ie24RGB) ||
          !imaging_bytes::PlausibleSize(data.size(), std::uint64_t(width) * height)) {
        return false;
      }
      canvas.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), Rgba{});
    }
    if (disposal == 3) saved = canvas;
    const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
    for (const int y : RowOrder(frame)) {
      if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) return false;
      const int row = frame.Top + y;
      if (row >= height) continue;  // off the screen
      Rgba* pixels = canvas.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
      for (int x = 0; x < frame.Width && frame.Left + x < width; ++x) {
        const int i = line[static_cast<std::size_t>(x)];
        if (i == transparent) continue;
        Rgba& p = pixels[frame.Left + x];
        if (map == nullptr) {
          p = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), 255};
        } else if (i < map->ColorCount) {
          p = {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue, 255};
        } else {
          p = {0, 0, 0, 255};
        }
      }
    }
    if (index == target) break;
    if (disposal == 2) {
      for (int y = frame.Top; y < std::min(height, frame.Top + frame.Height); ++y) {
        for (int x = frame.Left; x < std::min(width, frame.Left + frame.Width); ++x)
          canvas[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] = {};
      }
    } else if (disposal == 3) {
      canvas.swap(saved);
    }
    transparent = -1;
    disposal = 0;
    ++index;
  }

  if (!out.Allocate(width, height, PixelFormat::ie24RGB)) return false;
  const bool alpha = std::any_of(canvas.begin(), canvas.end(), [](const Rgba& p) { return p.a != 255; });
  if (alpha && !out.AllocateAlpha()) return false;
  for (int y = 0; y < height; ++y) {
    const Rgba* pixels = canvas.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    std::uint8_t* row = out.Row(y);
    for (int x = 0; x < width; ++x) {
      row[3 * x] = pixels[x].b;
      row[3 * x + 1] = pixels[x].g;
      row[3 * x + 2] = pixels[x].r;
    }
    if (alpha) {
      std::uint8_t* a = out.AlphaRow(y);
      for (int x = 0; x < width; ++x)
        a[x] = pixels[x].a;
    }
  }
  return true;
}

// Skips a chain of data sub-blocks (each a length byte and that many bytes, ended by a zero length).
bool SkipSubBlocks(imaging_bytes::ByteReader& reader) {
  for (;;) {
    const std::uint8_t length = reader.U8();
    if (!reader.ok()) return false;
    if (length == 0) return true;
    if (!reader.Skip(length)) return false;
  }
}

}  // namespace

bool ReadGif(ByteSpan data, Bitmap& out) {
  return imaging_bytes::GuardedRead(out, [&] { return Decode(data, out); });
}

bool ReadGifFrame(ByteSpan data, Bitmap& out, int frame) {
  if (frame == 0) return ReadGif(data, out);
  return imaging_bytes::GuardedRead(out, [&] { return frame > 0 && ComposeFrame(data, out, frame); });
}

int CountGifFrames(ByteSpan data) {
  imaging_bytes::ByteReader reader(data);
  const std::uint8_t* signature = reader.Take(6);
  if (signature == nullptr || (std::memcmp(signature, "GIF87a", 6) != 0 && std::memcmp(signature, "GIF89a", 6) != 0))
    return 0;
  reader.Skip(4);  // the screen's size
  const std::uint8_t flags = reader.U8();
  reader.Skip(2);
  if ((flags & 0x80) != 0) reader.Skip(std::uint64_t{3} << ((flags & 0x07) + 1));
  int frames = 0;
  while (reader.ok()) {
    const std::uint8_t introducer = reader.U8();
    if (!reader.ok() || introducer == 0x3B) break;
    if (introducer == 0x21) {
      reader.Skip(1);  // the label
      if (!SkipSubBlocks(reader)) break;
    } else if (introducer == 0x2C) {
      reader.Skip(8);
      const std::uint8_t local = reader.U8();
      if ((local & 0x80) != 0) reader.Skip(std::uint64_t{3} << ((local & 0x07) + 1));
      reader.Skip(1);  // the code size
      if (!reader.ok()) break;
      ++frames;  // its data starts within the bytes
      if (!SkipSubBlocks(reader)) break;
    } else {
      break;
    }
  }
  return frames;
}

}  // namespace petlehod
