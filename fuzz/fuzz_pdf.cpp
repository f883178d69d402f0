// PDF documents through MuPDF and our code around it (the look for a scanned page, the resolution and its
// limits, the password, the watch thread). The first byte chooses what is asked of the document: bits 0-1
// the page, bit 2 the password "петля" (the one the corpus's encrypted file has), bit 3 a resolution of 72
// dpi instead of 20 (small pages keep the runs quick; a scanned page is drawn at its image's own resolution
// either way). The rest is the file. The page is counted too.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "bitmap_contract.h"
#include "imaging/readers.h"

using namespace petlehod;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  const ByteSpan file(data + 1, size - 1);
  PageRequest request;
  request.page = selector & 0x03;
  if ((selector & 0x04) != 0) request.password = "петля";
  request.dpi = (selector & 0x08) != 0 ? 72 : 20;
  request.time_limit = std::chrono::milliseconds(3000);

  const int pages = CountPdfPages(file, request.password);
  const auto start = std::chrono::steady_clock::now();
  Bitmap first;
  const PageResult result = ReadPdfPage(file, first, request);
  CheckReadBitmap(result == PageResult::kDecoded, first);
  if (result == PageResult::kCancelled) __builtin_trap();  // nobody cancelled
  if (result != PageResult::kDecoded) return 0;
  if (request.page >= pages) __builtin_trap();  // a page drawn that the count does not have
  // Drawn again, the same pixels; unless the first drawing came near the time limit, which the second may
  // then pass.
  if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(500)) return 0;
  Bitmap second;
  if (ReadPdfPage(file, second, request) != PageResult::kDecoded || !SameBitmap(first, second)) __builtin_trap();
  return 0;
}
