// Open-eye detector: a boosted cascade of Haar-like features whose weak classifiers are 48-bin
// lookup tables, expanded for a fixed list of scales into one block, with its scan and grouping.
#pragma once

#include <cstdint>

#include "landmarks/tavrel_core.h"
#include "landmarks/tavrel_storage.h"

namespace tvl {

enum : int32_t {
  ECL_KINDS = 11,
  ECL_BINS = 48,
  ECL_STAGE_HEADER_BYTES = 52,
  ECL_WEAK_BYTES = 208,   // kind 4 carries a third rectangle: 212
  ECL_BLOB_HEADER_BYTES = 16,
  ECL_MAX_STAGES = 64,
  ECL_MAX_WEAKS = 4096,
  ECL_MAX_SCALES = 16,
};

inline constexpr double kEclBaseScale = 1.520875;
inline constexpr double kEclScaleStep = 1.15;
inline constexpr double kEclScaleDown = 0.8695652173913044;
inline constexpr double kEclScaleBound = 1.520775;

// A rectangle word: bytes x, y, w, h.
struct EclRect {
  int32_t x, y, w, h;
};
inline EclRect EclUnpack(uint32_t word) {
  return {static_cast<int32_t>(word & 0xFF), static_cast<int32_t>((word >> 8) & 0xFF),
          static_cast<int32_t>((word >> 16) & 0xFF), static_cast<int32_t>(word >> 24)};
}
inline uint32_t EclPack(EclRect r) {
  return static_cast<uint32_t>(r.x) | static_cast<uint32_t>(r.y) << 8 | static_cast<uint32_t>(r.w) << 16 |
         static_cast<uint32_t>(r.h) << 24;
}

// Scaled feature of one weak at one scale: element offsets into the sum image.
struct EclScaledFeature {
  int64_t p, a, b, q, c, d;
};

struct EclStage {
  int32_t thresholdMinus1;
  int32_t weakCount;
  int32_t kindCount[ECL_KINDS];
  uint64_t* rects;             // 3 words per weak, rectangle word in the low half
  EclScaledFeature** perScale;  // S tables of weakCount records
  int32_t* binPairs;           // 8192 - t, bin scale
  int32_t* luts;               // 48 per weak
  uint8_t* kinds;              // kind of each weak, in blob order
};

struct eclLUTHidCascade {
  int32_t stageCount;
  int32_t scaleCount;
  int32_t width;
  int32_t height;
  int64_t* areas;  // largest scale first
  EclStage* stages;
  qfMat sum;
  qfMat sqsum;
  int32_t fq[ECL_MAX_SCALES];  // Q10 factors, largest first
  double f[ECL_MAX_SCALES];
  int32_t loadedStageCount;  // as parsed from the model
};

// Result and hit element: x, y, width, height, w5, w6 (score).
struct EclHit {
  int32_t x, y, width, height, w5, w6;
};

uint32_t TAVREL_ecl_qfSqrt_32(uint32_t x);
uint32_t TAVREL_ecl_qfSqrt_64(uint64_t x);
int32_t TAVREL_ecl_SimilarRects(const void* a, const void* b, void* user);
void TAVREL_ecl_qfIntegral(const qfImage* src, qfImage* sum, qfImage* sqsum);

// The block is sized from the model's own counts; an inconsistent blob gives null.
eclLUTHidCascade* TAVREL_ecl_LoadLUTHidCascade(MHandle hMemMgr, const uint8_t* blob, uint32_t blobBytes,
                                               int32_t scales, int32_t sizeClass);
void TAVREL_ecl_ReleaseLUTHidCascade(eclLUTHidCascade** c, MHandle hMemMgr);
// Null when one of its own allocations fails.
qfSeq* TAVREL_ecl_HaarDetectObjects(const qfImage* image, eclLUTHidCascade* cascade, qfMemStorage* storage,
                                    MHandle hMemMgr, int32_t minNeighbours);

// Final grouping filter over the kept classes (count in w5): dropped[i] is set when another class
// holds class i within a margin of a fifth of its own size and outweighs it.
void EclDropContainedClasses(const EclHit* classes, int32_t count, bool* dropped);

// Shared with the trainer so that its features and bins are the detector's own arithmetic.
// Scaled geometry of one weak for the Q10 factor fq and an integral row length L.
bool EclScaleFeature(int32_t kind, EclRect A, EclRect B, int32_t fq, int64_t L, EclScaledFeature* out);
// Feature value at window offset `at` of the sum image I.
int32_t EclFeatureValue(int32_t kind, const EclScaledFeature& f, const int32_t* I, int64_t at);
inline int32_t EclBin(int32_t tPrime, int32_t binScale, int32_t v, int32_t norm) {
  const uint32_t prod = static_cast<uint32_t>(v) * static_cast<uint32_t>(norm);
  const int32_t x = static_cast<int32_t>(static_cast<uint32_t>(tPrime) + prod) >> 14;
  const int32_t y = static_cast<int32_t>(static_cast<uint32_t>(x) * static_cast<uint32_t>(binScale) + (1u << 20)) >> 21;
  return y < 0 ? 0 : (y > ECL_BINS - 1 ? ECL_BINS - 1 : y);
}
// Scale factors (largest first) as the detector forms them.
int32_t EclScaleFactors(int32_t scales, double* f, int32_t* fq);
// 2^28 / isqrt(var), or 0 for a flat window.
inline int32_t EclNorm(int64_t var) {
  if (var <= 0) return 0;
  const uint32_t r = TAVREL_ecl_qfSqrt_64(static_cast<uint64_t>(var));
  return r ? static_cast<int32_t>((1u << 28) / r) : 0;
}

}  // namespace tvl
