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

uint16_t Narrow(const uint8_t* corner, int64_t index) {
  uint16_t v;
  std::memcpy(&v, corner + 2 * index, sizeof v);
  return v;
}

int64_t NarrowWindowSum(const qfHaarCascade* c, int64_t index) {
  const int64_t down = static_cast<int64_t>(c->windowHeight >> 1) * (c->narrowSum.step / 2);
  uint8_t* const* k = c->narrowCorners;
  const int32_t tl = Narrow(k[0], index), tr = Narrow(k[1], index), bl = Narrow(k[2], index), br = Narrow(k[3], index);
  const int32_t tl2 = Narrow(k[0], index + down), tr2 = Narrow(k[1], index + down);
  return static_cast<uint16_t>(tl - tr - tl2 + tr2) + static_cast<int64_t>(static_cast<uint16_t>(tl2 - tr2 - bl + br));
}

uint64_t SquareSum(const qfHaarCascade* c, int64_t index) {
  const int32_t t = fpqf_qfMatElemType(c->squareSum);
  return t == QF_64S || t == QF_64F ? CornerSquareSum<true>(c->squareCorners, index)
                                    : CornerSquareSum<false>(c->squareCorners, index);
}

// packedSquare: the squared sums are indexed by the packed position itself (rows of 1024);
// otherwise by x + y * (squared-sum columns) with the position packed as y * 256 + x.
void InverseList(const qfHaarCascade* c, qfSparseInvEntry* entries, int32_t count, bool packedSquare) {
  if (!c || !entries || count < 1) return;
  if (!c->narrowCorners[0] || !c->squareCorners[0]) {
    for (int32_t i = 0; i < count; ++i) entries[i].inverse = 0;
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    const int32_t pos = entries[i].position;
    const int64_t sq = packedSquare ? pos : (pos & 255) + static_cast<int64_t>(pos >> 8) * c->squareSum.cols;
    const int64_t s = NarrowWindowSum(c, pos);
    const int64_t v = kInnerArea * static_cast<int64_t>(SquareSum(c, sq)) - s * s;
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
