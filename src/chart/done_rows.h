// The rows of a chart the user has marked done: spans of rows, sorted, apart from one another. On a chart
// with a grid they are rows of the grid (drawn and counted as such, however the grid's pitch falls on the
// pixels); without one, rows of image pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "chart/grid_rows.h"

namespace petlehod {

enum class DoneUnit { kGridRows, kPixelRows };

// Rows first … first + count − 1.
struct RowRange {
  std::int32_t first = 0;
  std::int32_t count = 0;
  std::int32_t End() const { return first + count; }
  bool operator==(const RowRange&) const = default;
};

class DoneRows {
 public:
  DoneRows() = default;
  DoneRows(DoneUnit unit, std::vector<RowRange> ranges);

  DoneUnit Unit() const { return unit_; }
  // Sorted, each at least one row, none touching the next.
  const std::vector<RowRange>& Ranges() const { return ranges_; }
  bool Empty() const { return ranges_.empty(); }
  // How many rows are done.
  std::int64_t Count() const;
  // Whether every row of `range` is done.
  bool Covers(RowRange range) const;

  // Marks `range` done (in `unit`; marks in the other unit go: a chart's marks are all of one kind).
  void Mark(DoneUnit unit, RowRange range);
  void Unmark(DoneUnit unit, RowRange range);
  // Marks `range` done, or takes the marks away when all of it is done already.
  void Toggle(DoneUnit unit, RowRange range);

  // The marks as spans of image rows [top, bottom), to be drawn; grid rows need the grid (none without it).
  std::vector<RowRange> PixelRanges(const GridRows* grid) const;

  bool operator==(const DoneRows&) const = default;

 private:
  void Normalise();

  DoneUnit unit_ = DoneUnit::kGridRows;
  std::vector<RowRange> ranges_;
};

}  // namespace petlehod
