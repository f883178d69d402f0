// The extension dispatcher: every reader of the table, the library-backed ones among them, gets the bytes
// as the view's loader hands them on, so that the libraries' error paths and our code around them run on
// damaged files. The first byte chooses the file name (image_selector.h); the rest is the file.
#include <cstddef>
#include <cstdint>

#include "bitmap_contract.h"
#include "image_selector.h"
#include "imaging/image_formats.h"

using namespace petlehod;

namespace {

// What the open dialog's preview asks for.
constexpr int kPreviewSide = 220;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  const ByteSpan file(data + 1, size - 1);
  const std::string& name = fuzz_image::FileNameFor(selector);
  CheckReader([&](Bitmap& out) {
    return (selector & fuzz_image::kReduced) != 0 ? DecodeImage(name, file, out, kPreviewSide, kPreviewSide)
                                                  : DecodeImage(name, file, out);
  });
  return 0;
}
