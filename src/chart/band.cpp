/*
 * Keeps the band, a rectangle of image pixels with exclusive right and bottom edges, and the
 * geometry for making and changing it. Band::Select turns a requested rectangle into edges that
 * are ordered and limited to the image; Restored goes through it too. SelectedRect and Store give
 * the band back as a rectangle or as a stored selection. MoveBand, ResizeBand and DrawBand compute
 * new edges from a drag.
 */
#include "chart/band.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "persistence/view_state.h"

namespace petlehod {

namespace {

// Limits v to 0 … high; an image without extent limits everything to 0.
std::int32_t Limit(std::int32_t v, std::int32_t high) {
  return std::max(0, std::min(v, high));
}

// One axis of the band: lo … hi − 1.
struct Span {
  std::int32_t lo = 0;
  std::int32_t hi = 0;
};

// Drags one side of a span by d, within 0 … limit. A side dragged past the other turns the span over; a
// span never gets shorter than one pixel.
Span DragSide(Span start, bool moves_lo, bool moves_hi, std::int32_t d, std::int32_t limit) {
  if (!moves_lo && !moves_hi) return start;
  const std::int32_t fixed = moves_lo ? start.hi : start.lo;
  // The moving edge is held to 0 … limit before it is compared with the fixed one.
  const std::int32_t moving = std::clamp((moves_lo ? start.lo : start.hi) + d, 0, limit);
  if (moving == fixed) {
    // Collapsed: one pixel on the side the moving edge came from, inside the image.
    Span one = moves_lo ? Span{fixed - 1, fixed} : Span{fixed, fixed + 1};
    if (one.lo < 0) one = {0, 1};
    if (one.hi > limit) one = {limit - 1, limit};
    return one;
  }
  return {std::min(moving, fixed), std::max(moving, fixed)};
}

// A span of `length` pixels that begins at `fixed` and runs forwards, or ends there and runs backwards.
Span PlaceSpan(std::int32_t fixed, std::int32_t length, bool forwards) {
  return forwards ? Span{fixed, fixed + length} : Span{fixed - length, fixed};
}

}  // namespace

bool Band::Select(const BandEdges& request, std::int32_t image_width, std::int32_t image_height) {
  std::int32_t x1 = request.left, y1 = request.top, x2 = request.right, y2 = request.bottom;
  // A request with no width or height is refused and leaves the band as it was. Any other request
  // returns true, even when limiting it to the image leaves nothing; the band is then unselected
  // and keeps its old edges.
  if (x1 == x2 || y1 == y2) return false;
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  // The left and top edges may reach the last pixel, the right and bottom edges one past it. On a
  // 100 × 50 image the request −5, 10, 120, 3 becomes 0, 3, 100, 10.
  x1 = Limit(x1, image_width - 1);
  y1 = Limit(y1, image_height - 1);
  x2 = Limit(x2, image_width);
  y2 = Limit(y2, image_height);
  selected_ = x2 > x1 && y2 > y1;
  if (selected_) edges_ = {x1, y1, x2, y2};
  return true;
}

TIERectangle Band::SelectedRect(std::int32_t image_width, std::int32_t image_height) const {
  // With no band, the whole image counts as selected.
  if (!selected_) return {0, 0, image_width, image_height};
  return {edges_.left, edges_.top, edges_.right - edges_.left, edges_.bottom - edges_.top};
}

BandEdges Band::OnOpen(std::int32_t image_width) {
  // A request from column 0 across the image's width, covering the first kRowsOnOpen rows.
  return {0, 0, image_width - 1, kRowsOnOpen};
}

BandEdges Band::AcrossView(const TIERectangle& band, std::int32_t client_width) {
  return {0, band.y, client_width - 1, band.y + band.height};
}

BandEdges Band::FromInclusive(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
  const auto past = [](std::int32_t last) {
    // Adding one to the largest int32 would overflow, so that value stays as it is.
    return last == std::numeric_limits<std::int32_t>::max() ? last : last + 1;
  };
  return {x1, y1, past(x2), past(y2)};
}

void Band::Store(StoredSelection& stored, std::int32_t image_width, std::int32_t image_height) const {
  stored.mask_width = image_width;
  stored.mask_height = image_height;
  // The mask size is written even with no band; the shape and bounds only with one.
  if (!selected_) return;
  const BandEdges& e = edges_;
  // The band is stored as a four-corner polygon, clockwise from the top left on screen, in its
  // exclusive edges.
  stored.polygon = {{e.left, e.top}, {e.right, e.top}, {e.right, e.bottom}, {e.left, e.bottom}};
  stored.polygon_bounds = {e.left, e.top, e.right, e.bottom};
  stored.selected = true;
  stored.mask_bounds = {SelX1(), SelY1(), SelX2(), SelY2()};
  stored.mask_full = e.left == 0 && e.top == 0 && e.right == image_width && e.bottom == image_height;
}

Band Band::Restored(const StoredSelection& stored, std::int32_t image_width, std::int32_t image_height) {
  Band band;
  const std::vector<StoredPoint>& polygon = stored.polygon;
  // An unselected or empty stored selection gives a default-constructed Band.
  if (!stored.selected || polygon.empty()) return band;
  const auto [left, right] = std::minmax_element(polygon.begin(), polygon.end(),
                                                 [](const auto& a, const auto& b) { return a.x < b.x; });
  const auto [top, bottom] = std::minmax_element(polygon.begin(), polygon.end(),
                                                 [](const auto& a, const auto& b) { return a.y < b.y; });
  // The corners' bounding box goes through Select. A band stored for a larger image is cut to the
  // present one, and a flat polygon leaves the band as constructed.
  band.Select({left->x, top->y, right->x, bottom->y}, image_width, image_height);
  return band;
}

BandEdges MoveBand(const BandEdges& start, std::int32_t dx, std::int32_t dy, std::int32_t image_width,
                   std::int32_t image_height) {
  const std::int32_t w = start.right - start.left;
  const std::int32_t h = start.bottom - start.top;
  // Moving keeps the size and stops at the image's edges. The max with 0 keeps the clamp's upper
  // bound from falling below its lower one when the band is wider or taller than the image.
  const std::int32_t left = std::clamp(start.left + dx, 0, std::max(0, image_width - w));
  const std::int32_t top = std::clamp(start.top + dy, 0, std::max(0, image_height - h));
  return {left, top, left + w, top + h};
}

BandEdges ResizeBand(const BandEdges& start, BandSides sides, std::int32_t dx, std::int32_t dy,
                     bool keep_ratio, std::int32_t image_width, std::int32_t image_height) {
  Span h = DragSide({start.left, start.right}, sides.left, sides.right, dx, image_width);
  Span v = DragSide({start.top, start.bottom}, sides.top, sides.bottom, dy, image_height);
  // Without a kept ratio, each axis follows its own drag.
  if (!keep_ratio) return {h.lo, v.lo, h.hi, v.hi};

  // The side that changed more leads (along the axis that is dragged at all); the other follows.
  const std::int32_t w0 = start.right - start.left;
  const std::int32_t h0 = start.bottom - start.top;
  const double ratio = static_cast<double>(w0) / h0;
  std::int32_t width = h.hi - h.lo;
  std::int32_t height = v.hi - v.lo;
  const bool x_dragged = sides.left || sides.right;
  const bool y_dragged = sides.top || sides.bottom;
  const double x_change = std::abs(static_cast<double>(width - w0)) / w0;
  const double y_change = std::abs(static_cast<double>(height - h0)) / h0;
  // Example: a 40 × 20 band (ratio 2) with its right side dragged by +20 becomes 60 wide, so its
  // height follows as 30. In a corner drag, the axis with the larger relative change leads, and x
  // wins ties.
  if (x_dragged && (!y_dragged || x_change >= y_change)) {
    height = std::max(1, static_cast<std::int32_t>(std::lround(width / ratio)));
  } else {
    width = std::max(1, static_cast<std::int32_t>(std::lround(height * ratio)));
  }
  // Edges that stay, and the direction the band runs from them.
  const std::int32_t fixed_x = sides.left ? start.right : start.left;
  const std::int32_t fixed_y = sides.top ? start.bottom : start.top;
  // A side dragged past the fixed edge turns the run backwards; an axis that is not dragged runs
  // forward from its start edge.
  const bool right_wards = x_dragged ? h.lo == fixed_x : true;
  const bool down_wards = y_dragged ? v.lo == fixed_y : true;
  // Limited by the image, the ratio kept.
  const std::int32_t room_x = right_wards ? image_width - fixed_x : fixed_x;
  const std::int32_t room_y = down_wards ? image_height - fixed_y : fixed_y;
  // Room is what lies between the fixed edge and the image's border, in the band's direction. Both
  // sides shrink by the same scale, cut down to whole pixels: on a 45-wide image, the 60 × 30 band
  // above scales by 0.75 to 45 × 22.
  if (width > room_x || height > room_y) {
    const double scale = std::min(static_cast<double>(room_x) / width, static_cast<double>(room_y) / height);
    width = std::max(1, static_cast<std::int32_t>(width * scale));
    height = std::max(1, static_cast<std::int32_t>(height * scale));
  }
  h = PlaceSpan(fixed_x, width, right_wards);
  v = PlaceSpan(fixed_y, height, down_wards);
  return {h.lo, v.lo, h.hi, v.hi};
}

BandEdges DrawBand(double press_x, double press_y, double x, double y, std::int32_t image_width,
                   std::int32_t image_height) {
  // Floating positions are floored to the pixel they fall in and held inside the image.
  const auto column = [image_width](double v) {
    return std::clamp(static_cast<std::int32_t>(std::floor(v)), 0, image_width - 1);
  };
  const auto row = [image_height](double v) {
    return std::clamp(static_cast<std::int32_t>(std::floor(v)), 0, image_height - 1);
  };
  const std::int32_t x0 = column(press_x), y0 = row(press_y), x1 = column(x), y1 = row(y);
  // Both the pressed pixel and the current pixel belong to the band: pressing at (3.7, 2.2) and
  // moving to (1.1, 5.9) gives 1, 2, 4, 6.
  return {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1) + 1, std::max(y0, y1) + 1};
}

}  // namespace petlehod
