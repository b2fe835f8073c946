// 32-byte aligned blocks over MMem. The raw pointer and a check word (raw ^ Tag) sit just below
// each block, so the free leaves alone every pointer it did not hand out (arena pieces may happen
// to be 32-byte aligned), and each library's free refuses the other's blocks. The bytes below an
// arena piece are a caller's (pixels of the piece before it), so the free also requires the raw
// pointer to be the one the block's own address came from: copied or crafted words never name a
// block elsewhere, and forging one next to the piece takes the piece's address.
#pragma once

#include <cstdint>
#include <cstring>

#include "norvale/mmem.h"

namespace qfblocks {

inline constexpr uint32_t kMaxAlloc = 0x40000000u;  // 1 GiB: larger requests are refused

// The block handed out for a raw allocation: 16 bytes of room for the words below it, then aligned.
inline uintptr_t BlockOf(uintptr_t raw) { return (raw + 48u) & ~uintptr_t{31}; }

template <uintptr_t Tag>
void* Alloc(uint32_t n, MHandle hMemMgr) {
  if (n > kMaxAlloc) return nullptr;
  const uint64_t total = static_cast<uint64_t>(n) + 16u + (n > 4095u ? 64u : 32u);
  auto* raw = static_cast<uint8_t*>(MMemAlloc(hMemMgr, total));
  if (!raw) return nullptr;
  const uintptr_t rawWord = reinterpret_cast<uintptr_t>(raw);
  auto* p = reinterpret_cast<uint8_t*>(BlockOf(rawWord));
  const uintptr_t tag = rawWord ^ Tag;
  std::memcpy(p - 8, &rawWord, sizeof rawWord);
  std::memcpy(p - 16, &tag, sizeof tag);
  return p;
}

template <uintptr_t Tag>
void Free(void** p, MHandle hMemMgr) {
  if (!p || !*p) return;
  auto* block = static_cast<uint8_t*>(*p);
  if ((reinterpret_cast<uintptr_t>(block) & 31u) != 0) return;
  uintptr_t rawWord = 0, tag = 0;
  std::memcpy(&rawWord, block - 8, sizeof rawWord);
  std::memcpy(&tag, block - 16, sizeof tag);
  if ((rawWord ^ Tag) != tag) return;  // not one of these blocks (arena memory)
  if (BlockOf(rawWord) != reinterpret_cast<uintptr_t>(block)) return;
  *p = nullptr;
  const uintptr_t cleared = 0;
  std::memcpy(block - 16, &cleared, sizeof cleared);  // a second free of a stale copy is refused
  MMemFree(hMemMgr, reinterpret_cast<void*>(rawWord));
}

}  // namespace qfblocks
