// RAII ownership of MMem blocks: a unique_ptr whose deleter frees through the same handle.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "norvale/mmem.h"

namespace nce {

struct MMemDeleter {
  MHandle hMemMgr = nullptr;
  void operator()(void* p) const noexcept { MMemFree(hMemMgr, p); }
};

template <class T>
using MMemPtr = std::unique_ptr<T, MMemDeleter>;

// Raw storage for n elements of a trivially constructible type (not cleared).
template <class T>
MMemPtr<T> mmem_array(MHandle h, std::size_t n) {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);
  if (n == 0 || n > SIZE_MAX / sizeof(T)) return MMemPtr<T>(nullptr, MMemDeleter{h});
  return MMemPtr<T>(static_cast<T*>(MMemAlloc(h, n * sizeof(T))), MMemDeleter{h});
}

// An object constructed in MMem storage; destroy with mmem_delete through the same handle.
template <class T, class... Args>
T* mmem_new(MHandle h, Args&&... args) {
  static_assert(alignof(T) <= 8, "pool blocks are 8-byte aligned");
  void* p = MMemAlloc(h, sizeof(T));
  if (!p) return nullptr;
  return new (p) T(std::forward<Args>(args)...);
}

template <class T>
void mmem_delete(MHandle h, T* p) noexcept {
  if (!p) return;
  p->~T();
  MMemFree(h, p);
}

}  // namespace nce
