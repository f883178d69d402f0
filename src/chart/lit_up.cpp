#include "chart/lit_up.h"

#include <cmath>

namespace petlehod {

bool CellAt(const ChartGrid& grid, double x, double y, std::int32_t& column, std::int32_t& row) {
  if (!grid.found || grid.pitch_x <= 0 || grid.pitch_y <= 0) return false;
  const double c = std::floor((x - grid.left) / grid.pitch_x);
  const double r = std::floor((y - grid.top) / grid.pitch_y);
  if (c < 0 || r < 0 || c >= grid.columns || r >= grid.rows) return false;
  column = static_cast<std::int32_t>(c);
  row = static_cast<std::int32_t>(r);
  return true;
}

bool LitUp::SamePick(double x, double y) const {
  if (kind == Kind::kPixels) {
    return static_cast<std::int32_t>(std::floor(x)) == picked_x &&
           static_cast<std::int32_t>(std::floor(y)) == picked_y;
  }
  std::int32_t column = 0, row = 0;
  return CellAt(grid, x, y, column, row) && column == picked_column && row == picked_row;
}

}  // namespace petlehod
