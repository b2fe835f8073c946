// The binding layout of the eleven compiled-in cascade tables: kind, form, base, byte size, stage
// and weak counts, and the stage-0 rows every trained table must keep.
#pragma once

#include <cstdint>

#include "detect/cascade_model.h"

namespace nce::detect {

enum class CascadeKind : int32_t { kHaar = 0, kSparse = 1 };

// A stage-0 weak classifier pinned by the layout (index in table order).
struct PinnedHaarWeak {
  int32_t index;
  int32_t kind;
  HaarRect a, b, c;
  bool hasParams;  // t and scale pinned too
  int32_t t, scale;
};

struct CascadeLayout {
  const char* name;
  CascadeKind kind;
  TableForm form;
  const char* baseName;  // for mirrors
  uint32_t bytes;
  int32_t stageCount;
  const int32_t* weakCounts;  // stageCount entries
  // Stage-0 pins (absent when the pointers are null / flags false).
  bool pinThreshold;
  int32_t stage0Threshold;
  const int32_t* stage0Counts;  // 11 kind counts (Haar) or 4 pair counts (sparse)
  const PinnedHaarWeak* haarPins;
  int32_t haarPinCount;
  bool pinSparseWeak0;  // the first weak classifier's offset and scale
  int32_t sparseWeak0Offset, sparseWeak0Scale;
};

// All eleven layouts, bases before their mirrors.
const CascadeLayout* CascadeLayouts(int32_t* count);
const CascadeLayout* FindCascadeLayout(const char* name);

// Bytes of a table with the given per-stage totals (full or mirror form):
// Haar: sum of weak counts, kind-0 and kind-4 counts; sparse: weak counts and pair words.
uint32_t HaarTableBytes(int32_t stages, int64_t weaks, int64_t kind4, int64_t kind0, TableForm form);
uint32_t SparseTableBytes(int32_t stages, int64_t weaks, int64_t pairWords, TableForm form);

}  // namespace nce::detect
