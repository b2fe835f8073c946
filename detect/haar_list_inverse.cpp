// Inverse deviations of a window list over a Haar cascade's bound images: the window sum from the
// 16-bit integral read in two halves (each exact modulo 65536), the squared sum from the squared-sum
// integral, over the fixed 18 x 18 inner window.
#include <cstring>

#include "detect/haar_cascade.h"
#include "detect/integral.h"
#include "detect/qf_math.h"
#include "detect/sparse_cascade.h"
#include "norvale/nce_api.h"

namespace {

constexpr int64_t kInnerArea = 18 * 18;

int64_t NarrowWindowSum(const qfHaarCascade* c, int64_t index) {
  return CornerSplitSum16(c->narrowCorners, index, static_cast<int64_t>(c->windowHeight >> 1) * (c->narrowSum.step / 2));
}

// packedSquare: the squared sums are indexed by the packed position itself (rows of 1024);
// otherwise by x + y * (squared-sum columns) with the position packed as y * 256 + x.
void InverseList(const qfHaarCascade* c, qfSparseInvEntry* entries, int32_t count, bool packedSquare) {
  if (!c || !entries || count < 1) return;
  if (!c->narrowCorners[0] || !c->squareCorners[0]) {
    for (int32_t i = 0; i < count; ++i) entries[i].inverse = 0;
    return;
  }
  const int32_t t = fpqf_qfMatElemType(c->squareSum);
  const bool wide = t == QF_64S || t == QF_64F;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t pos = entries[i].position;
    const int64_t sq = packedSquare ? pos : (pos & 255) + static_cast<int64_t>(pos >> 8) * c->squareSum.cols;
    const int64_t s = NarrowWindowSum(c, pos);
    const uint64_t squares = wide ? CornerSquareSum<true>(c->squareCorners, sq) : CornerSquareSum<false>(c->squareCorners, sq);
    const int64_t v = kInnerArea * static_cast<int64_t>(squares) - s * s;
    entries[i].inverse = static_cast<int32_t>(qfInverseDeviation(v));
  }
}

}  // namespace

extern "C" {

NCE_API void ComputeInvVar_FT(const qfHaarCascade* cascade, int32_t, qfSparseInvEntry* entries, int32_t count) {
  InverseList(cascade, entries, count, false);
}

NCE_API void ComputeInvVar_FD(const qfHaarCascade* cascade, int32_t, qfSparseInvEntry* entries, int32_t count) {
  InverseList(cascade, entries, count, true);
}

}  // extern "C"
