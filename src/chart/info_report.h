// The view information report: the figures that describe the view, and the text the information command
// shows. A plain struct and a plain function; the form gathers the figures and shows the text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace petlehod {

struct ViewFigures {
  double zoom = 100;
  std::int32_t sel_x1 = 0, sel_y1 = 0, sel_x2 = 0, sel_y2 = 0;  // as the view reports them
  bool selected = false;
  bool visible_selection = true;
  std::int32_t client_width = 0;
  std::int32_t bitmap_width = 0, bitmap_height = 0;
  std::int32_t view_x = 0, view_y = 0;
  std::int32_t visible_x1 = 0, visible_y1 = 0, visible_x2 = 0, visible_y2 = 0;  // VisibleBitmapRect
};

// The 17 lines, each ended by a carriage return alone: the zoom with one decimal and the user's decimal
// separator, the band's height and width (the image's without a band), then the other figures.
std::string InfoReportText(const ViewFigures& figures, std::string_view decimal_separator);

}  // namespace petlehod
