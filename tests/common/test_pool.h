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

// A call on a pool with only `room` bytes free, from 32 bytes up in steps of 8 until it gives the
// whole result or the pool has no more to give: `call(handle)` answers kRefused (its memory code),
// kWrong (success without the whole result) or kWhole. The counts say how often each came, and
// whether the pool was whole again after every call.
enum class RoomAnswer { kRefused, kWrong, kWhole };
struct RoomSweep {
  int refused = 0, wrong = 0;
  bool whole = false, poolKeptWhole = true;
};
template <class Call>
RoomSweep SweepPoolRoom(Pool& pool, Call call) {
  RoomSweep n;
  const uint64_t fresh = pool.largestFree();
  for (uint64_t room = 32; !n.whole && room + 64 < fresh; room += 8) {
    void* hog = MMemAlloc(pool.handle(), fresh - room - 16);
    if (!hog) break;
    const RoomAnswer a = call(pool.handle());
    MMemFree(pool.handle(), hog);
    n.poolKeptWhole = n.poolKeptWhole && pool.largestFree() == fresh;
    if (a == RoomAnswer::kRefused) ++n.refused;
    if (a == RoomAnswer::kWrong) ++n.wrong;
    n.whole = a == RoomAnswer::kWhole;
  }
  return n;
}

// Every free block of the pool cut down to `leave` bytes while this lives, so that no single
// allocation larger than that can be had however the pool is split.
class PoolCut {
 public:
  PoolCut(Pool& pool, uint64_t leave) : pool_(pool) {
    for (uint64_t room; (room = pool.largestFree()) > leave + 64;) hogs_.push_back(MMemAlloc(pool.handle(), room - leave));
  }
  ~PoolCut() {
    for (void* h : hogs_) MMemFree(pool_.handle(), h);
  }
  PoolCut(const PoolCut&) = delete;
  PoolCut& operator=(const PoolCut&) = delete;

 private:
  Pool& pool_;
  std::vector<void*> hogs_;
};
