// Lookup-table Haar cascades: the loaded record, the loader (full tables, and mirror tables loaded
// onto their base), scaling of the features to every prepared scale and orientation, the window
// corner setter, the four per-orientation stage sums and the cascade runner.
#pragma once

#include <cstdint>

#include "detect/fpqf_core.h"

enum : int32_t {
  QF_HAAR_KINDS = 11,
  QF_HAAR_STAGE_HEADER_WORDS = 13,
  QF_CASCADE_OK = 0,
  QF_CASCADE_ERR_ARG = 2,  // binding refused (unreadable image header, offsets out of range)
};

// Rectangle word: bytes x, y, w, h (byte 0 = x).
inline uint32_t qfRectWord(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  return (x & 255u) | ((y & 255u) << 8) | ((w & 255u) << 16) | ((h & 255u) << 24);
}
inline int32_t qfRectX(uint32_t r) { return static_cast<int32_t>(r & 255u); }
inline int32_t qfRectY(uint32_t r) { return static_cast<int32_t>((r >> 8) & 255u); }
inline int32_t qfRectW(uint32_t r) { return static_cast<int32_t>((r >> 16) & 255u); }
inline int32_t qfRectH(uint32_t r) { return static_cast<int32_t>(r >> 24); }

// Feature rectangles A, B and C (C used by kind 4 only).
struct qfHaarFeature {
  uint32_t rect[3];
};

struct qfHaarWeakParam {
  int32_t offset;  // 8192 - t (t as stored)
  int32_t scale;
};

struct qfHaarStage {
  int32_t threshold;
  int32_t weakCount;
  int32_t kindCounts[QF_HAAR_KINDS];
  qfHaarFeature* features;
  uint32_t** offsets[4];  // per orientation 1..4: scaleCount pointers to this stage's offset words
  uint32_t* packed[4];    // per orientation: weakCount packed rectangle words at scale 1.0
  qfHaarWeakParam* weakParams;
  const int16_t* luts04;    // kind-0 then kind-4 lookup tables, in the loaded table
  const int16_t* lutsRest;  // kinds 1, 2, 3, 5..10, in the loaded table or the base's
};

struct qfHaarCascade {
  int32_t stageCount;
  int32_t scaleCount;
  int32_t windowWidth;
  int32_t windowHeight;
  uint32_t* scaleArea;  // entry k: scale 1.2^(scaleCount - 1 - k)
  qfHaarStage* stages;
  qfMat sum;        // 32-bit integral
  qfMat squareSum;  // 32- or 64-bit squared-sum integral
  qfMat narrowSum;  // 16-bit integral
  uint8_t* squareCorners[4];  // top-left, top-right, bottom-left, bottom-right
  uint8_t* sumCorners[4];
  uint8_t* narrowCorners[4];
};

// Offset words per weak classifier and orientation at one scale.
int32_t qfHaarOffsetWords(int32_t kind);

// Loads a table of tableWords words. With a base, the table is the base's mirror and takes the
// base's lookup tables for kinds 1-3 and 5-10. Returns null when memory runs out or when the table
// is truncated or inconsistent (counts that do not add up, rectangles outside the window, features
// that break their kind's shape or leave the scaled window at one of the scaleCount scales, stage
// counts that differ from the base's); nothing is left allocated then. *noMemory, when given, tells
// the two apart.
qfHaarCascade* fpqf_LoadLUTHidCascade(MHandle hMemMgr, const qfHaarCascade* base, const uint32_t* table,
                                      uint32_t tableWords, int32_t scaleCount, bool* noMemory = nullptr);
// Frees what the loader allocated; offset, packed and weak blocks lying inside
// [rangeBase, rangeBase + rangeSize] are left alone. Null is accepted.
void ReleaseHaarCascade(qfHaarCascade* cascade, MHandle hMemMgr, uint32_t rangeSize, const void* rangeBase);

// Binds the images (qfImage* or qfMat*) and fills offsets and packed for every stage, scale and
// orientation. QF_CASCADE_OK, or QF_CASCADE_ERR_ARG for an unreadable header.
int32_t fpqf_qfInitialCascade(qfHaarCascade* cascade, const void* sum, const void* squareSum, const void* narrowSum);
// Inner-window corners for window scale f (f <= 0 changes nothing).
qfHaarCascade* qfSetImagesForHaarClassifierCascade(qfHaarCascade* cascade, double f);

// Stage sums for orientations 1, 2, 3 and 4; window points into the 32-bit sum image.
int32_t qfComputeStageSum(const qfHaarStage* stage, const uint32_t* offsets, uint32_t inverse, const int32_t* window);
int32_t qfComputeStageSum2(const qfHaarStage* stage, const uint32_t* offsets, uint32_t inverse, const int32_t* window);
int32_t qfComputeStageSum3(const qfHaarStage* stage, const uint32_t* offsets, uint32_t inverse, const int32_t* window);
int32_t qfComputeStageSum4(const qfHaarStage* stage, const uint32_t* offsets, uint32_t inverse, const int32_t* window);

// 1 (accepted), 0 (flat window, confidence 0), or -s (rejected at stage s; confidence unchanged).
// Orientation other than 1..3 acts as 4.
int32_t qfRunLUTHaarClassifierCascade(const qfHaarCascade* cascade, qfPoint pos, int32_t orientation, int32_t scaleIndex,
                                      int32_t* confidence);
