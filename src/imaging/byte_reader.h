// Bounds-checked reading of a file's bytes for the readers written here. Every read past the end fails
// (returns false or 0 and marks the reader failed) instead of touching memory outside the span, so that a
// reader can read a whole header and check `ok()` once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>

#include "imaging/readers.h"

namespace imaging_bytes {

inline std::uint16_t U16Le(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t U32Le(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint16_t U16Be(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
inline std::uint32_t U32Be(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

class ByteReader {
 public:
  explicit ByteReader(ByteSpan data, std::size_t position = 0) : data_(data), position_(position) {
    if (position_ > data_.size()) Fail();
  }

  bool ok() const { return ok_; }
  std::size_t position() const { return position_; }
  std::size_t left() const { return data_.size() - position_; }
  const std::uint8_t* here() const { return data_.data() + position_; }

  // Moves to an absolute offset; fails past the end.
  bool Seek(std::size_t offset) {
    if (offset > data_.size()) return Fail();
    position_ = offset;
    return true;
  }
  bool Skip(std::uint64_t count) {
    if (count > left()) return Fail();
    position_ += static_cast<std::size_t>(count);
    return true;
  }
  // The next `count` bytes, or nullptr (and failed) when there are fewer.
  const std::uint8_t* Take(std::uint64_t count) {
    if (count > left()) {
      Fail();
      return nullptr;
    }
    const std::uint8_t* p = here();
    position_ += static_cast<std::size_t>(count);
    return p;
  }

  std::uint8_t U8() {
    const std::uint8_t* p = Take(1);
    return p != nullptr ? p[0] : 0;
  }
  std::uint16_t U16Le() {
    const std::uint8_t* p = Take(2);
    return p != nullptr ? imaging_bytes::U16Le(p) : 0;
  }
  std::uint32_t U32Le() {
    const std::uint8_t* p = Take(4);
    return p != nullptr ? imaging_bytes::U32Le(p) : 0;
  }
  std::uint16_t U16Be() {
    const std::uint8_t* p = Take(2);
    return p != nullptr ? imaging_bytes::U16Be(p) : 0;
  }
  std::uint32_t U32Be() {
    const std::uint8_t* p = Take(4);
    return p != nullptr ? imaging_bytes::U32Be(p) : 0;
  }
  std::uint64_t U64Be() {
    const std::uint64_t high = U32Be();
    return high << 32 | U32Be();
  }

 private:
  bool Fail() {
    ok_ = false;
    position_ = data_.size();
    return false;
  }

  ByteSpan data_;
  std::size_t position_ = 0;
  bool ok_ = true;
};

// Compressed data expands by a bounded factor in every coding a library reader meets (deflate's is about
// 1000, LZW's about 4000, fax codes' far less for real pages). A header that asks for more pixel memory than
// that factor allows from the file's size describes no real image: refusing it before allocating keeps a
// damaged file from asking for gigabytes. Small images are always allowed.
inline bool PlausibleSize(std::size_t file_bytes, std::uint64_t pixel_bytes) {
  constexpr std::uint64_t kAlwaysAllowed = std::uint64_t{64} << 20;
  constexpr std::uint64_t kMaxExpansion = 4096;
  return pixel_bytes <= kAlwaysAllowed || pixel_bytes / kMaxExpansion <= file_bytes;
}

// Whether a reader may go on to decode an image whose pixels (in the reader's or its library's working
// form, which may be larger than the bitmap's) take `pixel_bytes`: within what the machine holds, and
// what the file can plausibly fill. Checked after the header is read and before the decoding allocates.
inline bool DecodeAllowed(std::size_t file_bytes, std::uint64_t pixel_bytes) {
  return pixel_bytes <= Bitmap::MaxPixelBytes() && PlausibleSize(file_bytes, pixel_bytes);
}

// Runs `decode` for a reader: `out` starts empty, is left empty when decoding fails or memory runs out, and
// has its row padding zeroed when it succeeds.
template <typename Decode>
bool GuardedRead(Bitmap& out, Decode&& decode) {
  out.Clear();
  bool ok = false;
  try {
    ok = decode();
  } catch (const std::bad_alloc&) {
    ok = false;
  } catch (const std::length_error&) {
    ok = false;
  }
  if (!ok || out.IsEmpty()) {
    out.Clear();
    return false;
  }
  out.ZeroRowPadding();
  return true;
}

}  // namespace imaging_bytes
