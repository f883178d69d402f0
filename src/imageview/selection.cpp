/*
 * Implements the band rules: Select puts a corner pair in order, limits it to the image and stores
 * it with inclusive far corners, and SelectedRect turns those back into an origin and extent, or
 * the whole image when there is no band.
 */
#include "imageview/selection.h"

#include <algorithm>
#include <utility>

namespace {

// Limits v to 0 … high; an image without extent limits everything to 0.
std::int32_t Limit(std::int32_t v, std::int32_t high) {
  return std::max(0, std::min(v, high));
}

}  // namespace

bool Selection::Select(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                       std::int32_t image_width, std::int32_t image_height) {
  if (x1 == x2 || y1 == y2) return false;
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  // First corners are limited to the last pixel and second corners to the extent, since the second
  // ones are exclusive. With a width of 10, x1 = −3 and x2 = 4 give columns 0 … 3.
  x1 = Limit(x1, image_width - 1);
  y1 = Limit(y1, image_height - 1);
  x2 = Limit(x2, image_width);
  y2 = Limit(y2, image_height);
  selected_ = x2 > x1 && y2 > y1;
  if (selected_) {
    x1_ = x1;
    y1_ = y1;
    x2_ = x2 - 1;
    y2_ = y2 - 1;
  }
  return true;
}

TIERectangle Selection::SelectedRect(std::int32_t image_width, std::int32_t image_height) const {
  if (!selected_) return {0, 0, image_width, image_height};
  return {x1_, y1_, x2_ - x1_ + 1, y2_ - y1_ + 1};
}
