// GIF through giflib, read from memory: the first frame only, on a canvas of the file's logical screen.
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
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return false;
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
        transparent = (block[1] & 0x01) != 0 ? block[4] : -1;
      }
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return false;
      }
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

  // Interlaced frames store every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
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
  std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
  for (const int y : order) {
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

}  // namespace

bool ReadGif(ByteSpan data, Bitmap& out) {
  return imaging_bytes::GuardedRead(out, [&] { return Decode(data, out); });
}

}  // namespace petlehod
