/*
 * Builds the lit-up state either from a cell match on a grid or from a colour mask's pixel runs.
 * SamePick tells a repeated pick from a new one by comparing the point with the picked cell or
 * pixel.
 */
#include "chart/lit_up.h"

#include <algorithm>
#include <cmath>

namespace petlehod {

bool LitUp::SamePick(double x, double y) const {
  // Pixels compare by the pixel the point falls in, so any point inside the picked pixel counts as
  // the same pick. A point CellAt places in no cell is always a new pick.
  if (kind == Kind::kPixels) {
    return static_cast<std::int32_t>(std::floor(x)) == picked_x &&
           static_cast<std::int32_t>(std::floor(y)) == picked_y;
  }
  int column = 0, row = 0;
  return CellAt(grid, x, y, column, row) && column == picked_column && row == picked_row;
}

LitUp LitCells(const ChartGrid& grid, const CellMatch& match, std::int32_t column, std::int32_t row) {
  LitUp lit;
  lit.kind = LitUp::Kind::kCells;
  lit.grid = grid;
  lit.cells = match.matches;
  lit.picked_column = column;
  lit.picked_row = row;
  lit.count = match.count;
  return lit;
}

LitUp LitPixels(const ColourMask& mask, std::int32_t x, std::int32_t y) {
  LitUp lit;
  lit.kind = LitUp::Kind::kPixels;
  lit.width = mask.width;
  lit.height = mask.height;
  lit.runs = mask.runs;
  // Every entry starts at runs.size(), the end of the runs.
  lit.row_start.assign(static_cast<std::size_t>(mask.height) + 1, mask.runs.size());
  // Each row's first run; a row without runs starts where the next one does.
  for (std::size_t i = mask.runs.size(); i-- > 0;)
    lit.row_start[static_cast<std::size_t>(mask.runs[i].y)] = i;
  // Each empty row takes the next row's start. Runs in rows 0, 0 and 2 of a 3-row mask give
  // {0,3,2,3} after the first pass and {0,2,2,3} after this one, so row 1 is the empty range
  // [2,2).
  for (std::size_t r = static_cast<std::size_t>(mask.height); r-- > 0;)
    lit.row_start[r] = std::min(lit.row_start[r], lit.row_start[r + 1]);
  lit.picked_x = x;
  lit.picked_y = y;
  lit.count = mask.pixels;
  return lit;
}

}  // namespace petlehod
