// The image block's parts inflated on two threads, as a state file's block is read from disk: any bytes,
// a span of 64 KiB and more (the first two bytes give how much more). Besides the sanitizers' checks: what
// is said to be the span's is the same on one thread and on two, and, where zlib reads the bytes as a
// stream from their first part on, the same as it makes of them (libdeflate takes a few streams zlib
// refuses, such as code lengths whose repeat runs past their end; the checksum still stands for the data).
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imaging/byte_input.h"
#include "persistence/zlib_stream.h"

using namespace petlehod;

namespace {

// The bytes as one raw deflate stream, up to `size` bytes of it; false when zlib finds damage or less.
bool RawInflate(const std::uint8_t* data, std::size_t length, std::vector<std::uint8_t>& out) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  z.next_in = const_cast<std::uint8_t*>(data);
  z.avail_in = static_cast<uInt>(length);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int result = Z_OK;
  while (z.avail_out > 0 && result == Z_OK)
    result = inflate(&z, Z_SYNC_FLUSH);
  inflateEnd(&z);
  return z.avail_out == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t span = kSpanOwnPartsFrom + (data[0] | static_cast<std::size_t>(data[1]) << 8);
  SpanInput input(ByteSpan(data, size));
  std::vector<std::uint8_t> one(span), two(span);
  std::uint32_t adler_one = 0, adler_two = 0;
  const bool by_one = InflateSpanParts(input, 2, size, one.data(), span, adler_one, 1);
  const bool by_two = InflateSpanParts(input, 2, size, two.data(), span, adler_two, 2);
  if (by_one != by_two) std::abort();
  if (!by_one) return 0;
  if (one != two || adler_one != adler_two) std::abort();
  if (adler_one != adler32(adler32(0, nullptr, 0), one.data(), static_cast<uInt>(span))) std::abort();
  std::vector<std::uint8_t> streamed(span);
  if (RawInflate(data + 2, size - 2, streamed) && streamed != one) std::abort();
  return 0;
}
