/*
 * Builds the information text from the view figures, one labelled line per figure in a fixed
 * order, each line ended by a carriage return.
 */
#include "chart/info_report.h"

#include "chart/zoom_text.h"

namespace petlehod {

std::string InfoReportText(const ViewFigures& f, std::string_view decimal_separator) {
  std::string text;
  const auto line = [&text](const char* label, const std::string& value) {
    text += label;
    text += value;
    text += '\r';
  };
  const auto number = [](std::int64_t v) { return std::to_string(v); };
  // The corners are inclusive, so a band from row 10 to row 19 is 10 rows high. Widening to 64
  // bits before subtracting keeps extreme corners from overflowing. Without a band, the image's
  // own size stands in.
  const std::int64_t height = f.selected ? std::int64_t{f.sel_y2} - f.sel_y1 + 1 : f.bitmap_height;
  const std::int64_t width = f.selected ? std::int64_t{f.sel_x2} - f.sel_x1 + 1 : f.bitmap_width;
  line("Zoom: ", ZoomPercentText(f.zoom, decimal_separator));
  line("Selected Height: ", number(height));
  line("Selected Width: ", number(width));
  line("ClientWidth: ", number(f.client_width));
  line("Bitmap: ", number(f.bitmap_width) + " x " + number(f.bitmap_height));
  // The flags print as 0 or 1 through the same number formatting as the figures.
  line("VisibleSelection: ", number(f.visible_selection ? 1 : 0));
  line("Selected: ", number(f.selected ? 1 : 0));
  line("SelX1: ", number(f.sel_x1));
  line("SelY1: ", number(f.sel_y1));
  line("SelX2: ", number(f.sel_x2));
  line("SelY2: ", number(f.sel_y2));
  line("ViewX: ", number(f.view_x));
  line("ViewY: ", number(f.view_y));
  line("VisibleBitmapRect.X1: ", number(f.visible_x1));
  line("VisibleBitmapRect.Y1: ", number(f.visible_y1));
  line("VisibleBitmapRect.X2: ", number(f.visible_x2));
  line("VisibleBitmapRect.Y2: ", number(f.visible_y2));
  return text;
}

}  // namespace petlehod
