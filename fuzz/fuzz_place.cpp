// A place's small part, as the place store reads it from its folder: any text. Besides the sanitizers'
// checks, what the store relies on: a text that parses writes back to a text that parses to the same place.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "persistence/place_store.h"

using namespace petlehod;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<StoredPlace> place = ParsePlaceText(text);
  if (!place) return 0;
  const std::optional<StoredPlace> again = ParsePlaceText(PlaceText(*place));
  if (!again || !(*again == *place)) std::abort();
  return 0;
}
