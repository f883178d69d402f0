// Where a reader that reads as it goes takes a file's bytes from: bytes already in memory, or a file read
// piece by piece at any offset (FileInput, imaging/whole_file.h). A reader of a large file then holds only
// the pieces it is working on, not the whole file.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/byte_span.h"

namespace petlehod {

class ByteInput {
 public:
  virtual ~ByteInput() = default;
  virtual std::uint64_t Size() const = 0;
  // Copies up to `count` bytes from `offset` into `out` and returns how many it copied: fewer only at the
  // end of the input, or when reading fails (error() then says why). Threads may read at once.
  virtual std::size_t ReadAt(std::uint64_t offset, void* out, std::size_t count) = 0;
  // All the bytes when they are in memory already (a reader then takes them in place); else null.
  virtual const std::uint8_t* Data() const { return nullptr; }
  // 0, or the errno of the last read that failed.
  int error() const { return error_.load(); }

 protected:
  std::atomic<int> error_{0};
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

// Reads an input on from an offset through a buffer, for decoders that take their bytes in small pieces:
// bytes in memory are copied from where they are, a file is read 64 KiB at a time.
class SequentialReader {
 public:
  explicit SequentialReader(ByteInput& input, std::uint64_t position = 0)
      : input_(input), data_(input.Data()), position_(position) {}

  std::uint64_t position() const { return position_; }

  // Copies the next `count` bytes into `out`; false when the input has fewer (or they cannot be read).
  bool Read(void* out, std::size_t count) {
    auto* to = static_cast<std::uint8_t*>(out);
    if (data_ != nullptr) {
      if (position_ > input_.Size() || count > input_.Size() - position_) return false;
      std::memcpy(to, data_ + position_, count);
      position_ += count;
      return true;
    }
    while (count > 0) {
      if (position_ >= buffer_start_ && position_ < buffer_start_ + buffer_.size()) {
        const std::size_t at = static_cast<std::size_t>(position_ - buffer_start_);
        const std::size_t n = std::min(count, buffer_.size() - at);
        std::memcpy(to, buffer_.data() + at, n);
        to += n;
        count -= n;
        position_ += n;
        continue;
      }
      if (count >= kBufferBytes) {  // a large piece goes straight to its place
        const std::size_t got = input_.ReadAt(position_, to, count);
        position_ += got;
        return got == count;
      }
      buffer_.resize(kBufferBytes);
      buffer_start_ = position_;
      buffer_.resize(input_.ReadAt(position_, buffer_.data(), kBufferBytes));
      if (buffer_.empty()) return false;
    }
    return true;
  }

 private:
  static constexpr std::size_t kBufferBytes = 64 * 1024;
  ByteInput& input_;
  const std::uint8_t* data_;
  std::uint64_t position_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t buffer_start_ = 0;
};

}  // namespace petlehod
