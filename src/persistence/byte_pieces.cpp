/*
 * Collects non-empty byte views in order with a running total, so Joined can reserve the exact
 * size before copying them all out.
 */
#include "persistence/byte_pieces.h"

namespace petlehod {

std::vector<std::uint8_t> BytePieces::Joined() const {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(size_);
  for (const std::string_view piece : pieces_)
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  return bytes;
}

void BytePieces::Add(std::string_view piece) {
  if (piece.empty()) return;
  pieces_.push_back(piece);
  size_ += piece.size();
}

}  // namespace petlehod
