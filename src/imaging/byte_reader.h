// Bounds-checked reading of a file's bytes, for the image readers written here and the view state file.
// Every read past the end fails (returns false or 0 and marks the reader failed) instead of touching memory
// outside the span, so that a reader can read a whole header and check `ok()` once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/byte_span.h"

namespace petlehod {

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
  std::uint64_t U64Le() {
    const std::uint64_t low = U32Le();
    return low | static_cast<std::uint64_t>(U32Le()) << 32;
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

}  // namespace imaging_bytes

}  // namespace petlehod
