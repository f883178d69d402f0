/*
 * Checks how a stored window placement becomes form geometry on a given desktop, and how a window
 * is matched to a monitor. Each case passes a StoredPlacement, a Desktop and the window's current
 * WindowNow to RestoredPlacement and compares the FormGeometry it returns. That geometry is the
 * outer frame, so any stored client size gains the frame. Missing values fall back to the design
 * size centred on a monitor, and the result is pulled back until part of it stays on the desktop.
 */
#include "persistence/window_placement.h"

#include <gtest/gtest.h>

#include <climits>

using namespace petlehod;

namespace {

// The main window as designed: client 734 x 362 inside a one-pixel border under a 30-pixel caption bar.
constexpr int kFrameWidth = 2;
constexpr int kFrameHeight = 32;

// The outer size is 736 x 394, so the frame is the difference between the outer and client sizes:
// 2 x 32.
WindowNow WindowAt(int left, int top) {
  return {{left, top, 734 + kFrameWidth, 362 + kFrameHeight}, 734, 362};
}

// The monitor list, then the desktop's overall width and height.
const Desktop kOneMonitor{{{0, 0, 1920, 1080}}, 1920, 1080};

// Default placement is left (1920 − 736) / 2 = 592 and top (1080 − 394) / 2 = 343. A stored client
// size of 500 x 200 becomes 502 x 232. Left is held at or below 1920 − 100 = 1820, the right edge
// at or beyond 100, the top at or below 980 and the bottom at or below 100. An over-tall window is
// cut to 1080 and placed at 100 − 1080 = −980.
TEST(RestoredPlacement, KeptOnTheDesktop) {
  const struct {
    const char* what;
    StoredPlacement stored;
    FormGeometry expected;
  } cases[] = {
      {"nothing stored: centred, design size", {}, {592, 343, 736, 394, false}},
      {"stored size and place", {0, 500, 200, 30, 40, false}, {30, 40, 502, 232, false}},
      {"left beyond the right end", {0, 734, 362, 5000, 100, false}, {1820, 100, 736, 394, false}},
      {"left exactly 100 before the right end stays",
       {0, 734, 362, 1820, 100, {}},
       {1820, 100, 736, 394, false}},
      {"top below the bottom", {0, 734, 362, 100, 1000, {}}, {100, 980, 736, 394, false}},
      {"top above the screen, bottom still 350 down",
       {0, 734, 368, 100, -50, {}},
       {100, -50, 736, 400, false}},
      {"top too far above", {0, 734, 368, 100, -350, {}}, {100, -300, 736, 400, false}},
      {"left too far before the screen", {0, 798, 362, -2000, 100, {}}, {-700, 100, 800, 394, false}},
      {"right edge exactly at 100 stays", {0, 798, 362, -700, 100, {}}, {-700, 100, 800, 394, false}},
      {"only width stored: centred with it", {{}, 1000, {}, {}, {}, {}}, {459, 343, 1002, 394, false}},
      {"maximized", {{}, {}, {}, {}, {}, true}, {592, 343, 736, 394, true}},
      {"taller than the desktop, far above it: cut, its bottom brought back",
       {0, 74, 32767, 32767, -32767, {}},
       {1820, -980, 76, 1080, false}},
      {"wider than the desktop, far before it", {0, 40000, 362, -40000, 0, {}}, {-1820, 0, 1920, 394, false}},
  };
  // Every case starts from the window at the origin, so only the stored values differ.
  for (const auto& c : cases)
    EXPECT_EQ(RestoredPlacement(kOneMonitor, WindowAt(0, 0), c.stored), c.expected) << c.what;
}

// Centring on the second monitor gives left 1920 + (1280 − 736) / 2 = 2192 and top 200 + (1024 −
// 394) / 2 = 515. A stored index outside 0..1 yields to the monitor holding the window now. A
// window at 5000, off both monitors, goes to the nearer second one.
TEST(RestoredPlacement, MonitorChosenForTheDefaultPosition) {
  // Two monitors side by side, the second lower and not starting at the desktop's top.
  const Desktop two{{{0, 0, 1920, 1080}, {1920, 200, 1280, 1024}}, 3200, 1224};
  const WindowNow on_first = WindowAt(100, 100);
  const WindowNow on_second = WindowAt(2500, 600);
  const struct {
    const char* what;
    WindowNow window;
    std::optional<int> monitor;
    int left, top;
  } cases[] = {
      {"stored second monitor", on_first, 1, 2192, 515},
      {"stored first monitor", on_second, 0, 592, 343},
      {"none stored: the current one", on_second, {}, 2192, 515},
      {"index too large: the current one", on_first, 2, 592, 343},
      {"index too large, now on the second", on_second, 7, 2192, 515},
      {"negative index: the current one", on_second, -1, 2192, 515},
      {"window off every monitor: the nearest", WindowAt(5000, 300), -3, 2192, 515},
  };
  for (const auto& c : cases) {
    StoredPlacement stored;
    stored.monitor = c.monitor;
    const FormGeometry g = RestoredPlacement(two, c.window, stored);
    EXPECT_EQ(g.left, c.left) << c.what;
    EXPECT_EQ(g.top, c.top) << c.what;
  }

  // A stored place applies whatever the monitor: the monitor only centres the default.
  StoredPlacement gone;
  gone.monitor = 1;
  gone.left = 40;
  gone.top = 30;
  // Monitor 1 does not exist on kOneMonitor, yet left and top are used as stored.
  const FormGeometry g = RestoredPlacement(kOneMonitor, WindowAt(0, 0), gone);
  EXPECT_EQ(g.left, 40);
  EXPECT_EQ(g.top, 30);
}

TEST(RestoredPlacement, CentringTruncatesTowardZero) {
  // A window larger than its monitor starts before the monitor's edge: (1024 − 1103) / 2 is −39, not −40.
  const Desktop small{{{0, 0, 1024, 768}}, 1024, 768};
  StoredPlacement stored;
  // Adding the frame gives an outer size of 1103 x 833.
  stored.client_width = 1101;
  stored.client_height = 801;
  const FormGeometry g = RestoredPlacement(small, WindowAt(0, 0), stored);
  EXPECT_EQ(g.left, -39);
  EXPECT_EQ(g.top, -32);  // (768 − 833) / 2
}

TEST(RestoredPlacement, HugeStoredValuesDoNotOverflow) {
  // Every value is at its limit and maximized is set. Adding the frame to INT_MAX would overflow
  // int, yet the size still comes out as the desktop's, and left INT_MAX is held to 1820.
  StoredPlacement stored{INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MIN, true};
  const FormGeometry g = RestoredPlacement(kOneMonitor, WindowAt(0, 0), stored);
  EXPECT_EQ(g.width, 1920);  // cut to the desktop
  EXPECT_EQ(g.height, 1080);
  EXPECT_EQ(g.left, 1820);
  EXPECT_EQ(g.top, -980);  // 100 − 1080: the bottom edge kept at 100
}

// A window spanning 1570..2270 has 350 pixels on each monitor, and the tie goes to the first. At
// 1800 it has 120 pixels on the first and 580 on the second. Below both at x 1900, the first
// monitor's bottom is 20 away and the second's 76.
TEST(MonitorOf, MostOverlapThenNearest) {
  const std::vector<ScreenRect> monitors = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  const struct {
    ScreenRect window;
    int monitor;
  } cases[] = {
      {{100, 100, 700, 400}, 0},   {{1800, 100, 700, 400}, 1},  // more of it on the second
      {{1570, 100, 700, 400}, 0},                               // equal halves: the first
      {{-900, -900, 200, 200}, 0},                              // on none: the nearest
      {{3300, 500, 200, 200}, 1},  {{1900, 1100, 30, 500}, 0},  // below both; the first is nearer
  };
  for (const auto& c : cases)
    EXPECT_EQ(MonitorOf(c.window, monitors), c.monitor) << c.window.left << "," << c.window.top;
  // With no monitors at all, index 0 comes back.
  EXPECT_EQ(MonitorOf({0, 0, 10, 10}, {}), 0);
}

}  // namespace
