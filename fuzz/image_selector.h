// How the dispatcher's fuzz target names its input: the first byte chooses one format of the extension
// table (among those with a reader), the rest are the file's bytes. Tests that write that target's corpus
// use the same rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/image_formats.h"

namespace petlehod {

namespace fuzz_image {

// One file name per format with a reader, in the table's order.
inline const std::vector<std::string>& FileNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list;
    for (const ImageFormat& format : ImageFormats()) {
      if (format.read != nullptr) list.push_back("image." + format.extensions.front());
    }
    return list;
  }();
  return names;
}

// The low seven bits of the first byte pick the file name; the high bit asks for a reduced decode, which
// only the JPEG reader does differently.
constexpr std::uint8_t kReduced = 0x80;

inline const std::string& FileNameFor(std::uint8_t selector) {
  return FileNames()[(selector & 0x7F) % FileNames().size()];
}

// The selector of the format that reads files of this name; 0xFF when none does.
inline std::uint8_t SelectorFor(const std::string& file_name) {
  const ImageFormat* format = FormatForPath(file_name);
  if (format == nullptr || format->read == nullptr) return 0xFF;
  std::uint8_t index = 0;
  for (const ImageFormat& f : ImageFormats()) {
    if (&f == format) return index;
    if (f.read != nullptr) ++index;
  }
  return 0xFF;
}

}  // namespace fuzz_image

}  // namespace petlehod
