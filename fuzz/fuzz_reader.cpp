// One libFuzzer target per reader of our own: PETLEHOD_FUZZ_READER names the reader function. Besides the
// sanitizers' own checks, every target checks the reader contract: a failed read leaves the bitmap empty,
// and a successful one yields a bitmap whose every byte (and alpha byte) can be read.
#include <cstddef>
#include <cstdint>

#include "imaging/readers.h"

#ifndef PETLEHOD_FUZZ_READER
#error "PETLEHOD_FUZZ_READER must name the reader under test"
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bitmap out;
  const bool ok = PETLEHOD_FUZZ_READER(ByteSpan(data, size), out);
  if (!ok) {
    if (!out.IsEmpty() || out.HasAlpha()) __builtin_trap();
    return 0;
  }
  if (out.IsEmpty()) __builtin_trap();
  // Reading every byte lets the address sanitizer catch rows shorter than the bitmap says.
  volatile std::uint8_t sum = 0;
  for (int y = 0; y < out.Height(); ++y) {
    const std::uint8_t* row = out.Row(y);
    for (std::size_t i = 0; i < out.RowLength(); ++i)
      sum = static_cast<std::uint8_t>(sum + row[i]);
    if (out.HasAlpha()) {
      const std::uint8_t* alpha = out.AlphaRow(y);
      for (std::size_t i = 0; i < out.AlphaRowLength(); ++i)
        sum = static_cast<std::uint8_t>(sum + alpha[i]);
    }
  }
  return 0;
}
