#include "chart/chart.h"

#include <algorithm>
#include <utility>

int Chart::AddListener(Listener listener) {
  listeners_.push_back({next_handle_, std::move(listener)});
  return next_handle_++;
}

void Chart::RemoveListener(int handle) {
  std::erase_if(listeners_, [handle](const Entry& e) { return e.handle == handle; });
}

void Chart::Notify(unsigned changes) {
  if (changes == 0) return;
  // A listener may add or remove listeners: those it finds are the ones of this moment.
  const std::vector<Entry> listeners = listeners_;
  for (const Entry& e : listeners)
    e.listener(changes);
}

void Chart::SetImage(Bitmap&& image) {
  image_ = std::move(image);
  ++image_generation_;
  Notify(kImageChanged);
}

bool Chart::Select(const BandEdges& request) {
  const bool taken = place_.band.Select(request, image_.Width(), image_.Height());
  Notify(kBandChanged);
  return taken;
}

void Chart::ClearBand() {
  place_.band.Clear();
  Notify(kBandChanged);
}

void Chart::SetSelectionOptions(TIESelectionOptions options) {
  place_.selection_options = options;
  Notify(kOptionsChanged);
}

void Chart::SetZoomAndScroll(double zoom, std::int32_t view_x, std::int32_t view_y) {
  unsigned changes = 0;
  if (zoom != place_.zoom) changes |= kZoomChanged;
  if (view_x != place_.view_x || view_y != place_.view_y) changes |= kScrollChanged;
  place_.zoom = zoom;
  place_.view_x = view_x;
  place_.view_y = view_y;
  Notify(changes);
}

void Chart::SetAlignment(TIEHAlign horizontal, TIEVAlign vertical) {
  place_.horiz_alignment = horizontal;
  place_.vert_alignment = vertical;
}

void Chart::SetPlace(const Place& place) {
  unsigned changes = kBandChanged | kOptionsChanged;
  if (place.zoom != place_.zoom) changes |= kZoomChanged;
  if (place.view_x != place_.view_x || place.view_y != place_.view_y) changes |= kScrollChanged;
  place_ = place;
  Notify(changes);
}
