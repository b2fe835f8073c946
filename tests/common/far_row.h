// Rows past 2^31 bytes for tests of wide-row arithmetic: a MAP_NORESERVE reservation in which
// only touched pages cost memory, with 4 GB unused before the row, so that an offset wrapped in
// 32 bits lands in that space instead of at the row's end.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

struct FarRow {
  static constexpr size_t kBefore = size_t{1} << 32;
  size_t size = 0;
  uint8_t* map = nullptr;  // null when the address space could not be had
  explicit FarRow(size_t bytes) : size(kBefore + bytes + 4096) {
    void* m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    map = m == MAP_FAILED ? nullptr : static_cast<uint8_t*>(m);
  }
  ~FarRow() {
    if (map) munmap(map, size);
  }
  FarRow(const FarRow&) = delete;
  FarRow& operator=(const FarRow&) = delete;
  uint8_t* row() const { return map + kBefore; }
};

// A test that writes rows of gigabytes whole skips on a machine that cannot spare twice that,
// beside the tests running next to it, rather than swap or be killed.
inline bool CanSpare(size_t bytes) {
  std::ifstream info("/proc/meminfo");
  std::string key;
  uint64_t kb = 0;
  while (info >> key >> kb) {
    if (key == "MemAvailable:") return kb * 1024 >= 2 * uint64_t{bytes};
    info.ignore(64, '\n');
  }
  return false;
}
