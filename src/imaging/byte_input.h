// Where a reader that reads as it goes takes a file's bytes from: bytes already in memory, or a file read
// piece by piece at any offset (FileInput, imaging/whole_file.h). A reader of a large file then holds only
// the pieces it is working on, not the whole file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "imaging/byte_span.h"

namespace petlehod {

class ByteInput {
 public:
  virtual ~ByteInput() = default;
  virtual std::uint64_t Size() const = 0;
  // Copies up to `count` bytes from `offset` into `out` and returns how many it copied: fewer only at the
  // end of the input, or when reading fails (error() then says why).
  virtual std::size_t ReadAt(std::uint64_t offset, void* out, std::size_t count) = 0;
  // All the bytes when they are in memory already (a reader then takes them in place); else null.
  virtual const std::uint8_t* Data() const { return nullptr; }
  // 0, or the errno of the last read that failed.
  int error() const { return error_; }

 protected:
  int error_ = 0;
};

class SpanInput final : public ByteInput {
 public:
  explicit SpanInput(ByteSpan data) : data_(data) {}
  std::uint64_t Size() const override { return data_.size(); }
  std::size_t ReadAt(std::uint64_t offset, void* out, std::size_t count) override {
    if (offset >= data_.size()) return 0;
    const std::size_t n = std::min<std::uint64_t>(count, data_.size() - offset);
    if (n > 0) std::memcpy(out, data_.data() + offset, n);
    return n;
  }
  const std::uint8_t* Data() const override { return data_.data(); }

 private:
  ByteSpan data_;
};

}  // namespace petlehod
