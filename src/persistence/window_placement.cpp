#include "persistence/window_placement.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace petlehod {

namespace {

// The margin that keeps a restored window within reach on the desktop.
constexpr int kDesktopMargin = 100;

std::int64_t OverlapArea(const ScreenRect& a, const ScreenRect& b) {
  const std::int64_t w =
      std::min<std::int64_t>(std::int64_t{a.left} + a.width, std::int64_t{b.left} + b.width) -
      std::max(a.left, b.left);
  const std::int64_t h =
      std::min<std::int64_t>(std::int64_t{a.top} + a.height, std::int64_t{b.top} + b.height) -
      std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// Distance along one axis between the spans [a, a + a_size) and [b, b + b_size); 0 when they meet.
std::int64_t Gap(int a, int a_size, int b, int b_size) {
  if (std::int64_t{a} + a_size <= b) return std::int64_t{b} - a - a_size;
  if (std::int64_t{b} + b_size <= a) return std::int64_t{a} - b - b_size;
  return 0;
}

}  // namespace

int MonitorOf(const ScreenRect& window, const std::vector<ScreenRect>& monitors) {
  int best = 0;
  std::int64_t best_area = 0;
  for (int i = 0; i < static_cast<int>(monitors.size()); ++i) {
    const std::int64_t area = OverlapArea(window, monitors[i]);
    if (area > best_area) {
      best = i;
      best_area = area;
    }
  }
  if (best_area > 0) return best;
  std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
  for (int i = 0; i < static_cast<int>(monitors.size()); ++i) {
    const std::int64_t dx = Gap(window.left, window.width, monitors[i].left, monitors[i].width);
    const std::int64_t dy = Gap(window.top, window.height, monitors[i].top, monitors[i].height);
    const std::int64_t distance = dx * dx + dy * dy;
    if (distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

FormGeometry RestoredPlacement(const Desktop& desktop, const WindowNow& window,
                               const StoredPlacement& stored) {
  // Stored values may be anything a hand can type: the sums are made in 64 bits and the results saturated,
  // so that no value overflows.
  using Wide = std::int64_t;
  const Wide frame_width = Wide{window.outer.width} - window.client_width;
  const Wide frame_height = Wide{window.outer.height} - window.client_height;
  const int monitor_count = static_cast<int>(desktop.monitors.size());

  // A monitor that is gone (or a negative index, written by hand) means the current one.
  int m = stored.monitor.value_or(-1);
  if (m < 0 || m >= monitor_count) m = MonitorOf(window.outer, desktop.monitors);
  const ScreenRect monitor = m < monitor_count ? desktop.monitors[m] : ScreenRect{};

  Wide width = Wide{stored.client_width.value_or(window.client_width)} + frame_width;
  Wide height = Wide{stored.client_height.value_or(window.client_height)} + frame_height;
  // The halves truncate toward zero, also for a window larger than the monitor.
  Wide left = stored.left ? Wide{*stored.left} : monitor.left + (monitor.width - width) / 2;
  Wide top = stored.top ? Wide{*stored.top} : monitor.top + (monitor.height - height) / 2;

  // A window larger than the desktop would be cut to it by the window system while its stored top stays, far
  // above the screen; cut to the desktop first, the margins below bring it back.
  if (desktop.width > 0) width = std::min<Wide>(width, desktop.width);
  if (desktop.height > 0) height = std::min<Wide>(height, desktop.height);

  // Keep the window within reach; the comparisons are strict, an edge exactly at the margin stays.
  if (desktop.width < left + kDesktopMargin) left = Wide{desktop.width} - kDesktopMargin;
  if (desktop.height < top + kDesktopMargin) top = Wide{desktop.height} - kDesktopMargin;
  if (left + width < kDesktopMargin) left = kDesktopMargin - width;
  if (top + height < kDesktopMargin) top = kDesktopMargin - height;

  const auto narrow = [](Wide v) {
    return static_cast<int>(
        std::clamp<Wide>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  };
  return {narrow(left), narrow(top), narrow(width), narrow(height), stored.maximized.value_or(false)};
}

}  // namespace petlehod
