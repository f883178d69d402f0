// The zoom levels of the view's commands: the steps of zooming in and out with their snapping to the zoom
// that shows the whole image, the five-point steps of the zoom keys, and the zooms that fit the image into
// the view. Percent throughout.
#pragma once

namespace petlehod {

// The zoom at which the whole image fits the view's outer size (frame and scroll bars included): the
// smaller of the two axes' ratios. 0 for an image without extent.
double WholeImageZoom(int outer_width, int outer_height, int image_width, int image_height);

// The zoom at which the whole image fits inside the view's frame without scroll bars, proportions kept.
// 0 for an image without extent.
double FitZoom(int outer_width, int outer_height, int frame_width, int image_width, int image_height);

// One step in or out from `current`: in steps of 5 below 26 %, of 25 up to 300 %, of 100 above; zooming out
// below 6 % gives 1 %. A whole-image zoom (`whole_image`, 0 for none) lying strictly between the current
// zoom and the step's result, apart from both, is taken instead of the result.
double ZoomStep(double current, double whole_image, bool zoom_in);

// What a zoom key asks for.
enum class ZoomKey {
  kNone,
  kIn,      // one step in
  kOut,     // one step out
  kPlus5,   // five percentage points more
  kMinus5,  // five percentage points less
};

// The zoom a zoom key sets, from `current` with the view's whole-image zoom; `current` for kNone.
double ZoomAfterKey(ZoomKey key, double current, double whole_image);

}  // namespace petlehod
