// What the user lit up on a chart: the cells that hold the same colour or symbol as the one they picked
// (with a grid), or the pixels of the colour they picked (without one). The others are dimmed on screen.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/cell_matcher.h"
#include "imaging/grid_finder.h"

namespace petlehod {

struct LitUp {
  enum class Kind { kCells, kPixels };
  Kind kind = Kind::kCells;
  // Cells: the grid they lie on, one flag per cell row by row (columns × rows, nonzero where lit), and the
  // cell picked.
  ChartGrid grid;
  std::vector<std::uint8_t> cells;
  std::int32_t picked_column = 0;
  std::int32_t picked_row = 0;
  // Pixels: the runs of lit pixels of a width × height image, by row and then x; row_start[y] is the first
  // run of row y (height + 1 entries). And the pixel picked.
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<ColourRun> runs;
  std::vector<std::size_t> row_start;
  std::int32_t picked_x = 0;
  std::int32_t picked_y = 0;
  // How many cells (or pixels) are lit.
  std::int64_t count = 0;

  // Whether a pick at the image point (x, y) is the same pick again, which turns the light off.
  bool SamePick(double x, double y) const;
};

// The cells of `grid` that `match` holds, picked at (column, row).
LitUp LitCells(const ChartGrid& grid, const CellMatch& match, std::int32_t column, std::int32_t row);
// The pixels of `mask`, picked at (x, y).
LitUp LitPixels(const ColourMask& mask, std::int32_t x, std::int32_t y);

}  // namespace petlehod
