// Row runner of a bound 32-bit sparse cascade: the stages of a list of windows at once. Windows
// side by side on a row read their points from neighbouring bytes, so up to sixteen of them
// within 128 columns are evaluated with one or two loads per point; the results are those of
// runSparseClassifier_32shift, window by window.
#pragma once

#include <cstdint>

#include "detect/qf_math.h"
#include "detect/sparse_cascade.h"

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

struct qfSparseRowStage {
  int32_t threshold;
  int32_t pairCounts[4];  // features with 1, 2, 3, 4 pairs, in this order
  int32_t firstWeak;      // index of the stage's first weak
  int32_t firstPoint;     // index of its first point in each orientation's points
};

// The leading stages of one cascade that fit the 32-bit form.
struct qfSparseRowPack {
  int32_t stageCount;
  const qfSparseRowStage* stages;
  const qfSparseRowWeak* weaks;
  const int32_t* points[4];  // per orientation: each weak's 2K byte offsets, the K added first
  const uint8_t* level;      // the bound level-0 image and its row pitch
  int32_t rowBytes;
};

// Pack of the cascade's stages as bound by qfInitialSparseCascade_32shift; a later binding needs
// a new pack. The pack ends before the first stage with a scale so large (2^25 or more) that its
// bins could pass 63, or with a threshold so far out that its margin or the sum of margins >> 10
// could leave 32 bits; null when that is stage 0, when memory runs out or when an offset exceeds
// 2^31 or the scan offsets are of the 16-bit form (the one-window runner then serves).
qfSparseRowPack* qfCreateSparseRowPack(MHandle hMemMgr, const qfSparseCascade* cascade);
void qfReleaseSparseRowPack(qfSparseRowPack* pack, MHandle hMemMgr);

// For window i of the list (i < n), whose top-left level-0 pixel is pack->level +
// (position >> 10) * pack->rowBytes + (position & 1023), with its inverse deviation, in
// orientation index o (0..3): results[i] = runSparseClassifier_32shift's result for stages
// [start, count), and, when margins is not null, margins[i] = the sum of the passed stages'
// margins >> 10 (the runner's confidence times count - start); when passes is not null, bit i
// of passes[i / 64] tells whether results[i] is 1 (every word the list touches is written), and
// results may be null. Kernels trust their arguments: start <= count <= pack->stageCount,
// positions increase along the list, and the windows lie inside the bound levels.
using qfSparseRowRunFn = void (*)(const qfSparseRowPack* pack, int32_t o, int32_t start, int32_t count,
                                  const qfSparseInvEntry* windows, int32_t n, int32_t* results, int32_t* margins,
                                  uint64_t* passes);
void qfSparseRowRun_C(const qfSparseRowPack* pack, int32_t o, int32_t start, int32_t count,
                      const qfSparseInvEntry* windows, int32_t n, int32_t* results, int32_t* margins,
                      uint64_t* passes);
#if defined(__x86_64__) && defined(__GNUC__)
#define QF_SPARSE_ROW_AVX512 1
// AVX-512 (F, BW and VBMI): stage by stage, the windows still running packed sixteen to a vector
// (neighbours within 128 columns of a row), their bytes picked by byte permutes and the bins
// looked up by a word permute.
void qfSparseRowRun_Avx512(const qfSparseRowPack* pack, int32_t o, int32_t start, int32_t count,
                           const qfSparseInvEntry* windows, int32_t n, int32_t* results, int32_t* margins,
                           uint64_t* passes);
#elif defined(__aarch64__)
#define QF_SPARSE_ROW_NEON 1
// Advanced SIMD (every 64-bit Arm core): stage by stage, the windows still running sixteen to a
// group (neighbours within 64 columns of a row), their bytes picked by table lookups of the
// span's registers and the bins looked up in the entries' low and high bytes.
void qfSparseRowRun_Neon(const qfSparseRowPack* pack, int32_t o, int32_t start, int32_t count,
                         const qfSparseInvEntry* windows, int32_t n, int32_t* results, int32_t* margins,
                         uint64_t* passes);
#endif

// The vector twin this machine runs, or null when it has none: evaluating the windows of a list
// stage by stage pays only when many go at once, so without a twin the scan keeps its one-window
// runs.
qfSparseRowRunFn qfSparseRowRunner();
