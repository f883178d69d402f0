// The reader contract every image target checks besides what the sanitizers catch: a failed read leaves
// the bitmap empty, and a successful one yields a bitmap whose every byte (and alpha byte) can be read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/bitmap.h"

namespace petlehod {

inline void CheckReadBitmap(bool ok, const Bitmap& out) {
  if (!ok) {
    if (!out.IsEmpty() || out.HasAlpha()) __builtin_trap();
    return;
  }
  if (out.IsEmpty() || !IsHeldFormat(out.Format())) __builtin_trap();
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
}

}  // namespace petlehod
