// Nose, mouth and face detector: byte-packed cascades of Haar-like stumps with real leaves
// (64-bit, 40 fraction bits), variance-normalised windows, two-pass scan and grouping.
#pragma once

#include <cstdint>

#include "landmarks/tavrel_core.h"
#include "landmarks/tavrel_storage.h"
#include "norvale/qmfb.h"

namespace tvl {

enum : int32_t { QMFB_HID_TAG = 216, QMFB_HID_MAX_STUMPS = 4096 };
inline constexpr int64_t kHidStageSlack = 109951162;  // integer part of 1e-4 x 2^40

struct HidRect {
  int32_t x, y, w, h, code;
};

struct HidStump {
  int64_t left, right;
  int32_t leftChild, rightChild;
  int32_t threshold;  // 31 fraction bits
  int32_t flag;
  int32_t k;
  HidRect r[3];
  // At the bound scale: four corner offsets per rectangle into the sum image, and its weight.
  int64_t corner[3][4];
  int32_t weight[3];
  int32_t twoRects;
};

struct HidStage {
  int64_t threshold;
  int32_t count;
  int32_t twoRects;  // every stump has exactly two rectangles
  HidStump* stumps;
};

struct qmfbHidCascade {
  int32_t tag;
  int32_t stageCount;
  int32_t width, height;
  int32_t curWidth, curHeight;
  double scale;
  int64_t area;
  HidStage* stages;
  qfMat sum, sum2, sqsum;
  int64_t varCorner[4];  // offsets of the variance window, valid in both integrals
  int32_t loadedStageCount;
};

struct qmfbHaarDetection {
  int64_t score;
  int32_t x, y, width, height;
  int32_t neighbours;
};

// Null when the blob is inconsistent or the block cannot be allocated (then *noMemory, when
// given, is set). blobBytes bounds the reads (UINT32_MAX when the caller cannot tell).
qmfbHidCascade* qmfb_LoadHidCascade(MHandle hMemMgr, const uint8_t* blob, uint32_t blobBytes,
                                    bool* noMemory = nullptr);
void qmfb_qfReleaseHidHaarClassifierCascade(qmfbHidCascade** c, MHandle hMemMgr);
int32_t qmfb_SetImagesForHaarCascade(qmfbHidCascade* c, const qfImage* sum, const qfImage* sqsum,
                                     int32_t firstStage, double scale);
int32_t qmfb_RunHaarClassifierCascade(const qmfbHidCascade* c, int32_t x, int32_t y, int32_t firstStage);
uint32_t qmfb_qfSqrt64(uint64_t v);
int32_t qmfb_SimilarRects(const void* a, const void* b, void* user);
// *noMemory, when given, tells whether the scan or its grouping lacked working memory (the result
// is then null or holds no detections), as against a scan that found nothing.
qfSeq* qmfb_qfHaarDetectObjects(MHandle hMemMgr, const qfImage* image, const qfImage* mask, qmfbHidCascade* cascade,
                                qfMemStorage* storage, int32_t mode, int64_t* found, QMFB_FNPROGRESS progress,
                                void* user, int32_t progressValue, double factor, bool* noMemory = nullptr);

// Window normalisation and one stump, shared with the trainer.
// norm = sigma x 2^20 of the variance window at offset `at`, 0 for a flat window.
int32_t qmfb_WindowNorm(const qmfbHidCascade* c, int64_t at);
// Corner offsets and weights of one stump at scale s for integral row length L and variance area.
void qmfb_PrepareStump(HidStump* h, double s, int64_t L, int64_t area);
int32_t qmfb_StumpFeature(const HidStump& s, const int32_t* I, int64_t at);

}  // namespace tvl
