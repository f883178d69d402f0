// The reading band: at most one rectangle of whole image pixels, always inside the image, and every rule
// that makes or changes it — Select's ordering and limiting, the band a new image gets, the band across the
// view's width, the rule for a band restored too low to read, the edits of a mouse drag, and its forms in the
// two stored files. Plain C++; the view draws the band and turns the mouse into these edits.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace petlehod {

struct StoredSelection;

// A rectangle of image pixels as the view reports its band: first column and row, and the extent.
struct TIERectangle {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const TIERectangle&) const = default;
};

// Selection options of the view, by the bit each has in the view state file.
enum TIESelectionOption : int {
  iesoAnimated = 0,
  iesoSizeable = 1,
  iesoMoveable = 2,
  iesoFilled = 3,
  iesoCutBorders = 4,
  iesoMarkOuter = 5,
  iesoCanScroll = 6,
  iesoSelectTranspLayers = 7,
  iesoRightButtonSelectLayers = 8,
  iesoRightButtonTerminatePolySelect = 9,
  iesoDisableOneClickDeselect = 10,
  iesoDisableNewSelection = 11,
};

// A set of selection options, stored as the 16-bit mask the view state file holds.
class TIESelectionOptions {
 public:
  constexpr TIESelectionOptions() = default;
  constexpr explicit TIESelectionOptions(std::uint16_t mask) : mask_(mask) {}
  constexpr TIESelectionOptions(std::initializer_list<TIESelectionOption> options) {
    for (TIESelectionOption o : options)
      mask_ = static_cast<std::uint16_t>(mask_ | Bit(o));
  }
  constexpr bool Has(TIESelectionOption o) const { return (mask_ & Bit(o)) != 0; }
  constexpr TIESelectionOptions With(TIESelectionOption o) const {
    return TIESelectionOptions(static_cast<std::uint16_t>(mask_ | Bit(o)));
  }
  constexpr TIESelectionOptions Without(TIESelectionOption o) const {
    return TIESelectionOptions(static_cast<std::uint16_t>(mask_ & ~Bit(o)));
  }
  constexpr std::uint16_t Mask() const { return mask_; }
  constexpr bool operator==(const TIESelectionOptions&) const = default;

 private:
  static constexpr std::uint16_t Bit(TIESelectionOption o) { return static_cast<std::uint16_t>(1u << o); }
  std::uint16_t mask_ = 0;
};

// The band's edges in image pixels: columns left … right − 1 and rows top … bottom − 1. This is the one
// form in which a band is asked for (Select's corners, the second exclusive) and in which the band keeps
// itself.
struct BandEdges {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const BandEdges&) const = default;
};

// The sides of the band a resizing drag moves.
struct BandSides {
  bool left = false;
  bool top = false;
  bool right = false;
  bool bottom = false;
};

class Band {
 public:
  // What SelX1/SelY1 and SelX2/SelY2 read while there is no band.
  static constexpr std::int32_t kNoBandFirst = 2147483647;
  static constexpr std::int32_t kNoBandLast = 0;
  // Rows of the band a newly opened image gets.
  static constexpr std::int32_t kRowsOnOpen = 33;

  // Replaces the band by the requested edges on an image_width x image_height image: ignored when
  // left = right or top = bottom; otherwise the corners are put in order and limited to the image, and a
  // request lying wholly outside it leaves no band. Returns false when the request was ignored.
  bool Select(const BandEdges& request, std::int32_t image_width, std::int32_t image_height);
  void Clear() { selected_ = false; }
  bool Selected() const { return selected_; }
  // The band's edges; meaningful only while Selected().
  const BandEdges& Edges() const { return edges_; }

  // First and last column and row of the band, inclusive; the no-band values without one.
  std::int32_t SelX1() const { return selected_ ? edges_.left : kNoBandFirst; }
  std::int32_t SelY1() const { return selected_ ? edges_.top : kNoBandFirst; }
  std::int32_t SelX2() const { return selected_ ? edges_.right - 1 : kNoBandLast; }
  std::int32_t SelY2() const { return selected_ ? edges_.bottom - 1 : kNoBandLast; }
  // The band as a rectangle; the whole image when there is none.
  TIERectangle SelectedRect(std::int32_t image_width, std::int32_t image_height) const;

  bool operator==(const Band&) const = default;

  // The band of a newly opened image: rows 0 … 32 across every column but the last.
  static BandEdges OnOpen(std::int32_t image_width);
  // The band widened to the view: from column 0 over client_width − 1 columns (screen pixels counted as
  // image columns whatever the zoom), its rows kept. `band` is SelectedRect.
  static BandEdges AcrossView(const TIERectangle& band, std::int32_t client_width);
  // A band restored lower than two rows is no reading band: it goes back to where a new image has it.
  static bool TooLowToRead(const TIERectangle& band) { return band.height < 2; }

  // The request that selects the band whose inclusive first and last columns and rows the settings file
  // holds (SelX1 … SelY2). The largest value (only a hand-edited file holds it) stays the largest instead of
  // wrapping round: it still means "to the image's edge".
  static BandEdges FromInclusive(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);

  // The band in the view state file: the polygon of its four corners with its bounds, and the selection
  // mask's bounds, on an image_width x image_height mask.
  void Store(StoredSelection& stored, std::int32_t image_width, std::int32_t image_height) const;
  // The stored band on the restored image: the polygon's bounding box selected; no band without one.
  static Band Restored(const StoredSelection& stored, std::int32_t image_width, std::int32_t image_height);

 private:
  bool selected_ = false;
  BandEdges edges_;
};

// The edits of a mouse drag, each from the band at the drag's start, inside an image_width x image_height
// image, in image pixels.
//
// Moving keeps the band's size and stops at the image's edges.
BandEdges MoveBand(const BandEdges& start, std::int32_t dx, std::int32_t dy, std::int32_t image_width,
                   std::int32_t image_height);
// Resizing moves the given sides; a side dragged past the opposite one turns the band over, and the band is
// never smaller than one pixel. With keep_ratio the band keeps its width-to-height ratio of the start: the
// side that changed more leads, and the band grows away from the sides that stay.
BandEdges ResizeBand(const BandEdges& start, BandSides sides, std::int32_t dx, std::int32_t dy,
                     bool keep_ratio, std::int32_t image_width, std::int32_t image_height);
// A new band from the image position pressed to the one under the pointer, both pixels included.
BandEdges DrawBand(double press_x, double press_y, double x, double y, std::int32_t image_width,
                   std::int32_t image_height);

}  // namespace petlehod
