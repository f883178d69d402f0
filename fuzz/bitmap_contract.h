// The reader contract every image target checks besides what the sanitizers catch: a failed read leaves
// the bitmap empty, a successful one yields a bitmap whose every byte (and alpha byte) can be read, and the
// same bytes decode to the same image every time. The last catches pixels a reader never writes: the fuzz
// build fills every new bitmap with a byte that changes from one allocation to the next, so such pixels
// differ between two decodes (the address sanitizer does not report reads of memory never written).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The same image, byte for byte: size, format, palette, rows and alpha.
inline bool SameBitmap(const Bitmap& a, const Bitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.Format() != b.Format() ||
      a.HasAlpha() != b.HasAlpha() || a.Palette() != b.Palette()) {
    return false;
  }
  for (int y = 0; y < a.Height(); ++y) {
    if (std::memcmp(a.Row(y), b.Row(y), a.RowLength()) != 0) return false;
    if (a.HasAlpha() && std::memcmp(a.AlphaRow(y), b.AlphaRow(y), a.AlphaRowLength()) != 0) return false;
  }
  return true;
}

// Checks the contract on a first decode, then decodes again and traps when the second differs.
template <typename Read>
void CheckReader(Read&& read) {
  Bitmap first;
  const bool ok = read(first);
  CheckReadBitmap(ok, first);
  if (!ok) return;
  Bitmap second;
  if (!read(second) || !SameBitmap(first, second)) __builtin_trap();
}

}  // namespace petlehod
