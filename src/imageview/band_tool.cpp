/*
 * Turns pointer positions on the view into band edits. HitTest finds the grip under a client
 * position from the band's screen rectangle. Press records that grip, the image size, the press
 * position in client and image coordinates, and the band's edges. Each Drag call then maps the
 * pointer to image pixels and hands its offset from the press to the drawing, moving or resizing
 * function. Press must come first: before it, and after Release or a refused press, Drag returns
 * nothing. Each edit is computed from the state at the press, not from the previous drag step.
 */
#include "imageview/band_tool.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace petlehod {

namespace {

double Dist(int a, int b) {
  return std::abs(a - b);
}

// The sides of the band a grip moves.
BandSides SidesOf(BandGrip g) {
  // Each corner grip sets two flags and each edge grip one; kMove and kNone set none.
  return {g == BandGrip::kLeft || g == BandGrip::kTopLeft || g == BandGrip::kBottomLeft,
          g == BandGrip::kTop || g == BandGrip::kTopLeft || g == BandGrip::kTopRight,
          g == BandGrip::kRight || g == BandGrip::kTopRight || g == BandGrip::kBottomRight,
          g == BandGrip::kBottom || g == BandGrip::kBottomLeft || g == BandGrip::kBottomRight};
}

}  // namespace

ViewGeometry::ClientRect BandTool::BandOnScreen(const ViewGeometry& geometry, const Band& band) {
  const BandEdges& e = band.Edges();
  ViewGeometry::ClientRect r = geometry.ImageRectToClient(e.left, e.top, e.right, e.bottom);
  // A narrow band at a low zoom may map to zero screen pixels; widening it to one keeps an outline
  // to draw and hit.
  r.right = std::max(r.right, r.left + 1);
  r.bottom = std::max(r.bottom, r.top + 1);
  return r;
}

BandGrip BandTool::HitTest(const ViewGeometry& geometry, const Band& band, TIESelectionOptions options, int x,
                           int y) {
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
      // The larger of the two axis distances, so a press 4 pixels right of and 2 above a corner is
      // at 4 and still takes it.
      const double d = std::max(Dist(x, c.cx), Dist(y, c.cy));
      // The strict comparison lets the earlier corner win a tie: on a band one screen pixel wide
      // and high, all four coincide and top-left is taken.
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
      // Edge distances 0, 1 and 2 reach; 3 does not.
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

bool BandTool::Press(const ViewGeometry& geometry, const Band& band, TIESelectionOptions options, int x,
                     int y, bool shift) {
  grip_ = BandGrip::kNone;
  drawing_ = false;
  moved_ = false;
  if (shift) return false;
  image_width_ = geometry.ImageWidth();
  image_height_ = geometry.ImageHeight();
  // An image without pixels leaves grip_ at kNone, so the tool stays inactive and Drag returns
  // nothing.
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
  // Without a band, HitTest gave kNone and drawing_ is set, so start_ is never read on that path.
  if (band.Selected()) start_ = band.Edges();
  return true;
}

std::optional<BandEdges> BandTool::Drag(const ViewGeometry& geometry, int x, int y, bool alt) {
  if (!Active()) return std::nullopt;
  if (x != press_x_ || y != press_y_) moved_ = true;
  const double ix = geometry.ClientToImageX(x);
  const double iy = geometry.ClientToImageY(y);
  if (drawing_) {
    // A press released without moving is a click and creates no band.
    if (!moved_) return std::nullopt;
    return DrawBand(press_ix_, press_iy_, ix, iy, image_width_, image_height_);
  }
  // The offset is measured in image pixels and rounded, so 2.6 image pixels move the side 3.
  const int dx = static_cast<int>(std::lround(ix - press_ix_));
  const int dy = static_cast<int>(std::lround(iy - press_iy_));
  if (grip_ == BandGrip::kMove) return MoveBand(start_, dx, dy, image_width_, image_height_);
  return ResizeBand(start_, SidesOf(grip_), dx, dy, alt, image_width_, image_height_);
}

}  // namespace petlehod
