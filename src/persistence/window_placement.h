// Where a window goes when its placement is restored from the settings: the rules alone, over plain values,
// so that they can be checked without a window system.
#pragma once

#include <optional>
#include <vector>

namespace petlehod {

// A rectangle on the screen: position of the top-left corner and size, in pixels.
struct ScreenRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// The screens: each monitor's full bounds in the window system's order, and the size of the virtual
// desktop that spans them.
struct Desktop {
  std::vector<ScreenRect> monitors;
  int width = 0;
  int height = 0;
};

// The window before it is placed.
struct WindowNow {
  ScreenRect outer;  // outer position and size: frame and caption included
  int client_width = 0;
  int client_height = 0;
};

// What the settings hold; none for a value that is missing or does not parse.
struct StoredPlacement {
  std::optional<int> monitor;
  std::optional<int> client_width;
  std::optional<int> client_height;
  std::optional<int> left;
  std::optional<int> top;
  std::optional<bool> maximized;
};

// Where to put the window: outer position and size, and whether to maximize it afterwards.
struct FormGeometry {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool maximized = false;
  bool operator==(const FormGeometry&) const = default;
};

// Index of the monitor the window overlaps most; when it overlaps none, the nearest one. The first of equals
// wins; 0 without monitors.
int MonitorOf(const ScreenRect& window, const std::vector<ScreenRect>& monitors);

// The placement to restore:
// - the stored monitor, unless it is not in the list (the window's current monitor then);
// - the stored client size plus the window's current frame, else the current size;
// - the stored left and top, else centred on that monitor (halves truncated toward zero);
// - its size cut to the desktop's;
// - then kept on the desktop, whose size is taken as if it began at 0, 0, in this order: the left edge at
//   most 100 pixels before the desktop's right end, the top edge likewise before its bottom, the right edge
//   at least 100 pixels from the left, the bottom edge at least 100 from the top.
FormGeometry RestoredPlacement(const Desktop& desktop, const WindowNow& window,
                               const StoredPlacement& stored);

}  // namespace petlehod
