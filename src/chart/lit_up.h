// What the user lit up on a chart: the cells that hold the same colour or symbol as the one they picked
// (with a grid), or the pixels of the colour they picked (without one). The others are dimmed on screen.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/grid_finder.h"

namespace petlehod {

struct LitUp {
  enum class Kind { kCells, kPixels };
  Kind kind = Kind::kCells;
  // Cells: the grid they lie on, one flag per cell row by row (columns × rows), and the cell picked.
  ChartGrid grid;
  std::int32_t picked_column = 0;
  std::int32_t picked_row = 0;
  // Pixels: one flag per image pixel, row by row (width × height), and the pixel picked.
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t picked_x = 0;
  std::int32_t picked_y = 0;
  // Nonzero where lit.
  std::vector<std::uint8_t> lit;
  // How many cells (or pixels) are lit.
  std::int64_t count = 0;

  // Whether a pick at the image point (x, y) is the same pick again, which turns the light off.
  bool SamePick(double x, double y) const;
};

// The cell of `grid` under the image point (x, y); false outside the gridded area.
bool CellAt(const ChartGrid& grid, double x, double y, std::int32_t& column, std::int32_t& row);

}  // namespace petlehod
