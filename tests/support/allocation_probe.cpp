/*
 * Records the largest single allocation size requested anywhere in the process while an
 * AllocationProbe is alive. Every path ends in Note, which does nothing unless `watching` is set
 * and otherwise raises the shared maximum. Under AddressSanitizer the sanitizer's malloc hook
 * calls Note; otherwise replacement malloc-family functions call it and then hand on to the C
 * library's internal allocator. The constructor clears the maximum before turning watching on, and
 * the destructor turns it off, so a second probe alive at the same time would reset the first
 * one's maximum.
 */
#include "support/allocation_probe.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define PETLEHOD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PETLEHOD_ASAN 1
#endif
#endif

namespace {

std::atomic<bool> watching{false};
std::atomic<std::size_t> largest{0};

// Raises `largest` to `size` with a compare-exchange loop so a concurrent larger value is never
// lost: a failed exchange reloads `seen`, and the loop ends once the stored maximum is at least
// `size`.
void Note(std::size_t size) {
  if (!watching.load(std::memory_order_relaxed)) return;
  std::size_t seen = largest.load(std::memory_order_relaxed);
  while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
}

}  // namespace

#ifdef PETLEHOD_ASAN

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));

namespace {

void MallocHook(const volatile void*, std::size_t size) {
  Note(size);
}

void FreeHook(const volatile void*) {}

// Runs during static initialisation; the result is kept only so that the call can happen at
// namespace scope.
const int installed = __sanitizer_install_malloc_and_free_hooks(&MallocHook, &FreeHook);

}  // namespace

#else

// The C library's allocator under its own names; the replacements below note each request and hand on.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);

void* malloc(std::size_t size) {
  Note(size);
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  std::size_t total = 0;
  // A count × size product that overflows is noted as SIZE_MAX, so a huge calloc still counts as
  // the largest possible request.
  Note(__builtin_mul_overflow(count, size, &total) ? SIZE_MAX : total);
  return __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) {
  Note(size);
  return __libc_realloc(block, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
  Note(size);
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  Note(size);
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
  Note(size);
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* block = __libc_memalign(alignment, size);
  if (block == nullptr) return ENOMEM;
  *result = block;
  return 0;
}

void* valloc(std::size_t size) {
  Note(size);
  return __libc_valloc(size);
}

void* pvalloc(std::size_t size) {
  Note(size);
  return __libc_pvalloc(size);
}
}

#endif

// Clears the maximum before watching starts, so requests made before the probe existed don't
// count.
AllocationProbe::AllocationProbe() {
  largest.store(0);
  watching.store(true);
}

AllocationProbe::~AllocationProbe() {
  watching.store(false);
}

std::size_t AllocationProbe::LargestRequest() const {
  return largest.load();
}
