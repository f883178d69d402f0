#include "imageview/band_drag.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

bool MovesLeft(BandGrip g) {
  return g == BandGrip::kLeft || g == BandGrip::kTopLeft || g == BandGrip::kBottomLeft;
}
bool MovesRight(BandGrip g) {
  return g == BandGrip::kRight || g == BandGrip::kTopRight || g == BandGrip::kBottomRight;
}
bool MovesTop(BandGrip g) {
  return g == BandGrip::kTop || g == BandGrip::kTopLeft || g == BandGrip::kTopRight;
}
bool MovesBottom(BandGrip g) {
  return g == BandGrip::kBottom || g == BandGrip::kBottomLeft || g == BandGrip::kBottomRight;
}

// One axis of the band: lo … hi − 1.
struct Span {
  int lo = 0;
  int hi = 0;
};

// Drags one side of a span by d, within 0 … limit. A side dragged past the other turns the span over; a
// span never gets shorter than one pixel.
Span DragSide(Span start, bool moves_lo, bool moves_hi, int d, int limit) {
  if (!moves_lo && !moves_hi) return start;
  const int fixed = moves_lo ? start.hi : start.lo;
  const int moving = std::clamp((moves_lo ? start.lo : start.hi) + d, 0, limit);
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
Span Place(int fixed, int length, bool forwards) {
  return forwards ? Span{fixed, fixed + length} : Span{fixed - length, fixed};
}

double Dist(int a, int b) {
  return std::abs(a - b);
}

}  // namespace

ViewGeometry::ClientRect BandDrag::BandOnScreen(const ViewGeometry& geometry, const Selection& band) {
  ViewGeometry::ClientRect r =
      geometry.ImageRectToClient(band.SelX1(), band.SelY1(), band.SelX2() + 1.0, band.SelY2() + 1.0);
  r.right = std::max(r.right, r.left + 1);
  r.bottom = std::max(r.bottom, r.top + 1);
  return r;
}

BandGrip BandDrag::HitTest(const ViewGeometry& geometry, const Selection& band, TIESelectionOptions options,
                           int x, int y) {
  if (!band.Selected()) return BandGrip::kNone;
  const ViewGeometry::ClientRect r = BandOnScreen(geometry, band);
  // The outline runs along the band's outermost screen pixels.
  const int left = r.left, top = r.top, right = r.right - 1, bottom = r.bottom - 1;
  if (options.Has(iesoSizeable)) {
    // Corners first; on a band too small to tell them apart, the nearest wins.
    struct Corner {
      BandGrip grip;
      int cx, cy;
    };
    const Corner corners[] = {{BandGrip::kTopLeft, left, top},
                              {BandGrip::kTopRight, right, top},
                              {BandGrip::kBottomLeft, left, bottom},
                              {BandGrip::kBottomRight, right, bottom}};
    BandGrip best = BandGrip::kNone;
    double best_distance = 0;
    for (const Corner& c : corners) {
      const double d = std::max(Dist(x, c.cx), Dist(y, c.cy));
      if (d <= kCornerReach && (best == BandGrip::kNone || d < best_distance)) {
        best = c.grip;
        best_distance = d;
      }
    }
    if (best != BandGrip::kNone) return best;
    const bool along_x = x >= left && x <= right;
    const bool along_y = y >= top && y <= bottom;
    struct Edge {
      BandGrip grip;
      bool along;
      double distance;
    };
    const Edge edges[] = {{BandGrip::kLeft, along_y, Dist(x, left)},
                          {BandGrip::kRight, along_y, Dist(x, right)},
                          {BandGrip::kTop, along_x, Dist(y, top)},
                          {BandGrip::kBottom, along_x, Dist(y, bottom)}};
    for (const Edge& e : edges) {
      if (e.along && e.distance < kEdgeReach && (best == BandGrip::kNone || e.distance < best_distance)) {
        best = e.grip;
        best_distance = e.distance;
      }
    }
    if (best != BandGrip::kNone) return best;
  }
  if (options.Has(iesoMoveable) && x >= left && x <= right && y >= top && y <= bottom) return BandGrip::kMove;
  return BandGrip::kNone;
}

bool BandDrag::Press(const ViewGeometry& geometry, const Selection& band, TIESelectionOptions options, int x,
                     int y, bool shift) {
  grip_ = BandGrip::kNone;
  drawing_ = false;
  moved_ = false;
  if (shift) return false;
  image_width_ = geometry.ImageWidth();
  image_height_ = geometry.ImageHeight();
  if (image_width_ <= 0 || image_height_ <= 0) return false;
  BandGrip grip = HitTest(geometry, band, options, x, y);
  if (grip == BandGrip::kNone) {
    // Outside the band: a new one is drawn, unless new bands are disabled while one exists.
    if (band.Selected() && options.Has(iesoDisableNewSelection)) return false;
    drawing_ = true;
    grip = BandGrip::kBottomRight;
  }
  grip_ = grip;
  press_x_ = x;
  press_y_ = y;
  press_ix_ = geometry.ClientToImageX(x);
  press_iy_ = geometry.ClientToImageY(y);
  if (band.Selected()) start_ = {band.SelX1(), band.SelY1(), band.SelX2() + 1, band.SelY2() + 1};
  return true;
}

std::optional<BandEdges> BandDrag::Drag(const ViewGeometry& geometry, int x, int y, bool alt) {
  if (!Active()) return std::nullopt;
  if (x != press_x_ || y != press_y_) moved_ = true;
  const double ix = geometry.ClientToImageX(x);
  const double iy = geometry.ClientToImageY(y);
  if (drawing_) {
    if (!moved_) return std::nullopt;
    return Draw(ix, iy);
  }
  const int dx = static_cast<int>(std::lround(ix - press_ix_));
  const int dy = static_cast<int>(std::lround(iy - press_iy_));
  return grip_ == BandGrip::kMove ? Move(dx, dy) : Resize(dx, dy, alt);
}

BandEdges BandDrag::Move(int dx, int dy) const {
  // The band keeps its size and stops at the image's edges.
  const int w = start_.right - start_.left;
  const int h = start_.bottom - start_.top;
  const int left = std::clamp(start_.left + dx, 0, std::max(0, image_width_ - w));
  const int top = std::clamp(start_.top + dy, 0, std::max(0, image_height_ - h));
  return {left, top, left + w, top + h};
}

BandEdges BandDrag::Resize(int dx, int dy, bool alt) const {
  const bool lo_x = MovesLeft(grip_), hi_x = MovesRight(grip_);
  const bool lo_y = MovesTop(grip_), hi_y = MovesBottom(grip_);
  Span h = DragSide({start_.left, start_.right}, lo_x, hi_x, dx, image_width_);
  Span v = DragSide({start_.top, start_.bottom}, lo_y, hi_y, dy, image_height_);
  if (!alt) return {h.lo, v.lo, h.hi, v.hi};

  // Alt: the width-to-height ratio of the drag's start. The side that changed more leads (along the axis
  // that is dragged at all); the other follows. The band grows away from the edges that stay.
  const int w0 = start_.right - start_.left;
  const int h0 = start_.bottom - start_.top;
  const double ratio = static_cast<double>(w0) / h0;
  int width = h.hi - h.lo;
  int height = v.hi - v.lo;
  const bool x_dragged = lo_x || hi_x;
  const bool y_dragged = lo_y || hi_y;
  const double x_change = std::abs(static_cast<double>(width - w0)) / w0;
  const double y_change = std::abs(static_cast<double>(height - h0)) / h0;
  if (x_dragged && (!y_dragged || x_change >= y_change)) {
    height = std::max(1, static_cast<int>(std::lround(width / ratio)));
  } else {
    width = std::max(1, static_cast<int>(std::lround(height * ratio)));
  }
  // Edges that stay, and the direction the band runs from them.
  const int fixed_x = lo_x ? start_.right : start_.left;
  const int fixed_y = lo_y ? start_.bottom : start_.top;
  const bool right_wards = x_dragged ? h.lo == fixed_x : true;
  const bool down_wards = y_dragged ? v.lo == fixed_y : true;
  // Limited by the image, the ratio kept.
  const int room_x = right_wards ? image_width_ - fixed_x : fixed_x;
  const int room_y = down_wards ? image_height_ - fixed_y : fixed_y;
  if (width > room_x || height > room_y) {
    const double scale = std::min(static_cast<double>(room_x) / width, static_cast<double>(room_y) / height);
    width = std::max(1, static_cast<int>(width * scale));
    height = std::max(1, static_cast<int>(height * scale));
  }
  h = Place(fixed_x, width, right_wards);
  v = Place(fixed_y, height, down_wards);
  return {h.lo, v.lo, h.hi, v.hi};
}

BandEdges BandDrag::Draw(double ix, double iy) const {
  // From the pixel pressed to the pixel under the pointer, both included, inside the image.
  const auto column = [this](double v) {
    return std::clamp(static_cast<int>(std::floor(v)), 0, image_width_ - 1);
  };
  const auto row = [this](double v) {
    return std::clamp(static_cast<int>(std::floor(v)), 0, image_height_ - 1);
  };
  const int x0 = column(press_ix_), y0 = row(press_iy_), x1 = column(ix), y1 = row(iy);
  return {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1) + 1, std::max(y0, y1) + 1};
}
