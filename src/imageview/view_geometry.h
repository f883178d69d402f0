// Where the image lies in the view: the view's outer size, which scroll bars it shows, its client area, the
// zoom, the scroll position and the image offset, and the two paired mappings between client and image
// coordinates. Paints nothing; every value is clamped in exactly one setter.
//
// Coordinates: client x = image x × zoom / 100 − ViewX + offset x (likewise for y). ViewX is the distance
// from the left edge of the zoomed image to the left edge of the client area; the offset is where the image
// begins inside the client area when it is narrower than that area (0 otherwise).
#pragma once

#include <cstdint>

#include "chart/place.h"

namespace petlehod {

class ViewGeometry {
 public:
  // Thickness of the view's sunken frame on each side, in screen pixels.
  static constexpr int kFrameWidth = 2;

  // Outer size of the view control, frame and scroll bars included.
  void SetOuterSize(int width, int height);
  // Thickness of a scroll bar, in screen pixels.
  void SetScrollBarExtent(int extent);
  void SetImageSize(int width, int height);
  // Zooms outside kLowestZoom … kHighestZoom are taken as the nearer end of that range; not above 0, ignored.
  // Sets the zoom (percent) without moving the scroll position other than by clamping it.
  void SetZoom(double zoom);
  // Sets the zoom keeping the image point at the centre of the client area in place. Returns false, and
  // changes nothing, for a zoom of 0 or less or the zoom already set.
  //
  // With cx the client width halved (rounded down) and ox the image offset, the column at the centre is
  // bx = (cx + ViewX − ox) × 100 / old zoom, rounded half to even; the new ViewX is bx × zoom / 100 − cx,
  // truncated toward zero, then clamped to the new range. Likewise vertically.
  bool ZoomAboutCentre(double zoom);
  void SetAlignment(TIEHAlign horizontal, TIEVAlign vertical);
  TIEHAlign HorizAlignment() const { return halign_; }
  TIEVAlign VertAlignment() const { return valign_; }

  int OuterWidth() const { return outer_width_; }
  int OuterHeight() const { return outer_height_; }
  int ImageWidth() const { return image_width_; }
  int ImageHeight() const { return image_height_; }
  double Zoom() const { return zoom_; }

  // Scroll bars are shown only when the zoomed image does not fit; showing one may bring up the other.
  bool HScrollBarVisible() const { return hbar_; }
  bool VScrollBarVisible() const { return vbar_; }
  // The area inside the frame less the scroll bars shown.
  int ClientWidth() const { return client_width_; }
  int ClientHeight() const { return client_height_; }

  // Size of the whole image at the current zoom, in screen pixels.
  int ZoomedWidth() const;
  int ZoomedHeight() const;

  int ViewX() const { return view_x_; }
  int ViewY() const { return view_y_; }
  int MaxViewX() const;
  int MaxViewY() const;
  // Scroll positions are clamped to 0 … the maximum.
  void SetViewX(int x);
  void SetViewY(int y);

  // Where drawing of the image begins inside the client area.
  int OffsetX() const;
  int OffsetY() const;

  // Client position → image position (fractional), continued beyond the image at the current zoom.
  double ClientToImageX(double x) const;
  double ClientToImageY(double y) const;
  // The image column or row drawn at a client position (rounded down).
  int ColumnAt(int x) const;
  int RowAt(int y) const;
  // Image position → client position.
  double ImageToClientX(double x) const;
  double ImageToClientY(double y) const;

  // The screen pixels an image rectangle covers: its edges x1 … x2 and y1 … y2 (image coordinates, the
  // second ones exclusive) mapped to the client area and rounded to the nearest pixel boundary. The same
  // rule serves the image, the band and the shading, so that they line up at every zoom.
  struct ClientRect {
    int left = 0;
    int top = 0;
    int right = 0;   // exclusive
    int bottom = 0;  // exclusive
  };
  ClientRect ImageRectToClient(double x1, double y1, double x2, double y2) const;

  // The part of the image that is visible, as image columns and rows (inclusive), from the columns and rows
  // drawn at the image's drawing area's corners, continued at the current zoom beyond the drawn image.
  struct VisibleRect {
    int x1 = 0;
    int y1 = 0;
    int x2 = 0;
    int y2 = 0;
  };
  VisibleRect VisibleBitmapRect() const;

  // The scroll position that brings image rows top … bottom − 1 into view after the band moved that way
  // (direction < 0 up, > 0 down, 0 neither): unchanged while they are all in view; otherwise the least
  // scroll that shows them all with one band height of margin on the side they move to (as much of it as
  // fits), or, for rows taller than the view, their leading edge. Not yet limited to the scroll range.
  int ViewYShowingRows(double top, double bottom, int direction) const;

  // The screen step of the mouse wheel: percent of the client extent, rounded half to even, at least 1.
  static int WheelStep(int client_extent, int percent);
  // The scroll bars' arrow step: line_step × max(1, zoom / 100 truncated) screen pixels.
  static int ArrowStep(int line_step, double zoom);

 private:
  void Relayout();

  int outer_width_ = 0;
  int outer_height_ = 0;
  int bar_extent_ = 0;
  int image_width_ = 0;
  int image_height_ = 0;
  double zoom_ = 100.0;
  TIEHAlign halign_ = iehCenter;
  TIEVAlign valign_ = ievCenter;
  bool hbar_ = false;
  bool vbar_ = false;
  int client_width_ = 0;
  int client_height_ = 0;
  int view_x_ = 0;
  int view_y_ = 0;
};

}  // namespace petlehod
