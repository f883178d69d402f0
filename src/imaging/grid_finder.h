// Finds the cell grid of a chart: the pitch of its cells on each axis (fractional, as a scan at any
// resolution has it), where the grid lines lie and which part of the image the grid covers. Works on charts
// drawn with grid lines (thin ones, often a thicker one every 5 or 10 cells) and on charts without lines,
// where only the cells' colours or symbols change from cell to cell; copes with scan noise, JPEG, blur and
// uneven illumination, and with margins, a legend and a title around the chart. Photos and images without a
// regular structure give no grid rather than an invented one.
//
// Coordinates are continuous image coordinates: pixel (x, y) covers [x, x + 1) × [y, y + 1), so a line
// drawn one pixel wide over pixel column 10 lies at 10.5, and the boundary between columns 9 and 10 at 10.
#pragma once

#include "imaging/bitmap.h"

namespace petlehod {

struct ChartGrid {
  bool found = false;  // false: no grid (a photo, noise, no regular structure)
  // The size of one cell in image pixels.
  double pitch_x = 0;
  double pitch_y = 0;
  // Where a grid line lies: vertical lines at phase_x + k · pitch_x, horizontal ones at phase_y + k ·
  // pitch_y; 0 ≤ phase < pitch.
  double phase_x = 0;
  double phase_y = 0;
  // The gridded area (the chart without its margins, legend and title), as the positions of its outer grid
  // lines: right = left + columns · pitch_x, bottom = top + rows · pitch_y.
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  int columns = 0;
  int rows = 0;
  // How sure the finder is, 0 … 1: how much the grid lines stand out from what lies between them.
  double confidence = 0;
};

// The grid of `image` in any of the held pixel formats. Uses up to two threads; about a tenth of a second
// for a 48-megapixel image.
ChartGrid FindChartGrid(const Bitmap& image);

}  // namespace petlehod
