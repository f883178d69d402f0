// The band as a tool on the view: which part of the band lies under the pointer (in screen pixels), its
// grips, and the mouse drag, turned into the band's own edits (in image pixels) that the view hands to the
// chart. No widget: the view feeds it positions in client coordinates.
#pragma once

#include <optional>

#include "chart/band.h"
#include "imageview/view_geometry.h"

namespace petlehod {

// The part of the band a press takes hold of.
enum class BandGrip {
  kNone,
  kMove,  // inside the band
  kLeft,
  kTop,
  kRight,
  kBottom,
  kTopLeft,
  kTopRight,
  kBottomLeft,
  kBottomRight,
};

class BandTool {
 public:
  // Within this many screen pixels of a corner, horizontally and vertically, a press takes the corner.
  static constexpr int kCornerReach = 5;
  // Closer than this many screen pixels to an edge, a press takes the edge.
  static constexpr int kEdgeReach = 3;

  // What lies under the client position (x, y): a corner, an edge, the inside, or nothing (also when there
  // is no band). Corners and edges count only for a sizeable band, the inside only for a moveable one.
  static BandGrip HitTest(const ViewGeometry& geometry, const Band& band, TIESelectionOptions options, int x,
                          int y);

  // The screen pixels the band covers: the rectangle its outline is drawn along (right, bottom exclusive).
  static ViewGeometry::ClientRect BandOnScreen(const ViewGeometry& geometry, const Band& band);

  // A press of the left button at (x, y). Returns false when the press does nothing: Shift held, outside a
  // band that exists while new bands are disabled, or on a part of the band the options do not let move.
  bool Press(const ViewGeometry& geometry, const Band& band, TIESelectionOptions options, int x, int y,
             bool shift);

  // The pointer at (x, y) during the drag, with or without Alt (which keeps the band's width-to-height ratio
  // of the drag's start while resizing). Returns the band for this moment, or nothing when a new band has
  // not begun yet. Positions are mapped with the geometry of this moment, so that a view scrolled during the
  // drag carries the band on.
  std::optional<BandEdges> Drag(const ViewGeometry& geometry, int x, int y, bool alt);

  // The end of the drag.
  void Release() { grip_ = BandGrip::kNone; }

  bool Active() const { return grip_ != BandGrip::kNone; }
  BandGrip Grip() const { return grip_; }
  // Drawing a new band (there was none at the press).
  bool Drawing() const { return drawing_; }
  // Whether the pointer has left the press position (a press and release without that is a click).
  bool Moved() const { return moved_; }

 private:
  BandGrip grip_ = BandGrip::kNone;
  bool drawing_ = false;
  bool moved_ = false;
  int image_width_ = 0;
  int image_height_ = 0;
  // Where the press was, in client and in image coordinates.
  int press_x_ = 0;
  int press_y_ = 0;
  double press_ix_ = 0;
  double press_iy_ = 0;
  BandEdges start_;  // the band at the press
};

}  // namespace petlehod
