// The band on the rows of a chart's grid: the rows as a fractional model (the first row's upper grid line,
// the pitch, the count), the band fitted to them, and what the band keys do to a fitted band. Every edge is
// rounded once from the model, never accumulated, so a band stepped a hundred times still sits on the grid
// lines.
#pragma once

#include <cstdint>
#include <optional>

#include "chart/band.h"
#include "chart/key_rows.h"

namespace petlehod {

// The rows of the gridded area along y, and its sides along x, in image pixels. Row r (from 0, top down)
// lies between the grid lines at top + r · pitch and top + (r + 1) · pitch.
struct GridRows {
  double top = 0;
  double pitch = 0;
  std::int32_t rows = 0;
  double left = 0;
  double right = 0;

  bool Usable() const { return pitch > 0 && rows > 0 && right > left; }
  // The image row of grid line k, rounded from the model.
  std::int32_t LineY(std::int32_t k) const;
  bool operator==(const GridRows&) const = default;
};

// A band fitted to rows: `count` rows from row `first`.
struct RowSpan {
  std::int32_t first = 0;
  std::int32_t count = 1;
  bool operator==(const RowSpan&) const = default;
};

// Which way the rows are counted for the user: knitting charts from the bottom up, cross-stitch charts
// from the top down.
enum class RowCounting { kTopDown, kBottomUp };

// The rows a band covers best: its top and bottom on the nearest grid lines, at least one row, within the
// gridded area.
RowSpan FitRows(const GridRows& grid, const BandEdges& band);
// The first fit of a chart counted from the bottom up: the band goes to the bottom row.
RowSpan FirstFit(const GridRows& grid, const BandEdges& band, RowCounting counting);
// The band's edges for the rows: top and bottom on their grid lines, left and right on the gridded area's.
BandEdges EdgesOf(const GridRows& grid, RowSpan span);

// A band key on a fitted band, counted in rows: Up and Down move by the band's rows (a step that would leave
// the gridded area lands on its first or last row, one that cannot move at all is refused), Shift+Up and
// Shift+Down make the band one row lower or taller (never below one row), Ctrl+Up and Ctrl+Down move it by
// one row, Home and End go to the first and the last row. Nothing for a refused step or a key that is no
// band key (zoom keys and other modifiers keep their usual rows).
std::optional<RowSpan> StepRows(const GridRows& grid, RowSpan span, int key, TShiftState shift);

// The row number the user sees for a fitted band (from 1): its first row in the counting direction.
std::int32_t RowNumber(const GridRows& grid, RowSpan span, RowCounting counting);

}  // namespace petlehod
