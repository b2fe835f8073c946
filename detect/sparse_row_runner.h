// Row runner of a bound 32-bit sparse cascade: the leading stages of a run of neighbouring
// windows at once. Windows side by side read their points from neighbouring bytes, so a row
// of windows is evaluated with contiguous loads; the results are those of
// runSparseClassifier_32shift from stage 0, window by window.
#pragma once

#include <cstdint>

#include "detect/qf_math.h"
#include "detect/sparse_cascade.h"

enum : int32_t {
  QF_SPARSE_ROW_STAGES = 3,  // leading stages a pack holds at most
};

// One weak classifier in 32-bit form. With the inverse deviation v = hi * 2^14 + lo and the
// weak's offset = q * 2^14 + remainder, the bin of feature value F is
//   (clamp(F * hi + ((remainder + F * lo) >> 14), low, high) * scale + bias) >> 21,
// bias = q * scale + 2^20 (all modulo 2^32): the one-window bin, clamp(((((offset + F * v) >> 14)
// * scale + 2^20) >> 21), 0, 47), since outside [low, high] that bin no longer changes and inside
// it the sum stays within 32 bits. The bin lies in 0..63; entries 48..63 repeat entry 47.
struct alignas(64) qfSparseRowWeak {
  int16_t lut[64];
  int32_t low, high;
  int32_t scale;
  int32_t bias;
  int32_t remainder;
};

// The leading stages of one cascade; weaks of a stage come in the order of their pair count.
struct qfSparseRowPack {
  int32_t stageCount;
  int32_t thresholds[QF_SPARSE_ROW_STAGES];
  int32_t pairCounts[QF_SPARSE_ROW_STAGES][4];  // features with 1, 2, 3, 4 pairs
  const qfSparseRowWeak* weaks;                 // the stages' weaks, stage after stage
  const int32_t* points[4];  // per orientation: each weak's 2K byte offsets, the K added first
};

// Pack of the cascade's first min(loaded count, QF_SPARSE_ROW_STAGES) stages as bound by
// qfInitialSparseCascade_32shift; a later binding needs a new pack. Null when memory runs out, an
// offset exceeds 2^31 or a scale is so large (2^25 or more) that its bins could pass 63: the
// one-window runner then serves.
qfSparseRowPack* qfCreateSparseRowPack(MHandle hMemMgr, const qfSparseCascade* cascade);
void qfReleaseSparseRowPack(qfSparseRowPack* pack, MHandle hMemMgr);

// results[i] = runSparseClassifier_32shift's result for stages [0, count) of orientation index o
// (0..3) on the window whose top-left level-0 pixel is window + i, with inverse deviation
// inverse[i], for i < n. Kernels trust their arguments: count <= pack->stageCount, and the n
// windows lie inside the bound levels.
using qfSparseRowRunFn = void (*)(const qfSparseRowPack* pack, int32_t o, int32_t count, const uint8_t* window,
                                  const uint32_t* inverse, int32_t n, int32_t* results);
void qfSparseRowRun_C(const qfSparseRowPack* pack, int32_t o, int32_t count, const uint8_t* window,
                      const uint32_t* inverse, int32_t n, int32_t* results);
#if defined(__x86_64__) && defined(__GNUC__)
#define QF_SPARSE_ROW_AVX512 1
// AVX-512 (F and BW): sixteen windows at a time, the bins looked up by a word permute.
void qfSparseRowRun_Avx512(const qfSparseRowPack* pack, int32_t o, int32_t count, const uint8_t* window,
                           const uint32_t* inverse, int32_t n, int32_t* results);
#endif

// The vector twin this machine runs, or null when it has none: evaluating every window of a row
// pays only when many windows go at once, so without a twin the scan keeps its one-window runs.
qfSparseRowRunFn qfSparseRowRunner();
