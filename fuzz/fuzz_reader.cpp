// One libFuzzer target per reader of our own: PETLEHOD_FUZZ_READER names the reader function. Besides the
// sanitizers' own checks, every target checks the reader contract (bitmap_contract.h).
#include <cstddef>
#include <cstdint>

#include "bitmap_contract.h"
#include "imaging/readers.h"

#ifndef PETLEHOD_FUZZ_READER
#error "PETLEHOD_FUZZ_READER must name the reader under test"
#endif

using namespace petlehod;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckReader([&](Bitmap& out) { return PETLEHOD_FUZZ_READER(ByteSpan(data, size), out); });
  return 0;
}
