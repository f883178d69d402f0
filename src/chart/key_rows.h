// The rows of the window's key-up handler: which released key, with exactly which modifiers, zooms, moves
// or resizes the band, and how. A plain function of the key, the band and the image's height; the form only
// applies the result.
#pragma once

#include <cstdint>
#include <optional>

#include "chart/band.h"
#include "chart/zoom_rules.h"

namespace petlehod {

// Virtual-key codes of the keys the rows name.
enum TVirtualKey : int {
  VK_END = 35,
  VK_HOME = 36,
  VK_UP = 38,
  VK_DOWN = 40,
  VK_ADD = 107,       // numeric keypad +
  VK_SUBTRACT = 109,  // numeric keypad −
};

// Which of Shift, Ctrl and Alt are down. Rows match the whole set exactly.
struct TShiftState {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool operator==(const TShiftState&) const = default;
};

struct KeyUpResult {
  bool recognised = false;  // a row matches: the release is consumed and the settings are written
  ZoomKey zoom = ZoomKey::kNone;
  // The band the row asks Select for, when the row's condition holds.
  std::optional<BandEdges> band;
};

// The zoom rows come first: numeric keypad + and − alone zoom in and out a step, with Shift by five points.
// Then the band rows: Up and Down alone move the band by its own height (Up stopping at the top, Down only
// when two image rows stay below it), with Shift they take or give one row at the bottom, with Ctrl they move
// it by one row; Home and End send it to the top or the bottom (one image row left below it). `band` is the
// view's SelectedRect (the whole image without a band), `image_height` the height of the image shown.
KeyUpResult KeyUpRow(int key, TShiftState shift, TIERectangle band, std::int32_t image_height);

}  // namespace petlehod
