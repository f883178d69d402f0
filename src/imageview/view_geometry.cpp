/*
 * Keeps the view's layout consistent. The size, bar and zoom setters clamp their input and call
 * Relayout, which derives the scroll bars, the client size and the clamped scroll position. The
 * mappings between client and image coordinates and the scroll helpers then read these fields,
 * with the offset placing an image smaller than the client area.
 */
#include "imageview/view_geometry.h"

#include <algorithm>
#include <cmath>

namespace petlehod {

namespace {

int Scaled(int extent, double zoom) {
  // Rounds to the nearest pixel, halves away from zero: 3 pixels at 150 % give 4.5, which becomes
  // 5. The result is capped at the largest int before the cast.
  const double v = std::round(static_cast<double>(extent) * zoom / 100.0);
  return v > 2147483647.0 ? 2147483647 : static_cast<int>(v);
}

// Where a zoomed extent begins inside a client extent it does not fill.
int Margin(int client, int zoomed, int align_index) {
  // Index 0 puts the image at the start and 2 at the far end; any other value centres it, rounding
  // down. For example, a client extent of 101 and a zoomed extent of 50 give 25.
  if (zoomed >= client) return 0;
  switch (align_index) {
    case 0:
      return 0;
    case 2:
      return client - zoomed;
    default:
      return (client - zoomed) / 2;
  }
}

}  // namespace

void ViewGeometry::SetOuterSize(int width, int height) {
  outer_width_ = std::max(0, width);
  outer_height_ = std::max(0, height);
  Relayout();
}

void ViewGeometry::SetScrollBarExtent(int extent) {
  bar_extent_ = std::max(0, extent);
  Relayout();
}

void ViewGeometry::SetImageSize(int width, int height) {
  image_width_ = std::max(0, width);
  image_height_ = std::max(0, height);
  Relayout();
}

void ViewGeometry::SetZoom(double zoom) {
  // The negated test also turns away NaN, which std::clamp would not replace.
  if (!(zoom > 0)) return;
  zoom_ = std::clamp(zoom, kLowestZoom, kHighestZoom);
  Relayout();
}

bool ViewGeometry::ZoomAboutCentre(double zoom) {
  if (!(zoom > 0)) return false;
  zoom = std::clamp(zoom, kLowestZoom, kHighestZoom);
  if (zoom == zoom_) return false;
  // Example: client 400, ViewX 100, offset 0, zoom 100 → 200. The centre is 200, the column there
  // is 300, and the new ViewX is 300 × 2 − 200 = 400, which SetViewX later clamps.
  const auto keep = [&](int client, int view, int offset) {
    const int centre = client / 2;
    const double at_centre = std::nearbyint((centre + view - offset) * 100.0 / zoom_);  // half to even
    const double shifted = std::trunc(at_centre * zoom / 100.0 - centre);
    return static_cast<int>(std::clamp(shifted, -2147483648.0, 2147483647.0));
  };
  // Both positions use the old zoom and offset, so they must be computed before zoom_ changes and
  // Relayout alters the client size and offset.
  const int view_x = keep(client_width_, view_x_, OffsetX());
  const int view_y = keep(client_height_, view_y_, OffsetY());
  zoom_ = zoom;
  Relayout();
  // These are set after Relayout so that they are clamped to the new scroll range.
  SetViewX(view_x);
  SetViewY(view_y);
  return true;
}

void ViewGeometry::SetAlignment(TIEHAlign horizontal, TIEVAlign vertical) {
  halign_ = horizontal;
  valign_ = vertical;
}

int ViewGeometry::ZoomedWidth() const {
  return Scaled(image_width_, zoom_);
}
int ViewGeometry::ZoomedHeight() const {
  return Scaled(image_height_, zoom_);
}

void ViewGeometry::Relayout() {
  const int inner_w = std::max(0, outer_width_ - 2 * kFrameWidth);
  const int inner_h = std::max(0, outer_height_ - 2 * kFrameWidth);
  const int zw = ZoomedWidth();
  const int zh = ZoomedHeight();
  // A bar needed on one axis narrows the other axis, which may then need its bar as well.
  hbar_ = zw > inner_w;
  vbar_ = zh > inner_h;
  // Example: inner 500 × 400, bar 17, zoomed 600 × 390. The horizontal bar leaves 383 rows, so the
  // vertical bar is needed too. Each bar can only be switched on, so the two checks suffice.
  if (hbar_ && !vbar_) vbar_ = zh > inner_h - bar_extent_;
  if (vbar_ && !hbar_) hbar_ = zw > inner_w - bar_extent_;
  client_width_ = std::max(0, inner_w - (vbar_ ? bar_extent_ : 0));
  client_height_ = std::max(0, inner_h - (hbar_ ? bar_extent_ : 0));
  // The position is clamped again because a larger client area or a lower zoom shrinks the scroll
  // range.
  view_x_ = std::clamp(view_x_, 0, MaxViewX());
  view_y_ = std::clamp(view_y_, 0, MaxViewY());
}

int ViewGeometry::MaxViewX() const {
  return std::max(0, ZoomedWidth() - client_width_);
}
int ViewGeometry::MaxViewY() const {
  return std::max(0, ZoomedHeight() - client_height_);
}

void ViewGeometry::SetViewX(int x) {
  view_x_ = std::clamp(x, 0, MaxViewX());
}
void ViewGeometry::SetViewY(int y) {
  view_y_ = std::clamp(y, 0, MaxViewY());
}

int ViewGeometry::OffsetX() const {
  return Margin(client_width_, ZoomedWidth(), halign_);
}
int ViewGeometry::OffsetY() const {
  return Margin(client_height_, ZoomedHeight(), valign_);
}

double ViewGeometry::ClientToImageX(double x) const {
  return (x + view_x_ - OffsetX()) * 100.0 / zoom_;
}
double ViewGeometry::ClientToImageY(double y) const {
  return (y + view_y_ - OffsetY()) * 100.0 / zoom_;
}
int ViewGeometry::ColumnAt(int x) const {
  // This uses floor rather than truncation, so positions before the image give negative columns:
  // −0.5 gives −1.
  return static_cast<int>(std::floor(ClientToImageX(x)));
}
int ViewGeometry::RowAt(int y) const {
  return static_cast<int>(std::floor(ClientToImageY(y)));
}
double ViewGeometry::ImageToClientX(double x) const {
  return x * zoom_ / 100.0 - view_x_ + OffsetX();
}
double ViewGeometry::ImageToClientY(double y) const {
  return y * zoom_ / 100.0 - view_y_ + OffsetY();
}

ViewGeometry::ClientRect ViewGeometry::ImageRectToClient(double x1, double y1, double x2, double y2) const {
  const auto at = [](double v) {
    // The value is clamped before the cast, because converting a double outside the int range is
    // undefined.
    return static_cast<int>(std::clamp(std::round(v), -1073741824.0, 1073741824.0));
  };
  return {at(ImageToClientX(x1)), at(ImageToClientY(y1)), at(ImageToClientX(x2)), at(ImageToClientY(y2))};
}

ViewGeometry::VisibleRect ViewGeometry::VisibleBitmapRect() const {
  const int ox = OffsetX(), oy = OffsetY();
  return {ColumnAt(ox), RowAt(oy), ColumnAt(client_width_ - ox) - 1, RowAt(client_height_ - oy) - 1};
}

int ViewGeometry::ViewYShowingRows(double top, double bottom, int direction) const {
  // In pixels of the zoomed image, the space of ViewY.
  const double scale = zoom_ / 100.0;
  // Example at 200 %: rows 10 … 14 (top 10, bottom 15) become 20 … 30 in zoomed pixels, a height
  // of 20.
  const double t = top * scale, b = bottom * scale, height = b - t;
  const double first = view_y_, past = static_cast<double>(view_y_) + client_height_;
  if (t >= first && b <= past) return view_y_;
  if (height >= client_height_) {
    // Taller than the view: its leading edge.
    const bool bottom_edge = direction > 0 || (direction == 0 && t >= first);
    // When moving down, or with the top already on screen, the bottom edge goes to the view's
    // bottom; otherwise the top goes to the view's top.
    return static_cast<int>(bottom_edge ? std::ceil(b - client_height_) : std::floor(t));
  }
  if (t < first) {
    // Above the view: its top at the view's top, less the margin when moving up, the whole band kept.
    const double margin = direction < 0 ? height : 0;
    // The max keeps the bottom in view when the margin would push it out. With t = 20, margin 10,
    // b = 30 and client 15, the result is max(10, 15) = 15.
    return static_cast<int>(std::floor(std::max(t - margin, b - client_height_)));
  }
  // Below the view: its bottom at the view's bottom, plus the margin when moving down.
  const double margin = direction > 0 ? height : 0;
  // The min keeps the top in view when the margin below would push it out.
  return static_cast<int>(std::ceil(std::min(b + margin - client_height_, t)));
}

int ViewGeometry::WheelStep(int client_extent, int percent) {
  // Example: an extent of 250 at 5 % is 12.5, rounded to 12; an extent of 10 at 4 % is 0.4, raised
  // to 1.
  const double step = std::nearbyint(static_cast<double>(client_extent) * percent / 100.0);  // half to even
  return std::max(1, static_cast<int>(step));
}

int ViewGeometry::ArrowStep(int line_step, double zoom) {
  // Example: a zoom of 350 % gives a factor of 3, so a line step of 20 becomes 60. Below 200 % the
  // factor stays 1.
  const int factor = std::max(1, static_cast<int>(std::trunc(zoom / 100.0)));
  return std::max(1, line_step) * factor;
}

}  // namespace petlehod
