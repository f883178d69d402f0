// Where the user is on a chart: the zoom, the scroll position with the image's alignment, the band and the
// selection options (the shading among them), with their two stored forms — the view state file's blocks
// and the settings file's four band values.
#pragma once

#include <cstdint>

#include <optional>

#include "chart/band.h"
#include "chart/done_rows.h"
#include "chart/grid_rows.h"
#include "persistence/place_store.h"
#include "persistence/view_state.h"

namespace petlehod {

class Bitmap;
class SettingsHelper;

// Where a small image sits in the view.
enum TIEHAlign { iehLeft = 0, iehCenter = 1, iehRight = 2 };
enum TIEVAlign { ievTop = 0, ievCenter = 1, ievBottom = 2 };

struct Place {
  double zoom = 100.0;  // percent, both axes
  std::int32_t view_x = 0;
  std::int32_t view_y = 0;
  TIEHAlign horiz_alignment = iehCenter;
  TIEVAlign vert_alignment = ievCenter;
  Band band;
  TIESelectionOptions selection_options;
  // The rows of the chart's grid the band is fitted to, while it is, and how they are counted.
  std::optional<RowSpan> rows;
  RowCounting counting = RowCounting::kTopDown;
  // The rows marked done, and whether a step of the fitted band onward marks the rows it leaves.
  DoneRows done;
  bool mark_on_step = false;
  // View values kept from the last state file and saved again unchanged, though nothing acts on them: the
  // filter, background, grid, automatic fits, mouse and scroll bar settings.
  StoredView kept_values;

  bool Shading() const { return selection_options.Has(iesoMarkOuter); }
};

// The sizes of the view when its state is saved; the file records them for other readers.
struct ViewSizes {
  std::int32_t client_width = 0;
  std::int32_t client_height = 0;
  std::int32_t outer_width = 0;
  std::int32_t outer_height = 0;
};

// The view state to save: the place on `image`, which the state refers to without a copy (it must outlive
// the state).
ViewState ViewStateOf(const Place& place, const Bitmap& image, const ViewSizes& sizes);
// The place a read view state holds, its band fitted to an image_width x image_height image (the restored
// one). Zoom and scroll come as stored: the view limits them when it applies them.
Place PlaceOf(const ViewState& state, std::int32_t image_width, std::int32_t image_height);

// The place as the place store keeps its small part (the chart's fingerprint, path, time and page are the
// caller's), and back: the band limited to an image_width x image_height image, zoom and scroll as stored.
StoredPlace StoredPlaceOf(const Place& place, const std::optional<GridRows>& grid);
Place PlaceOf(const StoredPlace& stored, std::int32_t image_width, std::int32_t image_height);
std::optional<GridRows> GridOf(const StoredPlace& stored);

// The band in the settings file: section "selection", keys "x1", "y1", "x2", "y2", the band's inclusive
// first and last column and row (the no-band values without one). One write per value; throws FileError.
void WriteBandSettings(const SettingsHelper& settings, const Band& band);
// The band request the settings file holds; `fallback`'s values stand in for missing or unreadable keys.
BandEdges ReadBandSettings(const SettingsHelper& settings, const Band& fallback);

}  // namespace petlehod
