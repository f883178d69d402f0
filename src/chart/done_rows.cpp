/*
 * Keeps the done rows as sorted spans that never touch. Mark and Unmark edit the span list and
 * then call Normalise. Normalise drops empty or negative spans, sorts the rest by first row and
 * merges any that overlap or touch. A change in the other unit is either refused (Unmark) or
 * clears every mark first (Mark), so the list only ever holds spans of one unit. PixelRanges turns
 * grid-row spans into image rows through the grid's rounded lines.
 */
#include "chart/done_rows.h"

#include <algorithm>
#include <utility>

namespace petlehod {

DoneRows::DoneRows(DoneUnit unit, std::vector<RowRange> ranges) : unit_(unit), ranges_(std::move(ranges)) {
  Normalise();
}

void DoneRows::Normalise() {
  // Spans with no rows or a negative first row go before sorting, so the merge below only ever
  // sees real spans.
  std::erase_if(ranges_, [](const RowRange& r) { return r.count <= 0 || r.first < 0; });
  std::sort(ranges_.begin(), ranges_.end(),
            [](const RowRange& a, const RowRange& b) { return a.first < b.first; });
  std::vector<RowRange> merged;
  for (const RowRange& r : ranges_) {
    // Touching spans merge too: {0,3} then {3,2} gives End 3, so the first becomes {0,5}. The max
    // keeps a span lying inside the previous one from shrinking it, so {0,10} then {2,3} stays
    // {0,10}.
    if (!merged.empty() && r.first <= merged.back().End()) {
      merged.back().count = std::max(merged.back().End(), r.End()) - merged.back().first;
    } else {
      merged.push_back(r);
    }
  }
  ranges_ = std::move(merged);
}

std::int64_t DoneRows::Count() const {
  std::int64_t n = 0;
  for (const RowRange& r : ranges_)
    n += r.count;
  return n;
}

bool DoneRows::Covers(RowRange range) const {
  // An empty range is never covered, so Toggle sends it to Mark, whose Normalise drops it again.
  if (range.count <= 0) return false;
  return std::any_of(ranges_.begin(), ranges_.end(),
                     [&](const RowRange& r) { return r.first <= range.first && range.End() <= r.End(); });
}

void DoneRows::Mark(DoneUnit unit, RowRange range) {
  // Marking in the other unit clears every earlier mark first.
  if (unit != unit_) {
    ranges_.clear();
    unit_ = unit;
  }
  ranges_.push_back(range);
  Normalise();
}

void DoneRows::Unmark(DoneUnit unit, RowRange range) {
  // Unmarking in the other unit changes nothing.
  if (unit != unit_) return;
  std::vector<RowRange> kept;
  for (const RowRange& r : ranges_) {
    // Spans clear of the range stay whole; an overlapping span keeps only its parts before and
    // after it, so {0,10} less {3,2} leaves {0,3} and {5,5}.
    if (r.End() <= range.first || range.End() <= r.first) {
      kept.push_back(r);
      continue;
    }
    if (r.first < range.first) kept.push_back({r.first, range.first - r.first});
    if (range.End() < r.End()) kept.push_back({range.End(), r.End() - range.End()});
  }
  ranges_ = std::move(kept);
  Normalise();
}

void DoneRows::Toggle(DoneUnit unit, RowRange range) {
  if (unit == unit_ && Covers(range)) {
    Unmark(unit, range);
  } else {
    Mark(unit, range);
  }
}

std::vector<RowRange> DoneRows::PixelRanges(const GridRows* grid) const {
  // Pixel-row spans are already image rows; grid rows without a grid give an empty list.
  if (unit_ == DoneUnit::kPixelRows) return ranges_;
  std::vector<RowRange> pixels;
  if (grid == nullptr) return pixels;
  for (const RowRange& r : ranges_) {
    const std::int32_t top = grid->LineY(r.first);
    // The bottom line is clamped to the grid's row count, so a span past the last row is drawn
    // only to the grid's bottom line. Spans whose two lines round to the same image row are
    // dropped.
    const std::int32_t bottom = grid->LineY(std::min(r.End(), grid->rows));
    if (bottom > top) pixels.push_back({top, bottom - top});
  }
  return pixels;
}

}  // namespace petlehod
