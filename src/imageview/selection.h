// The reading band as the view holds it: at most one rectangle of whole image pixels, always inside the
// image. Plain rules, no widget: the view applies them and draws the result.
#pragma once

#include <cstdint>
#include <initializer_list>

// A rectangle of image pixels: first column and row, and the extent.
struct TIERectangle {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const TIERectangle&) const = default;
};

// How a new selection combines with the old one; the program only ever replaces it.
enum TIESelOp { iespReplace };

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

class Selection {
 public:
  // What SelX1/SelY1 and SelX2/SelY2 read while there is no band.
  static constexpr std::int32_t kNoBandFirst = 2147483647;
  static constexpr std::int32_t kNoBandLast = 0;

  // Replaces the band by columns x1 … x2 − 1 and rows y1 … y2 − 1 of an image_width x image_height image:
  // ignored when x1 = x2 or y1 = y2; otherwise the corners are put in order and limited to the image, and a
  // request lying wholly outside it leaves no band. Returns false when the request was ignored.
  bool Select(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, std::int32_t image_width,
              std::int32_t image_height);

  void Clear() { selected_ = false; }
  bool Selected() const { return selected_; }

  // First and last column and row of the band, inclusive.
  std::int32_t SelX1() const { return selected_ ? x1_ : kNoBandFirst; }
  std::int32_t SelY1() const { return selected_ ? y1_ : kNoBandFirst; }
  std::int32_t SelX2() const { return selected_ ? x2_ : kNoBandLast; }
  std::int32_t SelY2() const { return selected_ ? y2_ : kNoBandLast; }

  // The band as a rectangle; the whole image when there is none.
  TIERectangle SelectedRect(std::int32_t image_width, std::int32_t image_height) const;

 private:
  bool selected_ = false;
  std::int32_t x1_ = 0;
  std::int32_t y1_ = 0;
  std::int32_t x2_ = 0;  // inclusive
  std::int32_t y2_ = 0;  // inclusive
};
