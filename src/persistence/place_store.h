// The places of the charts the user follows, one per chart, in a folder of their own. A chart's place has
// two parts: a small one — where the chart's file was, when it was last followed, the zoom, scroll position,
// band, shading, page and the grid rows — rewritten cheaply after every band key (<fingerprint>.place), and
// the chart's image in the view state file's format (<fingerprint>.data), written once, so that a chart
// whose file was moved or deleted still comes back; beside them a small picture for the list of charts
// (<fingerprint>.png). The places stay within a budget, the least recently followed dropped first.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "persistence/replace_file.h"
#include "persistence/view_state_file.h"

namespace petlehod {

// The small part of a place, as plain values.
struct StoredPlace {
  std::string fingerprint;    // see fingerprint.h
  QString path;               // where the chart's file was when last followed
  std::int64_t followed = 0;  // when it was last followed, in milliseconds since 1970
  double zoom = 100.0;
  std::int32_t view_x = 0;
  std::int32_t view_y = 0;
  // The band's edges (columns left … right − 1, rows top … bottom − 1), if there is one.
  bool has_band = false;
  std::int32_t band_left = 0, band_top = 0, band_right = 0, band_bottom = 0;
  std::uint16_t selection_options = 0;  // as the view state file holds them (bit 5: the shading)
  std::int32_t page = 0;
  // The grid rows the band is fitted to: the first and how many, and whether they are counted from the
  // bottom up.
  bool has_rows = false;
  std::int32_t first_row = 0, row_count = 1;
  bool count_from_bottom = false;
  // The grid's rows as found: the first row's upper line, the pitch, the count, the gridded area's sides.
  bool has_grid = false;
  double grid_top = 0, grid_pitch = 0, grid_left = 0, grid_right = 0;
  std::int32_t grid_rows = 0;
  // The rows marked done, as first and count: rows of the grid, or of the image's pixels; and whether a
  // step of the band onward marks the rows it leaves.
  bool done_in_pixels = false;
  std::vector<std::pair<std::int32_t, std::int32_t>> done;
  bool mark_on_step = false;
  // For a page after a file's first: the fingerprint of the file, whose own place (its first page's) is
  // the one the list of charts shows. Empty for a chart's own place.
  std::string of;

  bool operator==(const StoredPlace&) const = default;
};

// The small part's text, and back; none for a text that is not a place's or is damaged.
std::string PlaceText(const StoredPlace& place);
std::optional<StoredPlace> ParsePlaceText(std::string_view text);

class PlaceStore {
 public:
  // Two gibibytes unless the settings say otherwise.
  static constexpr std::uint64_t kDefaultBudget = std::uint64_t{2} << 30;

  // The places in `folder` (with its trailing separator), which is made on the first save.
  PlaceStore(QString folder, std::uint64_t budget_bytes);

  const QString& Folder() const { return folder_; }
  std::uint64_t Budget() const { return budget_; }

  // The chart's place, if it has one and its small part can be read.
  std::optional<StoredPlace> Find(const std::string& fingerprint) const;
  // Whether the chart's image is kept.
  bool HasImage(const std::string& fingerprint) const;
  // Reads the kept image's view state; kDamaged also when the file is missing or cannot be read.
  ViewStateRead LoadImage(const std::string& fingerprint, ViewState& state) const;

  // Writes the small part. Throws FileError ("Cannot create file …", "Cannot write file …").
  void Save(const StoredPlace& place, FileSync sync) const;
  // Keeps the chart's image in the view state file's format: the bytes made for state.data, or the state
  // encoded anew as given. Throws FileError.
  void SaveImage(const std::string& fingerprint, const EncodedViewState& encoded) const;
  void SaveImage(const std::string& fingerprint, const ViewState& state, ImageEncoding encoding) const;
  // Keeps as the chart's image the view state file just written (`written`: its path and identity) under a
  // second name, no byte copied; false when it cannot (another file system, one without hard links, the file
  // replaced since), and the image is then to be saved as above.
  bool LinkImage(const std::string& fingerprint, const FileStretch& written) const;
  // Keeps the chart's small picture (PNG bytes); quietly nothing when it cannot.
  void SaveThumbnail(const std::string& fingerprint, std::string_view png) const;
  QString ThumbnailPath(const std::string& fingerprint) const;

  // Every place whose small part can be read, the most recently followed first.
  std::vector<StoredPlace> Recent() const;
  // Removes the chart's place, all of its files.
  void Forget(const std::string& fingerprint) const;
  // Drops the least recently followed places until the rest fit the budget, never the one of `keep`.
  void KeepWithinBudget(const std::string& keep) const;

 private:
  QString PathOf(const std::string& fingerprint, const char* extension) const;
  std::string FileOf(const std::string& fingerprint, const char* extension) const;

  QString folder_;
  std::uint64_t budget_;
};

}  // namespace petlehod
