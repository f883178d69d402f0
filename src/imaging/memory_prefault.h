// Bringing a new block of memory's pages in on another thread, from its end backwards, while the caller
// fills it from its start: the kernel's work of providing the pages then overlaps the filling. The pages'
// contents are not touched. Small blocks are left alone.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <thread>

namespace petlehod {

class MemoryPrefault {
 public:
  MemoryPrefault(std::uint8_t* block, std::size_t size) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(block) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(block) + size) / page * page;
    if (end <= begin || end - begin < kWorthIt) return;
    thread_ = std::thread([begin, end] {
      constexpr std::uintptr_t kStep = 2u << 20;
      for (std::uintptr_t top = end; top > begin;) {
        const std::uintptr_t bottom = top - begin > kStep ? top - kStep : begin;
        if (::madvise(reinterpret_cast<void*>(bottom), top - bottom, kPopulateWrite) != 0) return;
        top = bottom;
      }
    });
  }
  ~MemoryPrefault() {
    if (thread_.joinable()) thread_.join();
  }
  MemoryPrefault(const MemoryPrefault&) = delete;
  MemoryPrefault& operator=(const MemoryPrefault&) = delete;

 private:
  static constexpr std::size_t kWorthIt = 16u << 20;
  static constexpr int kPopulateWrite = 23;  // MADV_POPULATE_WRITE (Linux 5.14); refused by older kernels
  std::thread thread_;
};

}  // namespace petlehod
