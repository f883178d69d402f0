/*
 * Maps between a band's pixel edges and rows of a fractional grid model. FitRows rounds the band's
 * edges to the nearest grid lines, and FirstFit may move that fit down to the bottom. EdgesOf
 * turns a row span back into pixel edges through LineY, and StepRows moves or resizes a span in
 * whole rows. Every pixel value comes from one rounding of top + k · pitch.
 */
#include "chart/grid_rows.h"

#include <algorithm>
#include <cmath>

namespace petlehod {

std::int32_t GridRows::LineY(std::int32_t k) const {
  return static_cast<std::int32_t>(std::lround(top + k * pitch));
}

RowSpan FitRows(const GridRows& grid, const BandEdges& band) {
  const auto nearest_line = [&](double y) {
    return static_cast<std::int32_t>(
        std::clamp<double>(std::lround((y - grid.top) / grid.pitch), 0, grid.rows));
  };
  std::int32_t first = nearest_line(band.top);
  std::int32_t last = nearest_line(band.bottom);  // the line below the band's last row
  if (first >= grid.rows) first = grid.rows - 1;
  if (last <= first) last = first + 1;
  return {first, last - first};
}

RowSpan FirstFit(const GridRows& grid, const BandEdges& band, RowCounting counting) {
  RowSpan span = FitRows(grid, band);
  // Keeps the fitted count and moves it to end on the last row, so 3 rows of a 40-row grid start
  // at row 37.
  if (counting == RowCounting::kBottomUp) span.first = grid.rows - span.count;
  return span;
}

BandEdges EdgesOf(const GridRows& grid, RowSpan span) {
  return {static_cast<std::int32_t>(std::lround(grid.left)), grid.LineY(span.first),
          static_cast<std::int32_t>(std::lround(grid.right)), grid.LineY(span.first + span.count)};
}

std::optional<RowSpan> StepRows(const GridRows& grid, RowSpan span, int key, TShiftState shift) {
  const TShiftState none{}, with_shift{true, false, false}, with_ctrl{false, true, false};
  const std::int32_t rows = grid.rows;
  const std::int32_t first = span.first, count = span.count, below = rows - (first + count);
  const auto to = [&](std::int32_t new_first, std::int32_t new_count) -> std::optional<RowSpan> {
    return RowSpan{new_first, new_count};
  };
  switch (key) {
    case VK_UP:
      // Up moves by the span's count but stops at row 0: {2,5} goes to {0,5}.
      if (shift == none && first > 0) return to(std::max(0, first - count), count);
      if (shift == with_shift && count > 1) return to(first, count - 1);
      if (shift == with_ctrl && first > 0) return to(first - 1, count);
      break;
    case VK_DOWN:
      // Down moves by at most the rows left below, so {33,5} on a 40-row grid (2 below) goes to
      // {35,5}.
      if (shift == none && below > 0) return to(first + std::min(count, below), count);
      if (shift == with_shift && below > 0) return to(first, count + 1);
      if (shift == with_ctrl && below > 0) return to(first + 1, count);
      break;
    case VK_HOME:
      if (shift == none) return to(0, count);
      break;
    case VK_END:
      // End puts the span's last row on the grid's last row, or starts it at row 0 when the span
      // is taller than the grid.
      if (shift == none) return to(std::max(0, rows - count), count);
      break;
    default:
      break;
  }
  return std::nullopt;
}

std::int32_t RowNumber(const GridRows& grid, RowSpan span, RowCounting counting) {
  // Counted bottom up, span {37,3} of a 40-row grid shows as 40 − 40 + 1 = 1.
  return counting == RowCounting::kTopDown ? span.first + 1 : grid.rows - (span.first + span.count) + 1;
}

}  // namespace petlehod
