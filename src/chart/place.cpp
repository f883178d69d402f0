/*
 * Converts a Place to and from its two stored shapes, and reads and writes the settings file's
 * band values. ViewStateOf and the ViewState PlaceOf carry the view state file's blocks, passing
 * the kept values through and overwriting only the fields the place owns. StoredPlaceOf and its
 * PlaceOf carry the place store's record, including the fitted rows, the grid model and the done
 * rows. GridOf reads the grid back only when it is usable, and both PlaceOf functions fit the band
 * to the given image size.
 */
#include "chart/place.h"

#include <QString>

#include "imaging/bitmap.h"
#include "persistence/settings_helper.h"

namespace petlehod {

namespace {

const QString kBandSection = QStringLiteral("selection");

}  // namespace

ViewState ViewStateOf(const Place& place, const Bitmap& image, const ViewSizes& sizes) {
  ViewState state;
  place.band.Store(state.selection, image.Width(), image.Height());
  StoredView& v = state.view;
  // Starting from the kept values leaves the fields the place does not own as they were read; the
  // lines below overwrite the rest, so this copy must come first.
  v = place.kept_values;
  // One zoom serves both axes.
  v.zoom_x = v.zoom_y = place.zoom;
  v.view_x = place.view_x;
  v.view_y = place.view_y;
  v.horiz_alignment = static_cast<std::uint8_t>(place.horiz_alignment);
  v.vert_alignment = static_cast<std::uint8_t>(place.vert_alignment);
  v.selection_options = place.selection_options.Mask();
  v.client_width = sizes.client_width;
  v.client_height = sizes.client_height;
  v.outer_width = sizes.outer_width;
  v.outer_height = sizes.outer_height;
  state.layers.emplace_back().image_source = &image;
  return state;
}

Place PlaceOf(const ViewState& state, std::int32_t image_width, std::int32_t image_height) {
  const StoredView& v = state.view;
  Place place;
  place.kept_values = v;
  place.zoom = v.zoom_x;  // both zooms are one here
  place.view_x = v.view_x;
  place.view_y = v.view_y;
  place.horiz_alignment = static_cast<TIEHAlign>(v.horiz_alignment);
  place.vert_alignment = static_cast<TIEVAlign>(v.vert_alignment);
  place.selection_options = TIESelectionOptions(v.selection_options);
  place.band = Band::Restored(state.selection, image_width, image_height);
  return place;
}

StoredPlace StoredPlaceOf(const Place& place, const std::optional<GridRows>& grid) {
  StoredPlace s;
  s.zoom = place.zoom;
  s.view_x = place.view_x;
  s.view_y = place.view_y;
  s.has_band = place.band.Selected();
  if (s.has_band) {
    const BandEdges& e = place.band.Edges();
    s.band_left = e.left, s.band_top = e.top, s.band_right = e.right, s.band_bottom = e.bottom;
  }
  s.selection_options = place.selection_options.Mask();
  // Rows are stored only when a grid is stored with them.
  s.has_rows = place.rows.has_value() && grid.has_value();
  if (s.has_rows) s.first_row = place.rows->first, s.row_count = place.rows->count;
  s.count_from_bottom = place.counting == RowCounting::kBottomUp;
  s.has_grid = grid.has_value();
  if (grid) {
    s.grid_top = grid->top, s.grid_pitch = grid->pitch, s.grid_rows = grid->rows, s.grid_left = grid->left,
    s.grid_right = grid->right;
  }
  // The done spans are saved in whichever unit they are in, already normalised.
  s.done_in_pixels = place.done.Unit() == DoneUnit::kPixelRows;
  for (const RowRange& r : place.done.Ranges())
    s.done.emplace_back(r.first, r.count);
  s.mark_on_step = place.mark_on_step;
  return s;
}

Place PlaceOf(const StoredPlace& stored, std::int32_t image_width, std::int32_t image_height) {
  Place place;
  place.zoom = stored.zoom;
  place.view_x = stored.view_x;
  place.view_y = stored.view_y;
  // Without a stored band, the place keeps its default Band.
  if (stored.has_band) {
    place.band.Select({stored.band_left, stored.band_top, stored.band_right, stored.band_bottom}, image_width,
                      image_height);
  }
  place.selection_options = TIESelectionOptions(stored.selection_options);
  // Stored rows come back as they are, without a check against the grid.
  if (stored.has_rows) place.rows = RowSpan{stored.first_row, stored.row_count};
  place.counting = stored.count_from_bottom ? RowCounting::kBottomUp : RowCounting::kTopDown;
  std::vector<RowRange> done;
  for (const auto& [first, count] : stored.done)
    done.push_back({first, count});
  // The DoneRows constructor normalises the stored spans, dropping empty ones and merging
  // overlaps.
  place.done = DoneRows(stored.done_in_pixels ? DoneUnit::kPixelRows : DoneUnit::kGridRows, std::move(done));
  place.mark_on_step = stored.mark_on_step;
  return place;
}

std::optional<GridRows> GridOf(const StoredPlace& stored) {
  if (!stored.has_grid) return std::nullopt;
  const GridRows grid{stored.grid_top, stored.grid_pitch, stored.grid_rows, stored.grid_left,
                      stored.grid_right};
  // A stored grid with no positive pitch, no rows, or right not past left is dropped, as if none
  // were stored.
  return grid.Usable() ? std::optional<GridRows>(grid) : std::nullopt;
}

void WriteBandSettings(const SettingsHelper& settings, const Band& band) {
  // Writes the band's inclusive corners, one key each, in the order x1, y1, x2, y2.
  settings.WriteIntSetting({}, kBandSection, QStringLiteral("x1"), band.SelX1());
  settings.WriteIntSetting({}, kBandSection, QStringLiteral("y1"), band.SelY1());
  settings.WriteIntSetting({}, kBandSection, QStringLiteral("x2"), band.SelX2());
  settings.WriteIntSetting({}, kBandSection, QStringLiteral("y2"), band.SelY2());
}

BandEdges ReadBandSettings(const SettingsHelper& settings, const Band& fallback) {
  const auto read = [&](const char* key, std::int32_t fallback_value) {
    return settings.ReadIntSetting({}, kBandSection, QLatin1String(key), fallback_value);
  };
  const std::int32_t x1 = read("x1", fallback.SelX1());
  const std::int32_t y1 = read("y1", fallback.SelY1());
  const std::int32_t x2 = read("x2", fallback.SelX2());
  const std::int32_t y2 = read("y2", fallback.SelY2());
  // Each key falls back on its own, so a file holding only x1 still gives the fallback's other
  // three values. The inclusive values become band edges through FromInclusive.
  return Band::FromInclusive(x1, y1, x2, y2);
}

}  // namespace petlehod
