// Training sample sets. Each window is turned into what the engine's runners read, with the
// engine's own code: the sparse cascades' block-mean level values (integral and level builder of
// the vision core) and the Haar cascades' 21 x 21 integral, each with the window's inverse
// deviation. Values are stored entry-major (one row per point or integral entry over all samples)
// so that a candidate feature is evaluated over the whole set with a few streaming passes.
#pragma once

#include <cstdint>

#include "tools/cascade_trainer/training_data.h"

namespace nce::trainer {

// Block-mean points of a 20 x 20 window: levels 0..3, x and y in 0 .. 20 - 2^L.
constexpr int32_t kSparsePoints = 400 + 361 + 289 + 169;
int32_t SparsePointIndex(uint32_t code);

constexpr int32_t kHaarIntegralSide = kWin + 1;
constexpr int32_t kHaarEntries = kHaarIntegralSide * kHaarIntegralSide;

// Level values and inverse deviation of one window, through the vision core.
void SparseWindowValues(const Window& w, uint8_t values[kSparsePoints], uint32_t* inverse);
// 21 x 21 integral (32-bit) and inverse deviation of one window at scale 1.0, through the vision core.
void HaarWindowValues(const Window& w, int32_t integral[kHaarEntries], uint32_t* inverse);

struct SampleSet {
  int32_t count = 0;
  int32_t positives = 0;  // samples [0, positives) are faces
  MVector<uint32_t> inverse;
  MVector<int8_t> label;  // +1 face, -1 not
  // Sparse: kSparsePoints rows of count bytes. Haar: kHaarEntries rows of count i32.
  MVector<uint8_t> sparse;
  MVector<int32_t> haar;
  const uint8_t* SparseRow(int32_t point) const { return sparse.data() + static_cast<size_t>(point) * count; }
  const int32_t* HaarRow(int32_t entry) const { return haar.data() + static_cast<size_t>(entry) * count; }
};

enum class SampleKind { kSparse, kHaar };
// Windows with a flat inner part (inverse 0) are left out: the scan never classifies them.
SampleSet BuildSamples(SampleKind kind, const MVector<Window>& pos, const MVector<Window>& neg, int32_t workers,
                       bool dropFlat = true);

}  // namespace nce::trainer
