#include "norvale/mmem.h"

#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define POOL_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define POOL_TEST_ASAN 1
#endif

namespace {

struct Header {
  int64_t size;
  int64_t used;
};

// A buffer with guard bytes around it, so a stray write of the pool shows.
class PoolBuffer {
 public:
  explicit PoolBuffer(size_t n, size_t misalign = 0) : bytes_(n + 2 * kGuard + 8, 0xA5), n_(n) {
    auto base = reinterpret_cast<uintptr_t>(bytes_.data() + kGuard);
    offset_ = kGuard + ((8 - base % 8) % 8) + misalign;
  }
  uint8_t* data() { return bytes_.data() + offset_; }
  size_t size() const { return n_; }
  bool guards_intact() const {
    for (size_t i = 0; i < offset_; ++i)
      if (bytes_[i] != 0xA5) return false;
    for (size_t i = offset_ + n_; i < bytes_.size(); ++i)
      if (bytes_[i] != 0xA5) return false;
    return true;
  }

 private:
  static constexpr size_t kGuard = 64;
  std::vector<uint8_t> bytes_;
  size_t n_;
  size_t offset_ = 0;
};

// Under AddressSanitizer the pool keeps its headers poisoned; these tests read them on purpose.
Header* header_at(void* at) {
  ASAN_UNPOISON_MEMORY_REGION(at, sizeof(Header));
  return static_cast<Header*>(at);
}
Header* header_of(void* p) { return header_at(static_cast<uint8_t*>(p) - 16); }

TEST(MMemPool, CreateAlignsStartAndSizesTheFirstBlock) {
  PoolBuffer buf(100, 3);
  MHandle h = MMemMgrCreate(buf.data(), 100);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(static_cast<uint8_t*>(h), buf.data() + 5);
  EXPECT_EQ(GetMaxAllocMemSize(h), 56u);
  Header* sentinel = header_at(static_cast<uint8_t*>(h) + 88 - 16);
  EXPECT_EQ(sentinel->size, -1);
  EXPECT_TRUE(buf.guards_intact());
}

TEST(MMemPool, CreateRefusesBuffersTooSmallForOneBlock) {
  PoolBuffer buf(32);
  EXPECT_EQ(MMemMgrCreate(buf.data(), 32), nullptr);
  EXPECT_EQ(MMemMgrCreate(nullptr, 4096), nullptr);
  EXPECT_NE(MMemMgrCreate(buf.data(), 40), nullptr);
}

TEST(MMemPool, AllocationSplitsOnlyWhenEnoughRemains) {
  PoolBuffer buf(88);
  MHandle h = MMemMgrCreate(buf.data(), 88);
  ASSERT_EQ(GetMaxAllocMemSize(h), 56u);
  void* a = MMemAlloc(h, 8);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(header_of(a)->size, 8);
  EXPECT_EQ(GetMaxAllocMemSize(h), 32u);
  MMemFree(h, a);
  EXPECT_EQ(GetMaxAllocMemSize(h), 56u);
  void* b = MMemAlloc(h, 16);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(header_of(b)->size, 56);
  EXPECT_EQ(GetMaxAllocMemSize(h), 0u);
  EXPECT_EQ(MMemAlloc(h, 1), nullptr);
}

TEST(MMemPool, TinyZeroAndHugeRequests) {
  std::vector<uint8_t> raw(4096);
  MHandle h = MMemMgrCreate(raw.data(), raw.size());
  void* one = MMemAlloc(h, 1);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(header_of(one)->size, 8);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(one) % 8, 0u);
  EXPECT_EQ(MMemAlloc(h, 0), nullptr);
  // Counts that would wrap in 32 bits must fail, not hand out a tiny block.
  EXPECT_EQ(MMemAlloc(h, (1ull << 32) + 16), nullptr);
  EXPECT_EQ(MMemAlloc(h, 0xFFFFFFFFull), nullptr);
  EXPECT_EQ(MMemRealloc(h, one, (1ull << 32) + 16), nullptr);
  EXPECT_EQ(header_of(one)->used, 1);
}

TEST(MMemPool, FreeMergesWithNeighbours) {
  std::vector<uint8_t> raw(1024);
  MHandle h = MMemMgrCreate(raw.data(), raw.size());
  const uint64_t total = GetMaxAllocMemSize(h);
  void* a = MMemAlloc(h, 64);
  void* b = MMemAlloc(h, 128);
  void* c = MMemAlloc(h, 32);
  // Pointers that are no block of this pool (inside a payload, outside the pool) free nothing
  // and write nothing where their header would be.
  const uint64_t largest = GetMaxAllocMemSize(h);
  std::memset(b, 0x5A, 128);
  uint64_t elsewhere[4];
  std::memset(elsewhere, 0x77, sizeof elsewhere);
  MMemFree(h, static_cast<uint8_t*>(b) + 16);
  MMemFree(h, &elsewhere[2]);
  const std::vector<uint8_t> payload(static_cast<uint8_t*>(b), static_cast<uint8_t*>(b) + 128);
  EXPECT_EQ(payload, std::vector<uint8_t>(128, 0x5A));
  for (uint64_t w : elsewhere) EXPECT_EQ(w, 0x7777777777777777ull);
  EXPECT_EQ(header_of(b)->used, 1);
  EXPECT_EQ(GetMaxAllocMemSize(h), largest);
  MMemFree(h, b);
  MMemFree(h, a);
  EXPECT_EQ(header_of(a)->size, 64 + 16 + 128);
  EXPECT_EQ(header_of(a)->used, 0);
  MMemFree(h, c);
  EXPECT_EQ(GetMaxAllocMemSize(h), total);
  MMemFree(h, nullptr);
}

TEST(MMemPool, ReallocShrinkSplitsAboveThreshold) {
  std::vector<uint8_t> raw(1024);
  MHandle h = MMemMgrCreate(raw.data(), raw.size());
  void* a = MMemAlloc(h, 64);
  void* guard = MMemAlloc(h, 8);
  ASSERT_EQ(MMemRealloc(h, a, 24), a);
  EXPECT_EQ(header_of(a)->size, 64);  // rest 24: kept whole
  ASSERT_EQ(MMemRealloc(h, a, 16), a);
  EXPECT_EQ(header_of(a)->size, 64);  // rest 32: still kept whole
  ASSERT_EQ(MMemRealloc(h, a, 8), a);
  EXPECT_EQ(header_of(a)->size, 8);  // rest 40: split
  MMemFree(h, guard);
}

TEST(MMemPool, ReallocGrowsInPlaceOrMovesKeepingContents) {
  std::vector<uint8_t> raw(2048);
  MHandle h = MMemMgrCreate(raw.data(), raw.size());
  auto* a = static_cast<uint8_t*>(MMemAlloc(h, 32));
  for (int i = 0; i < 32; ++i) a[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(MMemRealloc(h, a, 200), a);  // next block is the free rest
  void* blocker = MMemAlloc(h, 16);
  auto* moved = static_cast<uint8_t*>(MMemRealloc(h, a, 600));
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, a);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(moved[i], i);
  EXPECT_EQ(MMemRealloc(h, moved, 0), nullptr);
  MMemFree(h, moved);
  MMemFree(h, blocker);
}

// Growing into the free block that follows splits off the rest from 32 bytes on, as an
// allocation does; a smaller rest stays with the block.
TEST(MMemPool, ReallocGrowingInPlaceSplitsFromARestOf32) {
  const struct { uint64_t grow; int64_t size, restFree; } cases[] = {{40, 40, 32}, {48, 88, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grow);
    PoolBuffer buf(512);
    MHandle h = MMemMgrCreate(buf.data(), buf.size());
    void* a = MMemAlloc(h, 8);
    void* b = MMemAlloc(h, 64);
    void* guard = MMemAlloc(h, 8);
    MMemFree(h, b);
    ASSERT_EQ(MMemRealloc(h, a, c.grow), a);
    EXPECT_EQ(header_of(a)->size, c.size);  // 8 + 16 + 64 when nothing is split off
    Header* next = header_at(static_cast<uint8_t*>(a) + header_of(a)->size);
    if (c.restFree >= 0) {
      EXPECT_EQ(next->size, c.restFree);
      EXPECT_EQ(next->used, 0);
    } else {
      EXPECT_EQ(static_cast<void*>(next + 1), guard);
    }
    MMemFree(h, guard);
    EXPECT_TRUE(buf.guards_intact());
  }
}

TEST(MMemPool, NullHandleUsesTheProcessHeap) {
  EXPECT_EQ(GetMaxAllocMemSize(nullptr), 2u);
  void* p = MMemAlloc(nullptr, 100);
  ASSERT_NE(p, nullptr);
  p = MMemRealloc(nullptr, p, 1000);
  ASSERT_NE(p, nullptr);
  MMemFree(nullptr, p);
  MMemFree(nullptr, nullptr);
}

// Overlapping moves in both directions keep the source bytes; comparisons answer the sign of
// the first differing byte, as unsigned bytes, in 64 bits.
TEST(MMemUtilities, MoveOverlapsAndCompareGivesTheSign) {
  std::vector<uint8_t> b = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(MMemMove(b.data() + 2, b.data(), 5), b.data() + 2);
  EXPECT_EQ(b, (std::vector<uint8_t>{1, 2, 1, 2, 3, 4, 5, 8}));
  EXPECT_EQ(MMemMove(b.data(), b.data() + 3, 5), b.data());
  EXPECT_EQ(b, (std::vector<uint8_t>{2, 3, 4, 5, 8, 4, 5, 8}));
  const uint8_t x[3] = {1, 0x80, 3}, y[3] = {1, 0x7F, 9};
  EXPECT_GT(MMemCmp(x, y, 3), 0);
  EXPECT_LT(MMemCmp(y, x, 3), 0);
  EXPECT_EQ(MMemCmp(x, y, 1), 0);
  EXPECT_EQ(MMemCmp(x, y, 0), 0);
}

// Random alloc/free/realloc against the chain invariants, with guard bytes around the pool.
TEST(MMemPool, RandomSequenceKeepsChainInvariants) {
  constexpr size_t kSize = 8192;
  PoolBuffer buf(kSize);
  MHandle h = MMemMgrCreate(buf.data(), kSize);
  ASSERT_NE(h, nullptr);
  std::mt19937 rng(7);
  struct Live {
    uint8_t* p;
    uint64_t n;
    uint8_t tag;
  };
  std::vector<Live> live;
  for (int step = 0; step < 4000; ++step) {
    int op = static_cast<int>(rng() % 3);
    if (op == 0 || live.empty()) {
      uint64_t n = 1 + rng() % 300;
      auto* p = static_cast<uint8_t*>(MMemAlloc(h, n));
      if (p) {
        uint8_t tag = static_cast<uint8_t>(rng());
        std::memset(p, tag, n);
        live.push_back({p, n, tag});
      }
    } else if (op == 1) {
      size_t i = rng() % live.size();
      MMemFree(h, live[i].p);
      live.erase(live.begin() + static_cast<long>(i));
    } else {
      size_t i = rng() % live.size();
      uint64_t n = 1 + rng() % 400;
      auto* p = static_cast<uint8_t*>(MMemRealloc(h, live[i].p, n));
      if (p) {
        uint64_t keep = std::min(n, live[i].n);
        for (uint64_t k = 0; k < keep; ++k) ASSERT_EQ(p[k], live[i].tag);
        std::memset(p, live[i].tag, n);
        live[i].p = p;
        live[i].n = n;
      }
    }
    // Chain walk: ends exactly at the sentinel, sizes add up, no two adjacent free blocks.
    int64_t sum = 0;
    bool prev_free = false;
    auto* b = static_cast<uint8_t*>(h);
    for (;;) {
      Header* hd = header_at(b);
      if (hd->size < 0) break;
      ASSERT_EQ(hd->size % 8, 0);
      ASSERT_FALSE(prev_free && hd->used == 0);
      prev_free = hd->used == 0;
      sum += 16 + hd->size;
      b += 16 + hd->size;
    }
    ASSERT_EQ(sum, static_cast<int64_t>(kSize) - 16);
    for (const Live& l : live)
      for (uint64_t k = 0; k < l.n; ++k) ASSERT_EQ(l.p[k], l.tag);
  }
  EXPECT_TRUE(buf.guards_intact());
}

// Blocks carved from one host buffer: under AddressSanitizer a stray access inside the pool is
// reported like one on the heap. A block keeps exactly its requested bytes open.
TEST(MMemPoolDeathTest, SanitizerSeesStrayAccessesInsideThePool) {
#ifndef POOL_TEST_ASAN
  GTEST_SKIP() << "needs AddressSanitizer";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    std::function<void(MHandle)> stray;
  };
  const Case cases[] = {
      {"past the count into the block's slack", [](MHandle h) {
         auto* a = static_cast<volatile uint8_t*>(MMemAlloc(h, 13));
         a[12] = 1;
         a[13] = 1;
       }},
      {"into the next block's header", [](MHandle h) {
         auto* a = static_cast<volatile uint8_t*>(MMemAlloc(h, 64));
         MMemAlloc(h, 64);
         a[64] = 1;
       }},
      {"a read of a freed block", [](MHandle h) {
         auto* a = static_cast<volatile uint8_t*>(MMemAlloc(h, 64));
         MMemAlloc(h, 64);
         MMemFree(h, const_cast<uint8_t*>(a));
         (void)a[0];
       }},
      {"past a block shrunk in place", [](MHandle h) {
         auto* a = static_cast<volatile uint8_t*>(MMemAlloc(h, 256));
         a[255] = 1;
         MMemRealloc(h, const_cast<uint8_t*>(a), 100);
         a[99] = 1;
         a[100] = 1;
       }},
      {"into free space", [](MHandle h) {
         auto* a = static_cast<volatile uint8_t*>(MMemAlloc(h, 64));
         a[200] = 1;
       }},
      {"a block of the pool a new one was made over", [](MHandle h) {
         auto* a = static_cast<volatile uint8_t*>(MMemAlloc(h, 64));
         MMemMgrCreate(h, 4096);
         a[0] = 1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(
        {
          std::vector<uint64_t> raw(512);
          c.stray(MMemMgrCreate(raw.data(), raw.size() * 8));
        },
        "use-after-poison");
  }
#endif
}

// Opening exactly the requested bytes changes nothing the pool hands out or keeps; after
// destroy the host has its whole buffer back, and a pool made again over it works.
TEST(MMemPool, HostGetsTheBufferBackWhole) {
  std::vector<uint64_t> raw(64);
  MHandle h = MMemMgrCreate(raw.data(), 512);
  auto* a = static_cast<uint8_t*>(MMemAlloc(h, 5));
  ASSERT_NE(a, nullptr);
  std::memset(a, 0x11, 5);
  MMemMgrDestroy(h);
  for (uint64_t& w : raw) w = 0x2222222222222222ull;
  h = MMemMgrCreate(raw.data(), 512);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetMaxAllocMemSize(h), 512u - 32);
  h = MMemMgrCreate(raw.data(), 512);
  EXPECT_EQ(MMemAlloc(h, 512 - 32), static_cast<uint8_t*>(h) + 16);
  MMemMgrDestroy(h);
}

}  // namespace
