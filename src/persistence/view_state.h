// The view state file's contents as plain values: what the image view saves when the window closes or
// another image is opened, and restores at the next start. The fields follow the file field by field; their
// names are those the file's layout gives them. view_state_file.h writes and reads the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/bitmap.h"

namespace petlehod {

// First and last column and row, or (for the selection polygon) smallest and largest x and y.
struct StoredBounds {
  std::int32_t x1 = 0;
  std::int32_t y1 = 0;
  std::int32_t x2 = 0;
  std::int32_t y2 = 0;
  bool operator==(const StoredBounds&) const = default;
};

struct StoredPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const StoredPoint&) const = default;
};

// The view's selection: a mask of the image's size, the polygon that made it, and whether one exists.
struct StoredSelection {
  // The bounds of a mask without a selected pixel.
  static constexpr StoredBounds kEmptyMask{2147483647, 2147483647, 0, 0};

  std::int32_t mask_width = 0;
  std::int32_t mask_height = 0;
  std::vector<StoredPoint> polygon;  // the band: (x1, y1), (x2, y1), (x2, y2), (x1, y2), x2 and y2 exclusive
  StoredBounds polygon_bounds;       // 0, 0, 0, 0 for an empty polygon
  bool selected = false;
  std::int32_t layer_x = 0;  // position of the view's current layer
  std::int32_t layer_y = 0;
  std::int32_t mask_bits = 1;  // 1 or 8 bits per mask pixel
  StoredBounds mask_bounds = kEmptyMask;
  bool mask_full = false;  // every pixel is selected
  // The mask's pixels are not kept: this program's masks are exactly the rectangle of their bounds, which
  // the writer draws; the reader checks their size and skips them.
};

// Enumeration values of the view block this program writes.
enum TResampleFilter : std::uint8_t { rfNone = 0, rfLanczos3 = 5 };
enum TIEBackgroundStyle : std::uint8_t { iebsSolid = 0 };
enum TScrollStyle : std::uint8_t { ssNone = 0, ssHorizontal = 1, ssVertical = 2, ssBoth = 3 };
// MouseInteract of this program's view: miSelect (bit 2) only.
constexpr std::uint16_t kMouseInteractSelect = 1u << 2;

// The zooms a view takes, percent: from a thousandth of a percent (the whole of the largest image in the
// smallest view) to a thousand screen pixels per image pixel, beyond which no zoom key goes. A file with a
// zoom outside them (written by hand or damaged) is no view of this program's.
constexpr double kLowestZoom = 0.001;
constexpr double kHighestZoom = 100000.0;
constexpr bool IsViewZoom(double zoom) {
  return zoom >= kLowestZoom && zoom <= kHighestZoom;  // false for NaN
}

// The view's zoom, scroll position and settings.
struct StoredView {
  double zoom_x = 100.0;
  double zoom_y = 100.0;
  std::int32_t view_x = 0;
  std::int32_t view_y = 0;
  bool legacy_bitmap = true;
  std::uint8_t horiz_alignment = 1;  // 0 iehLeft, 1 iehCenter, 2 iehRight
  std::uint8_t vert_alignment = 1;   // 0 ievTop, 1 ievCenter, 2 ievBottom
  std::uint8_t zoom_filter = rfLanczos3;
  std::uint8_t background_style = iebsSolid;
  bool display_grid = false;
  bool auto_fit = false;
  bool auto_stretch = false;
  bool auto_shrink = false;
  std::uint16_t selection_options = 0;  // bit n: the option of ordinal n (bit 5: shading outside the band)
  std::uint16_t mouse_interact = kMouseInteractSelect;
  bool scroll_bars_always_visible = false;
  bool enable_alpha_channel = true;
  std::uint8_t scroll_bars = ssBoth;
  // Sizes of the view when saved; written for other readers, not used when read.
  std::int32_t client_width = 50;
  std::int32_t client_height = 50;
  std::int32_t outer_width = 50;
  std::int32_t outer_height = 50;
  bool operator==(const StoredView&) const = default;
};

// One layer: its settings and its image. This program's view has one, the image.
struct StoredLayer {
  bool visible = true;
  bool visible_box = false;
  std::int32_t transparency = 255;
  double opacity = 1.0;
  std::int32_t pos_x = 0;
  std::int32_t pos_y = 0;
  bool cropped = false;
  bool locked = true;
  bool magnify = false;
  double magnify_rate = 2.0;
  std::uint8_t magnify_style = 0;   // iemRectangle
  std::uint8_t magnify_source = 1;  // iemCanvas
  std::uint8_t operation = 0;       // ielNormal
  std::int32_t resized_width = 0;
  std::int32_t resized_height = 0;
  std::uint8_t resample_filter = rfNone;
  bool use_resample_filter = false;
  std::string name;
  std::string user_data;
  bool is_mask = false;
  bool selectable = true;
  bool draw_outer = false;

  // The image. Writing reads `image_source` instead when it is set (the view's own image, saved without a
  // copy). Reading sets `has_image` when the image block held a bitmap record; without one the layer's
  // image stays as it was.
  Bitmap image;
  const Bitmap* image_source = nullptr;
  bool has_image = false;

  const Bitmap& Image() const { return image_source != nullptr ? *image_source : image; }
};

struct ViewState {
  // Written as 2; version 1 held a single alignment byte.
  std::int32_t format_version = 2;
  StoredSelection selection;
  StoredView view;
  // False when the layers part does not begin with its marker: the view values apply, the image does not.
  bool has_layers = true;
  std::int32_t layers_version = 7;   // 0 or less: no layer records follow
  std::int32_t image_encoding = -1;  // -1 zlib-compressed bitmap records, -2 plain ones
  std::vector<StoredLayer> layers;
};

}  // namespace petlehod
