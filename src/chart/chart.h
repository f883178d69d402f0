// The chart being followed: its image and the user's place on it (zoom, scroll, band, shading). The one
// owner of both; the view and the window change them through it and hear of every change from it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "chart/place.h"
#include "imaging/bitmap.h"

class Chart {
 public:
  // What a change touched; a notification carries one or more of these.
  enum Change : unsigned {
    kImageChanged = 1u << 0,
    kZoomChanged = 1u << 1,
    kScrollChanged = 1u << 2,
    kBandChanged = 1u << 3,
    kOptionsChanged = 1u << 4,
  };
  using Listener = std::function<void(unsigned changes)>;

  Chart() = default;
  Chart(const Chart&) = delete;
  Chart& operator=(const Chart&) = delete;

  // Listeners hear every change after it is made, in the order they were added. Returns a handle for
  // RemoveListener.
  int AddListener(Listener listener);
  void RemoveListener(int handle);

  // The image; 0 x 0 until the first one is shown.
  const Bitmap& Image() const { return image_; }
  // Counts the replacements of the image, so that what was drawn from an earlier one is never taken for
  // this one's.
  std::uint64_t ImageGeneration() const { return image_generation_; }
  // Replaces the image; the band stays as it is until the next Select limits it to the new image.
  void SetImage(Bitmap&& image);

  const Place& CurrentPlace() const { return place_; }
  const Band& CurrentBand() const { return place_.band; }
  TIERectangle SelectedRect() const { return place_.band.SelectedRect(image_.Width(), image_.Height()); }
  // Select's rules on the current image (see Band::Select). Every call notifies, an ignored one too.
  bool Select(const BandEdges& request);
  void ClearBand();
  void SetSelectionOptions(TIESelectionOptions options);
  // The zoom and scroll position as the view has limited them.
  void SetZoomAndScroll(double zoom, std::int32_t view_x, std::int32_t view_y);
  void SetAlignment(TIEHAlign horizontal, TIEVAlign vertical);
  void SetKeptValues(const StoredView& values) { place_.kept_values = values; }
  // Takes the whole place at once (a restore), with one notification.
  void SetPlace(const Place& place);

 private:
  void Notify(unsigned changes);

  Bitmap image_;
  std::uint64_t image_generation_ = 0;
  Place place_;
  struct Entry {
    int handle;
    Listener listener;
  };
  std::vector<Entry> listeners_;
  int next_handle_ = 1;
};
