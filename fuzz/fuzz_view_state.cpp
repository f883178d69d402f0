// The view state file reader. Besides the sanitizers' checks: a file that loads yields an image whose every
// byte can be read, and what loaded is written out again and reads back the same (the writer and the
// reader agree on every field they share).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bitmap_contract.h"
#include "persistence/view_state_file.h"

using namespace petlehod;

namespace {

bool SameImage(const Bitmap& a, const Bitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.Format() != b.Format() ||
      a.HasAlpha() != b.HasAlpha()) {
    return false;
  }
  if (a.Format() == PixelFormat::ie8p && a.Palette() != b.Palette()) return false;
  for (int y = 0; y < a.Height(); ++y) {
    if (std::memcmp(a.Row(y), b.Row(y), a.RowLength()) != 0) return false;
    if (a.HasAlpha() && std::memcmp(a.AlphaRow(y), b.AlphaRow(y), a.AlphaRowLength()) != 0) return false;
  }
  return true;
}

bool SameSelection(const StoredSelection& a, const StoredSelection& b) {
  return a.mask_width == b.mask_width && a.mask_height == b.mask_height && a.polygon == b.polygon &&
         a.polygon_bounds == b.polygon_bounds && a.selected == b.selected && a.layer_x == b.layer_x &&
         a.layer_y == b.layer_y && a.mask_bits == b.mask_bits && a.mask_bounds == b.mask_bounds &&
         a.mask_full == b.mask_full;
}

bool SameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool SameLayerSettings(const StoredLayer& a, const StoredLayer& b) {
  return a.visible == b.visible && a.visible_box == b.visible_box && a.transparency == b.transparency &&
         SameBits(a.opacity, b.opacity) && a.pos_x == b.pos_x && a.pos_y == b.pos_y &&
         a.cropped == b.cropped && a.locked == b.locked && a.magnify == b.magnify &&
         SameBits(a.magnify_rate, b.magnify_rate) && a.magnify_style == b.magnify_style &&
         a.magnify_source == b.magnify_source && a.operation == b.operation &&
         a.resized_width == b.resized_width && a.resized_height == b.resized_height &&
         a.resample_filter == b.resample_filter && a.use_resample_filter == b.use_resample_filter &&
         a.name == b.name && a.user_data == b.user_data && a.is_mask == b.is_mask &&
         a.selectable == b.selectable && a.draw_outer == b.draw_outer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ViewState state;
  const ViewStateRead read = ReadViewState(ByteSpan(data, size), state);
  if (read != ViewStateRead::kLoaded) return 0;
  if (!state.has_layers) return 0;
  for (const StoredLayer& layer : state.layers) {
    if (layer.has_image) CheckReadBitmap(true, layer.image);
  }
  // Only the first layer's image is decoded: the others would be written empty, which no reader takes.
  if (state.layers.size() != 1 || !state.layers[0].has_image) return 0;

  const std::vector<std::uint8_t> written = EncodeViewState(state, 1).Joined();
  ViewState again;
  if (ReadViewState(ByteSpan(written.data(), written.size()), again) != ViewStateRead::kLoaded) {
    __builtin_trap();
  }
  if (!(again.view == state.view) || !SameSelection(again.selection, state.selection) ||
      again.layers.size() != 1 || !again.layers[0].has_image ||
      !SameLayerSettings(again.layers[0], state.layers[0]) ||
      !SameImage(again.layers[0].image, state.layers[0].image)) {
    __builtin_trap();
  }
  return 0;
}
