// Bytes held as pieces in order, each a view of memory kept elsewhere: what a file is written from, one
// piece after the other, without a joined copy of it all.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace petlehod {

class BytePieces {
 public:
  std::uint64_t Size() const { return size_; }
  const std::vector<std::string_view>& Pieces() const { return pieces_; }
  // The bytes in one buffer (for tests and small contents).
  std::vector<std::uint8_t> Joined() const;

 protected:
  // Appends a piece; an empty one is left out.
  void Add(std::string_view piece);

 private:
  std::vector<std::string_view> pieces_;
  std::uint64_t size_ = 0;
};

}  // namespace petlehod
