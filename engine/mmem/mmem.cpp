// First-fit pool inside a caller's buffer, or the process heap for a null handle.
// Block header: {i64 payload size (multiple of 8), i64 used}; the chain ends in a
// sentinel of size -1 at start + T - 16. No locks: one pool serves one thread.
#include "norvale/mmem.h"

#include <cstdlib>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NCE_MMEM_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define NCE_MMEM_ASAN 1
#endif

#ifdef NCE_MMEM_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

struct BlockHeader {
  int64_t size;
  int64_t used;
};
static_assert(sizeof(BlockHeader) == 16);

constexpr int64_t kHeader = 16;
constexpr int64_t kMinSplit = 32;
// The largest request a pool takes: larger ones would wrap when rounded to 8 in 32 bits.
constexpr uint64_t kMaxPoolRequest = 0xFFFFFFF8ull;

BlockHeader* first(MHandle h) { return static_cast<BlockHeader*>(h); }
bool is_sentinel(const BlockHeader* b) { return b->size < 0; }
BlockHeader* next_of(BlockHeader* b) {
  return reinterpret_cast<BlockHeader*>(reinterpret_cast<uint8_t*>(b) + kHeader + b->size);
}
void* payload(BlockHeader* b) { return reinterpret_cast<uint8_t*>(b) + kHeader; }

int64_t round8(uint64_t n) { return static_cast<int64_t>((n + 7) & ~uint64_t{7}); }

#ifdef NCE_MMEM_ASAN
// Under AddressSanitizer a pool keeps its headers and free space poisoned and unpoisons exactly
// the requested bytes of a live block, so overruns into a neighbour, reads of freed blocks and
// writes over headers inside the one host buffer are reported. A pool call opens the chain's
// headers for its own walk and closes them again when it returns.
void poison(void* p, int64_t n) { ASAN_POISON_MEMORY_REGION(p, static_cast<size_t>(n)); }
void unpoison(void* p, int64_t n) { ASAN_UNPOISON_MEMORY_REGION(p, static_cast<size_t>(n)); }

class OpenHeaders {
 public:
  explicit OpenHeaders(MHandle h) : h_(h) {
    for (BlockHeader* b = first(h_);; b = next_of(b)) {
      unpoison(b, kHeader);
      if (is_sentinel(b)) break;
    }
  }
  ~OpenHeaders() {
    for (BlockHeader* b = first(h_);;) {
      BlockHeader* n = is_sentinel(b) ? nullptr : next_of(b);
      poison(b, kHeader);
      if (!n) break;
      b = n;
    }
  }
  OpenHeaders(const OpenHeaders&) = delete;
  OpenHeaders& operator=(const OpenHeaders&) = delete;

 private:
  MHandle h_;
};
#define NCE_MMEM_OPEN(h) OpenHeaders open_headers_(h)
#define NCE_MMEM_POISON(p, n) poison(p, n)
#define NCE_MMEM_UNPOISON(p, n) unpoison(p, n)
#else
#define NCE_MMEM_OPEN(h)
#define NCE_MMEM_POISON(p, n)
#define NCE_MMEM_UNPOISON(p, n)
#endif

// Finds the header of a live block and the block before it; null when the pointer is not a
// block of this pool (the walk stops at the sentinel).
BlockHeader* find(MHandle h, void* p, BlockHeader** prev) {
  BlockHeader* before = nullptr;
  for (BlockHeader* b = first(h); !is_sentinel(b); b = next_of(b)) {
    if (payload(b) == p) {
      if (prev) *prev = before;
      return b;
    }
    before = b;
  }
  return nullptr;
}

void split(BlockHeader* b, int64_t m) {
  int64_t rest = b->size - m - kHeader;
  auto* tail = reinterpret_cast<BlockHeader*>(reinterpret_cast<uint8_t*>(b) + kHeader + m);
  NCE_MMEM_UNPOISON(tail, kHeader);
  tail->size = rest;
  tail->used = 0;
  b->size = m;
}

void absorb_next_if_free(BlockHeader* b) {
  BlockHeader* n = next_of(b);
  if (!is_sentinel(n) && n->used == 0) {
    b->size += kHeader + n->size;
    NCE_MMEM_POISON(n, kHeader);
  }
}

void* pool_alloc(MHandle h, uint64_t count) {
  if (count == 0 || count > kMaxPoolRequest) return nullptr;
  int64_t m = round8(count);
  for (BlockHeader* b = first(h); !is_sentinel(b); b = next_of(b)) {
    if (b->used != 0 || b->size < m) continue;
    if (b->size - m - kHeader >= kMinSplit) split(b, m);
    b->used = 1;
    NCE_MMEM_UNPOISON(payload(b), static_cast<int64_t>(count));
    return payload(b);
  }
  return nullptr;
}

void pool_free(MHandle h, void* p) {
  BlockHeader* prev = nullptr;
  BlockHeader* b = find(h, p, &prev);
  if (!b) return;
  b->used = 0;
  NCE_MMEM_POISON(payload(b), b->size);
  absorb_next_if_free(b);
  if (prev && prev->used == 0) {
    prev->size += kHeader + b->size;
    NCE_MMEM_POISON(b, kHeader);
  }
}

void* pool_realloc(MHandle h, void* p, uint64_t count) {
  if (!p) return pool_alloc(h, count);
  if (count == 0 || count > kMaxPoolRequest) return nullptr;
  int64_t m = round8(count);
  BlockHeader* b = find(h, p, nullptr);
  if (!b) return nullptr;
  // A block kept in place is poisoned whole and then opened to exactly its new count.
  if (b->size >= m) {
    NCE_MMEM_POISON(p, b->size);
    if (b->size - m - kHeader > kMinSplit) {
      split(b, m);
      absorb_next_if_free(next_of(b));
    }
    NCE_MMEM_UNPOISON(p, static_cast<int64_t>(count));
    return p;
  }
  BlockHeader* n = next_of(b);
  if (!is_sentinel(n) && n->used == 0 && m <= b->size + n->size) {
    b->size += n->size + kHeader;
    NCE_MMEM_POISON(p, b->size);
    if (b->size - m - kHeader >= kMinSplit) split(b, m);
    NCE_MMEM_UNPOISON(p, static_cast<int64_t>(count));
    return p;
  }
  void* fresh = pool_alloc(h, count);
  if (!fresh) return nullptr;
  NCE_MMEM_UNPOISON(p, b->size);  // the copy takes the whole payload, slack included
  std::memcpy(fresh, p, static_cast<size_t>(b->size));
  pool_free(h, p);
  return fresh;
}

}  // namespace

extern "C" {

MHandle MMemMgrCreate(void* pBuffer, uint64_t u64Length) {
  if (!pBuffer) return nullptr;
  auto addr = reinterpret_cast<uintptr_t>(pBuffer);
  uintptr_t start = (addr + 7) & ~uintptr_t{7};
  uint64_t skip = start - addr;
  if (u64Length <= skip) return nullptr;
  int64_t total = static_cast<int64_t>((u64Length - skip) & ~uint64_t{7});
  if (total - 2 * kHeader <= 0) return nullptr;
  auto* head = reinterpret_cast<BlockHeader*>(start);
  // Only the two headers are opened: a pool made again over a live one still reports the
  // blocks of the one before.
  NCE_MMEM_UNPOISON(head, kHeader);
  head->size = total - 2 * kHeader;
  head->used = 0;
  auto* end = reinterpret_cast<BlockHeader*>(start + static_cast<uintptr_t>(total - kHeader));
  NCE_MMEM_UNPOISON(end, kHeader);
  end->size = -1;
  end->used = 0;
  NCE_MMEM_POISON(head, total);
  return head;
}

void MMemMgrDestroy([[maybe_unused]] MHandle hMemMgr) {
#ifdef NCE_MMEM_ASAN
  // The host gets its buffer back whole.
  if (!hMemMgr) return;
  BlockHeader* b = first(hMemMgr);
  for (unpoison(b, kHeader); !is_sentinel(b); unpoison(b, kHeader)) b = next_of(b);
  unpoison(hMemMgr, reinterpret_cast<uint8_t*>(b) + kHeader - static_cast<uint8_t*>(hMemMgr));
#endif
}

void* MMemAlloc(MHandle hMemMgr, uint64_t u64Size) {
  if (!hMemMgr) return std::malloc(static_cast<size_t>(u64Size));
  NCE_MMEM_OPEN(hMemMgr);
  return pool_alloc(hMemMgr, u64Size);
}

void MMemFree(MHandle hMemMgr, void* pBlock) {
  if (!pBlock) return;
  if (!hMemMgr) {
    std::free(pBlock);
    return;
  }
  NCE_MMEM_OPEN(hMemMgr);
  pool_free(hMemMgr, pBlock);
}

void* MMemRealloc(MHandle hMemMgr, void* pBlock, uint64_t u64Size) {
  if (!hMemMgr) return std::realloc(pBlock, static_cast<size_t>(u64Size));
  NCE_MMEM_OPEN(hMemMgr);
  return pool_realloc(hMemMgr, pBlock, u64Size);
}

uint64_t GetMaxAllocMemSize(MHandle hMemMgr) {
  if (!hMemMgr) return 2;
  NCE_MMEM_OPEN(hMemMgr);
  int64_t best = 0;
  for (BlockHeader* b = first(hMemMgr); !is_sentinel(b); b = next_of(b))
    if (b->used == 0 && b->size > best) best = b->size;
  return static_cast<uint64_t>(best);
}

void* MMemSet(void* pDst, uint8_t u8Value, uint64_t u64Count) {
  return std::memset(pDst, u8Value, static_cast<size_t>(u64Count));
}

void* MMemCpy(void* pDst, const void* pSrc, uint64_t u64Count) {
  return std::memcpy(pDst, pSrc, static_cast<size_t>(u64Count));
}

void* MMemMove(void* pDst, const void* pSrc, uint64_t u64Count) {
  return std::memmove(pDst, pSrc, static_cast<size_t>(u64Count));
}

int64_t MMemCmp(const void* p1, const void* p2, uint64_t u64Count) {
  return std::memcmp(p1, p2, static_cast<size_t>(u64Count));
}

}  // extern "C"
