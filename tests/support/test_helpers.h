// Small helpers shared by the unit tests.
#pragma once

#include <cctype>
#include <string>

#include "imaging/bitmap.h"

namespace petlehod {

// A width x height 24-bit bitmap of one colour.
inline Bitmap SolidBitmap(int width, int height, int r, int g, int b) {
  Bitmap bitmap;
  bitmap.Allocate(width, height, PixelFormat::ie24RGB);
  bitmap.FillColor(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b));
  return bitmap;
}

// Names parameterised cases after their `what` text: letters and digits kept, the rest made '_'.
struct NameFromWhat {
  template <typename Info>
  std::string operator()(const Info& info) const {
    std::string name = info.param.what;
    for (char& ch : name) {
      if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
  }
};

}  // namespace petlehod
