#include "chart/key_rows.h"

#include <algorithm>

namespace petlehod {

namespace {

// Corners in 64 bits while they are worked out, as the band's sums may pass the 32-bit range on absurd
// values; Select limits them to the image anyway.
std::int32_t Clip(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// A band row: recognised whatever its condition; the band asked for only when the condition holds.
KeyUpResult BandRow(bool condition, std::int64_t left, std::int64_t top, std::int64_t right,
                    std::int64_t bottom) {
  KeyUpResult r;
  r.recognised = true;
  if (condition) r.band = BandEdges{Clip(left), Clip(top), Clip(right), Clip(bottom)};
  return r;
}

KeyUpResult ZoomRow(ZoomKey zoom) {
  KeyUpResult r;
  r.recognised = true;
  r.zoom = zoom;
  return r;
}

}  // namespace

KeyUpResult KeyUpRow(int key, TShiftState shift, TIERectangle band, std::int32_t image_height) {
  const std::int64_t x = band.x, y = band.y, h = band.height, r = std::int64_t{band.x} + band.width;
  const std::int64_t H = image_height;
  const TShiftState none{}, with_shift{true, false, false}, with_ctrl{false, true, false};
  switch (key) {
    case VK_ADD:
      if (shift == none) return ZoomRow(ZoomKey::kIn);
      if (shift == with_shift) return ZoomRow(ZoomKey::kPlus5);
      break;
    case VK_SUBTRACT:
      if (shift == none) return ZoomRow(ZoomKey::kOut);
      if (shift == with_shift) return ZoomRow(ZoomKey::kMinus5);
      break;
    case VK_UP:
      if (shift == none) {
        const std::int64_t t = std::max<std::int64_t>(0, y - h);
        return BandRow(y > 0, x, t, r, t + h);
      }
      if (shift == with_shift) return BandRow(y > 0 && h > 2, x, y, r, y + h - 1);
      if (shift == with_ctrl) return BandRow(y > 0, x, y - 1, r, y + h - 1);
      break;
    case VK_DOWN:
      if (shift == none) return BandRow(y + 2 * h <= H - 2, x, y + h, r, y + 2 * h);
      if (shift == with_shift) return BandRow(y + h <= H - 2, x, y, r, y + h + 1);
      if (shift == with_ctrl) return BandRow(y + h <= H - 2, x, y + 1, r, y + h + 1);
      break;
    case VK_HOME:
      if (shift == none) return BandRow(true, x, 0, r, h);
      break;
    case VK_END:
      if (shift == none) return BandRow(true, x, H - h - 1, r, H - 1);
      break;
    default:
      break;
  }
  return {};
}

}  // namespace petlehod
