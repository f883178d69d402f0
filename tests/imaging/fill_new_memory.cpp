// New arrays filled with a byte that changes from one allocation to the next, in the test programs that
// link this file: a bitmap's pixels and alpha come from such arrays, so a reader that leaves some of them
// unwritten gives different pixels each time it decodes the same file, and the tests compare two decodes.
// Debug and sanitizer builds fill new bitmaps themselves (imaging/bitmap.cpp); the address sanitizer keeps
// its own allocator, so this file stands aside there.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

// Both GCC and clang define __SANITIZE_ADDRESS__ under the address sanitizer.
#ifndef __SANITIZE_ADDRESS__

namespace {

std::atomic<unsigned> allocations{0};

void* FilledBlock(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) return nullptr;
  const unsigned n = allocations.fetch_add(1, std::memory_order_relaxed);
  std::memset(block, static_cast<int>((n * 101 + 0x5A) & 0xFF), size);
  return block;
}

}  // namespace

void* operator new[](std::size_t size) {
  void* block = FilledBlock(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return FilledBlock(size);
}

void operator delete[](void* block) noexcept {
  std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}

#endif
