// Watches how much memory a piece of code asks for in one allocation: the largest single request made by
// any thread (the libraries' own allocations included) while a probe is alive. Tests of "refused before
// allocating" use it: a header that claims gigabytes must not lead to a request anywhere near that.
//
// Link allocation_probe.cpp into the test program. In a plain build it replaces malloc and its relatives
// with functions that note the size and hand on to the C library's allocator, so every request is seen,
// also those that fail; under AddressSanitizer it uses the sanitizer's allocation hooks, which see the
// requests that succeed (with the sanitizer's allocator, even gigabytes of address space are granted).
#pragma once

#include <cstddef>

class AllocationProbe {
 public:
  AllocationProbe();
  ~AllocationProbe();
  AllocationProbe(const AllocationProbe&) = delete;
  AllocationProbe& operator=(const AllocationProbe&) = delete;

  // The largest single request since the probe started.
  std::size_t LargestRequest() const;
};
