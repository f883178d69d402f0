/*
 * Computes zoom percentages: the zoom that shows the whole image, the fit inside a frame, and the
 * next step in or out on a grain of 5, 25 or 100 points. A step snaps to the whole-image zoom when
 * it would pass over it. ZoomAfterKey maps a zoom key onto these steps.
 */
#include "chart/zoom_rules.h"

#include <algorithm>
#include <cmath>

namespace petlehod {

double WholeImageZoom(int outer_width, int outer_height, int image_width, int image_height) {
  // An empty image gives 0, which ZoomStep reads as no whole-image zoom.
  if (image_width <= 0 || image_height <= 0) return 0;
  return std::min(outer_width * 100.0 / image_width, outer_height * 100.0 / image_height);
}

double FitZoom(int outer_width, int outer_height, int frame_width, int image_width, int image_height) {
  if (image_width <= 0 || image_height <= 0) return 0;
  // The frame is taken off both sides of each axis.
  return std::min((outer_width - 2 * frame_width) * 100.0 / image_width,
                  (outer_height - 2 * frame_width) * 100.0 / image_height);
}

double ZoomStep(double current, double whole_image, bool zoom_in) {
  // Zooming out below 6 percent goes straight to 1.
  if (!zoom_in && current < 6) return 1;
  const double z = zoom_in ? current + 1 : current - 1;
  const double t = std::trunc(z);
  // Zooming in from 100 gives z 101, grain 25, base 100 and result 125; zooming out from 100 gives
  // z 99 and base 75.
  const double grain = z < 26 ? 5 : (z < 300 ? 25 : 100);
  const double base = std::floor(t / grain) * grain;
  double result = zoom_in ? base + grain : base;
  // Snapping to the whole-image zoom when it lies on the way.
  const double w = whole_image;
  // A snap happens only when the whole-image zoom differs from the current one even in its whole
  // part, so a step from 87.3 with w at 87.6 still moves on. Zooming in from 100 with w at 110
  // stops at 110, since it lies between 100 and 125.
  if (w > 0 && w != current && std::trunc(w) != std::trunc(current)) {
    const double low = std::min(std::trunc(result), std::trunc(current));
    const double high = std::max(std::trunc(result), std::trunc(current));
    if (w > low && w < high) result = w;
  }
  return result;
}

double ZoomAfterKey(ZoomKey key, double current, double whole_image) {
  // Five points each way: the step of Shift with the keypad's + and −.
  constexpr double kFivePoints = 5.0;
  switch (key) {
    case ZoomKey::kIn:
      return ZoomStep(current, whole_image, true);
    case ZoomKey::kOut:
      return ZoomStep(current, whole_image, false);
    case ZoomKey::kPlus5:
      // Five-point steps snap neither to the grain nor to the whole-image zoom.
      return current + kFivePoints;
    case ZoomKey::kMinus5:
      return current - kFivePoints;
    case ZoomKey::kNone:
      break;
  }
  return current;
}

}  // namespace petlehod
