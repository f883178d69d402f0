// What every reader of the image formats shares around its decoding: the limits a header's image size must
// keep before anything is allocated, and the guard that gives each reader the same contract.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>

#include "imaging/bitmap.h"

namespace petlehod {

namespace imaging_bytes {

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

// Runs `decode` for a reader: `out` starts empty, is left empty when decoding fails, and has its row
// padding zeroed when it succeeds. A reader never throws: memory running out (std::bad_alloc,
// std::length_error) or a thread that cannot be had inside a decode is a failure to decode like any other.
template <typename Decode>
bool GuardedRead(Bitmap& out, Decode&& decode) {
  out.Clear();
  bool ok = false;
  try {
    ok = decode();
  } catch (const std::exception&) {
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

}  // namespace petlehod
