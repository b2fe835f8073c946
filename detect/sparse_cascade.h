// Sparse lookup-table cascades: point-pair features on block-mean pyramid levels. The loaded
// record, the loader (full tables and mirrors onto their base), 16-bit (tracker) and 32-bit
// (still detector) binding, the corner setter, inverse-deviation passes, stage sum and runners.
#pragma once

#include <cstdint>

#include "detect/fpqf_core.h"
#include "detect/haar_cascade.h"

enum : int32_t {
  QF_SPARSE_STAGE_HEADER_WORDS = 6,
  QF_SPARSE_MAX_LEVEL = 3,
};

// Point code: x bits 0..4, y bits 5..9, level bits 10..15.
inline uint32_t qfSparsePoint(uint32_t x, uint32_t y, uint32_t level) {
  return (x & 31u) | ((y & 31u) << 5) | ((level & 63u) << 10);
}
inline int32_t qfSparsePointX(uint32_t code) { return static_cast<int32_t>(code & 31u); }
inline int32_t qfSparsePointY(uint32_t code) { return static_cast<int32_t>((code >> 5) & 31u); }
inline int32_t qfSparsePointLevel(uint32_t code) { return static_cast<int32_t>((code >> 10) & 63u); }

struct qfSparseStage {
  int32_t threshold;
  int32_t weakCount;
  const uint32_t* points;  // the stage's pair words in the model table
  int32_t pairCounts[4];   // features with 1, 2, 3, 4 pairs
  uint32_t* scanOffsets[4];   // per orientation, over scanLevels (u32 or, 32-bit form, u64 entries)
  uint32_t* patchOffsets[4];  // per orientation, over patchLevels (16-bit form only)
  const int32_t* weakParams;  // weakCount pairs {offset, scale}, in the table or the base's
  const int16_t* luts;        // weakCount tables of 48 entries, likewise
};

struct qfSparseCascade {
  int32_t stageCount;  // may be lowered by the holder, never raised above the loaded count
  int32_t scaleCount;
  int32_t windowWidth;
  int32_t windowHeight;
  uint32_t* scaleArea;
  qfSparseStage* stages;
  qfMat patchSum;   // 16-bit integral of the re-detection patch
  qfMat squareSum;  // 32- or 64-bit squared-sum integral
  qfMat scanSum;    // 16-bit integral of the scan level
  qfImage* scanLevels[4];
  qfImage* patchLevels[4];
  uint8_t* squareCorners[4];
  uint8_t* patchCorners[4];
  uint8_t* scanCorners[4];
  int32_t loadedStageCount;  // the table's N; bounds any later stageCount
  // The scan offsets are u64 entries: set by the 32-bit binding, and by the 16-bit binding when a
  // level block outgrows 16-bit offsets (square detection images), whose scan runner then reads
  // them so.
  int32_t scanWide;
};

// The caller's window list entry: packed position (y * 256 + x, or y * 1024 + x in the 32-bit
// form) and the inverse deviation written by the inverse pass.
struct qfSparseInvEntry {
  int32_t position;
  int32_t inverse;
};

// Returns null when memory runs out, the table is truncated or inconsistent (pair counts that do
// not add up, point codes outside the window or above level 3, counts differing from the base),
// or scaleCount is outside 1..64 or so large that the largest scale's area passes 32 bits.
// *noMemory, when given, tells a lack of memory apart.
qfSparseCascade* fpqf_LoadLUTHidSparseCascade(MHandle hMemMgr, const qfSparseCascade* base, const uint32_t* table,
                                              uint32_t tableWords, int32_t scaleCount, bool* noMemory = nullptr);
void ReleaseSparseCascade(qfSparseCascade* cascade, MHandle hMemMgr, uint32_t rangeSize, const void* rangeBase);

// 16-bit binding (tracker). QF_CASCADE_ERR_ARG when a header cannot be read, a level pointer is
// null or a patch offset does not fit 16 bits (scan offsets that do not are bound as u64); a
// refused binding leaves the cascade bound as it was.
int32_t fpqf_InitialSparseCascade(qfSparseCascade* cascade, const void* patchSum, const void* squareSum,
                                  const void* scanSum, qfImage* const scanLevels[4], qfImage* const patchLevels[4]);
// 32-bit binding (still detector), without patch data; refused likewise.
int32_t qfInitialSparseCascade_32shift(qfSparseCascade* cascade, const void* patchSum, const void* squareSum,
                                       const void* scanSum, qfImage* const scanLevels[4]);

qfSparseCascade* qfSetImagesForSparseClassifierCascade(qfSparseCascade* cascade, int32_t unused, double scale);

void fpqf_ComputeSparseInvVar(const qfSparseCascade* cascade, int32_t areaIndex, qfSparseInvEntry* entries, int32_t count);
void fpqf_ComputeSparseInvVar_32shift(const qfSparseCascade* cascade, int32_t areaIndex, qfSparseInvEntry* entries,
                                      int32_t count);
// Inverse deviations of a window list over a Haar cascade bound with a 16-bit integral, after
// qfSetImagesForHaarClassifierCascade: v = 324 * (squared sum) - (window sum)^2 over the inner
// 18 x 18 window. _FT: positions y * 256 + x, squared sums at x + y * (squared-sum columns);
// _FD: both indexed by the position (rows of 1024). The second argument is not read.
extern "C" void ComputeInvVar_FT(const qfHaarCascade* cascade, int32_t unused, qfSparseInvEntry* entries, int32_t count);
extern "C" void ComputeInvVar_FD(const qfHaarCascade* cascade, int32_t unused, qfSparseInvEntry* entries, int32_t count);

// Stage sum over one orientation's 16-bit offset array.
int32_t qfComputeSparseStageSum(const qfSparseStage* stage, const uint32_t* offsets, uint32_t inverse,
                                const uint8_t* window);
// Stage sum over one orientation's 32-bit (u64) offset array.
int32_t qfComputeSparseStageSum_32shift(const qfSparseStage* stage, const uint64_t* offsets, uint32_t inverse,
                                        const uint8_t* window);

// Runners: 1, or -s for a rejection at stage s. Orientation other than 1..3 acts as 4.
int32_t fpqf_runSparseClassifier(const qfSparseCascade* cascade, const qfSparseInvEntry* entry, int32_t orientation,
                                 int32_t* confidence, int32_t startStage);
int32_t runSparseClassifier_32shift(const qfSparseCascade* cascade, const qfSparseInvEntry* entry, int32_t orientation,
                                    int32_t* confidence, int32_t startStage);
// One window of the patch: 1, -s, or 0 with confidence 0 for a flat window.
int32_t fpqf_qfRunLUTSparseClassifierCascade(const qfSparseCascade* cascade, qfPoint pos, int32_t orientation,
                                             int32_t* confidence);
int32_t fpqf_qfRunLUTSparseClassifierCascade_32shift(const qfSparseCascade* cascade, qfPoint pos, int32_t orientation,
                                                     int32_t* confidence);
