// Editable in-memory form of the two cascade table kinds, shared by the table writer, the
// validator and the trainer. Containers allocate through MMem (process heap).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "norvale/mmem.h"

namespace nce::detect {

template <class T>
struct MMemStdAllocator {
  using value_type = T;
  MMemStdAllocator() noexcept = default;
  template <class U>
  MMemStdAllocator(const MMemStdAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
    void* p = MMemAlloc(nullptr, n * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { MMemFree(nullptr, p); }
  template <class U>
  bool operator==(const MMemStdAllocator<U>&) const noexcept { return true; }
};

template <class T>
using MVector = std::vector<T, MMemStdAllocator<T>>;
using MString = std::basic_string<char, std::char_traits<char>, MMemStdAllocator<char>>;

enum class TableForm : int32_t { kFull = 0, kMirror = 1 };

constexpr int32_t kWindow = 20;
constexpr int32_t kLutBins = 48;
constexpr int32_t kHaarKinds = 11;

struct HaarRect {
  int32_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const HaarRect&) const = default;
};

struct HaarWeak {
  int32_t kind = 0;
  HaarRect a, b, c;  // c used by kind 4 only
  int32_t t = 0;     // stored t; the loaded offset is 8192 - t
  int32_t scale = 0;
  int16_t lut[kLutBins] = {};
};

struct HaarStageModel {
  int32_t threshold = 0;
  MVector<HaarWeak> weaks;  // any order; tables hold them grouped by kind (stable within a kind)
};

struct HaarModel {
  uint32_t word0 = 0;
  int32_t width = kWindow, height = kWindow;
  MVector<HaarStageModel> stages;
};

struct SparseWeak {
  int32_t pairCount = 1;   // 1..4
  uint16_t points[8] = {}; // 2 * pairCount point codes: the first pairCount are added
  int32_t offset = 0;
  int32_t scale = 0;
  int16_t lut[kLutBins] = {};
};

struct SparseStageModel {
  int32_t threshold = 0;
  MVector<SparseWeak> weaks;  // any order; tables hold them grouped by pair count
};

struct SparseModel {
  uint32_t word0 = 0;
  int32_t width = kWindow, height = kWindow;
  MVector<SparseStageModel> stages;
};

}  // namespace nce::detect
