// A pool-backed memory manager: lets the tests see what stays allocated and run out of memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "norvale/mmem.h"

class Pool {
 public:
  explicit Pool(size_t bytes) : buf_(bytes), h_(MMemMgrCreate(buf_.data(), buf_.size())) {}
  ~Pool() { MMemMgrDestroy(h_); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  MHandle handle() const { return h_; }
  uint64_t largestFree() const { return GetMaxAllocMemSize(h_); }

 private:
  std::vector<uint8_t> buf_;
  MHandle h_;
};
