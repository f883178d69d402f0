// Wireless bitmaps (WBMP, type 0), read by our own code: a type field, a header byte, the width and the
// height as variable-length numbers (seven bits a byte, the high bit saying that another byte follows), then
// rows of bits packed from the high bit, each row a whole number of bytes. A set bit is white, as in ie1g,
// so the rows are copied as they are.
//
// Only type 0 exists; files with extension headers (which nothing writes) are refused, as are files whose
// rows are not all there.
#include <cstring>

#include "imaging/byte_reader.h"
#include "imaging/reader_guard.h"
#include "imaging/readers.h"

namespace petlehod {

namespace {

using imaging_bytes::ByteReader;

// A variable-length number of at most five bytes, up to `limit`.
bool Multibyte(ByteReader& reader, std::uint32_t limit, std::uint32_t& value) {
  std::uint64_t v = 0;
  for (int i = 0; i < 5; ++i) {
    const std::uint8_t byte = reader.U8();
    if (!reader.ok()) return false;
    v = v << 7 | (byte & 0x7F);
    if (v > limit) return false;
    if ((byte & 0x80) == 0) {
      value = static_cast<std::uint32_t>(v);
      return true;
    }
  }
  return false;
}

bool Decode(ByteSpan data, Bitmap& out) {
  ByteReader reader(data);
  std::uint32_t type = 1, width = 0, height = 0;
  if (!Multibyte(reader, 0xFFFF, type) || type != 0) return false;
  const std::uint8_t fixed_header = reader.U8();
  if (!reader.ok() || fixed_header != 0) return false;
  if (!Multibyte(reader, Bitmap::kMaxDimension, width) || !Multibyte(reader, Bitmap::kMaxDimension, height)) {
    return false;
  }
  if (width == 0 || height == 0) return false;
  const std::size_t row_bytes = (width + 7) / 8;
  if (reader.left() / row_bytes < height) return false;
  if (!out.Allocate(static_cast<int>(width), static_cast<int>(height), PixelFormat::ie1g)) return false;
  for (int y = 0; y < out.Height(); ++y) {
    std::memcpy(out.Row(y), reader.Take(row_bytes), row_bytes);
  }
  return true;
}

}  // namespace

bool ReadWbmp(ByteSpan data, Bitmap& out) {
  return imaging_bytes::GuardedRead(out, [&] { return Decode(data, out); });
}

}  // namespace petlehod
