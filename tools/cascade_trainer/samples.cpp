// Sample sets through the vision core's integral, level and deviation code.
#include "tools/cascade_trainer/samples.h"

#include <cstring>

#include "detect/fpqf_core.h"
#include "detect/integral.h"
#include "detect/qf_math.h"

namespace nce::trainer {

namespace {
// Converts 20 x 20 windows into the rows that candidate features are evaluated on.
// SparseWindowValues and HaarWindowValues each handle one window and give its values and its
// inverse deviation. BuildSamples runs one of them over all windows in parallel, filters out flat
// windows, and transposes the result from one row per window to one row per entry. The bases here
// are the running totals of the level sizes: 400, then 400 + 361 = 761, then 761 + 289 = 1050.
constexpr int32_t kLevelBase[4] = {0, 400, 761, 1050};
}

// x sits in bits 0 to 4, y in bits 5 to 9 and the level above them. Point (5, 7) of level 1 has
// span 19 and index 400 + 7 * 19 + 5 = 538. The level must be 0 to 3 and x and y below the span,
// as nothing is checked here.
int32_t SparsePointIndex(uint32_t code) {
  const int32_t x = static_cast<int32_t>(code & 31u), y = static_cast<int32_t>((code >> 5) & 31u);
  const int32_t L = static_cast<int32_t>((code >> 10) & 63u);
  const int32_t span = kWin + 1 - (1 << L);
  return kLevelBase[L] + y * span + x;
}

void SparseWindowValues(const Window& w, uint8_t values[kSparsePoints], uint32_t* inverse) {
  // 16-bit integral with its scratch rows (two extra rows of the same step), as the scan builds it.
  constexpr int32_t kCols = 24, kSumStep = kCols * 2, kRows = kWin + 3;
  uint16_t sum[kRows * kCols];
  uint32_t sq[kRows * kCols * 2];  // rows of kCols u32, plus room for the 64-bit scratch row
  std::memset(sum, 0, sizeof sum);
  std::memset(sq, 0, sizeof sq);
  iqfIntegralImage_8u16u_32s_C1R_Sparse_32shift(w.pix, kWin, sum, kSumStep, sq, kCols * 4, qfSize{kWin, kWin});
  qfImage integral{QF_IMAGE_HEADER_SIZE, kCols, kRows, QF_DEPTH_16S, 1, kSumStep, reinterpret_cast<uint8_t*>(sum)};
  for (int32_t L = 0; L < 4; ++L) {
    uint8_t level[kWinPixels];
    if (L == 0) {
      std::memcpy(level, w.pix, sizeof level);
    } else {
      qfImage dst{QF_IMAGE_HEADER_SIZE, kWin, kWin, QF_DEPTH_8U, 1, kWin, level};
      fpqf_ComputeimgpyramidbasedonIntegral(&dst, &integral, kWin, kWin, static_cast<uint32_t>(L), 0, 0);
    }
    // Only blocks that lie wholly inside the window are kept: on level 3 the span is 13, and the
    // last block covers pixels 12 to 19.
    const int32_t span = kWin + 1 - (1 << L);
    for (int32_t y = 0; y < span; ++y)
      for (int32_t x = 0; x < span; ++x) values[kLevelBase[L] + y * span + x] = level[y * kWin + x];
  }
  // Inner 18 x 18 window from (1, 1): exact sums (the scan reads them in two exact halves).
  auto Q = [&](int32_t r, int32_t c) { return static_cast<int64_t>(sq[r * kCols + c]); };
  // Added up from the pixels because the sum can reach 324 * 255 = 82620, more than a 16-bit
  // integral entry holds.
  int64_t s = 0;
  for (int32_t y = 1; y < kWin - 1; ++y)
    for (int32_t x = 1; x < kWin - 1; ++x) s += w.pix[y * kWin + x];
  // Corners 1 and 19 enclose pixels 1 to 18. For a window of constant 10, q is 32400 and s is
  // 3240, so 324 * q - s * s is 0.
  const int64_t q = Q(19, 19) - Q(1, 19) - Q(19, 1) + Q(1, 1);
  *inverse = qfInverseDeviation(324 * q - s * s);
}

void HaarWindowValues(const Window& w, int32_t integral[kHaarEntries], uint32_t* inverse) {
  uint8_t src[kWinPixels];
  std::memcpy(src, w.pix, sizeof src);
  int32_t sq[kHaarEntries];
  qfImage srcImg{QF_IMAGE_HEADER_SIZE, kWin, kWin, QF_DEPTH_8U, 1, kWin, src};
  qfImage sumImg{QF_IMAGE_HEADER_SIZE, kHaarIntegralSide, kHaarIntegralSide, QF_DEPTH_32S, 1, kHaarIntegralSide * 4,
                 reinterpret_cast<uint8_t*>(integral)};
  qfImage sqImg{QF_IMAGE_HEADER_SIZE, kHaarIntegralSide, kHaarIntegralSide, QF_DEPTH_32S, 1, kHaarIntegralSide * 4,
                reinterpret_cast<uint8_t*>(sq)};
  if (fpqf_qfIntegral_smallrect(&srcImg, &sumImg, &sqImg) != QF_INTEGRAL_OK) {
    // integral is a pointer here, so its size is spelled out. With inverse 0 the window counts as
    // flat, and BuildSamples leaves it out unless dropFlat is false.
    std::memset(integral, 0, sizeof(int32_t) * kHaarEntries);
    *inverse = 0;
    return;
  }
  // Inner window at scale 1.0: corners (1, 1) .. (19, 19), area 324.
  auto at = [](const int32_t* m, int32_t r, int32_t c) { return m[r * kHaarIntegralSide + c]; };
  const int64_t s = at(integral, 1, 1) - at(integral, 1, 19) - at(integral, 19, 1) + at(integral, 19, 19);
  const int64_t q = static_cast<int64_t>(static_cast<uint32_t>(at(sq, 1, 1) - at(sq, 1, 19) - at(sq, 19, 1) + at(sq, 19, 19)));
  *inverse = qfInverseDeviation(324 * q - s * s);
}

SampleSet BuildSamples(SampleKind kind, const MVector<Window>& pos, const MVector<Window>& neg, int32_t workers,
                       bool dropFlat) {
  const int32_t total = static_cast<int32_t>(pos.size() + neg.size());
  MVector<uint32_t> inv(total);
  MVector<uint8_t> sparseTmp;
  MVector<int32_t> haarTmp;
  const int32_t per = kind == SampleKind::kSparse ? kSparsePoints : kHaarEntries;
  if (kind == SampleKind::kSparse) sparseTmp.resize(static_cast<size_t>(total) * per);
  else haarTmp.resize(static_cast<size_t>(total) * per);
  // Each item writes only its own row and its own inv entry, so the workers need no lock.
  ParallelFor(total, workers, [&](int64_t i, int32_t) {
    const Window& w = i < static_cast<int64_t>(pos.size()) ? pos[i] : neg[i - pos.size()];
    if (kind == SampleKind::kSparse) SparseWindowValues(w, sparseTmp.data() + i * per, &inv[i]);
    else HaarWindowValues(w, haarTmp.data() + i * per, &inv[i]);
  });
  // Holds input positions in rising order, which keeps the positives in front. With 3 positives
  // and 4 negatives, and positive 1 flat, it is 0, 2, 3, 4, 5, 6 and positives becomes 2.
  MVector<int32_t> keep;
  int32_t keptPos = 0;
  for (int32_t i = 0; i < total; ++i)
    if (inv[i] != 0 || !dropFlat) {
      keep.push_back(i);
      if (i < static_cast<int32_t>(pos.size())) ++keptPos;
    }
  SampleSet s;
  s.count = static_cast<int32_t>(keep.size());
  s.positives = keptPos;
  s.inverse.resize(s.count);
  s.label.resize(s.count);
  for (int32_t j = 0; j < s.count; ++j) {
    s.inverse[j] = inv[keep[j]];
    s.label[j] = keep[j] < static_cast<int32_t>(pos.size()) ? 1 : -1;
  }
  // Transpose to entry-major rows.
  if (kind == SampleKind::kSparse) s.sparse.resize(static_cast<size_t>(per) * s.count);
  else s.haar.resize(static_cast<size_t>(per) * s.count);
  ParallelFor(per, workers, [&](int64_t e, int32_t) {
    for (int32_t j = 0; j < s.count; ++j) {
      // Widened before multiplying: 2 million sparse windows of 1219 values exceed the 32-bit
      // range.
      const size_t src = static_cast<size_t>(keep[j]) * per + e;
      if (kind == SampleKind::kSparse) s.sparse[e * s.count + j] = sparseTmp[src];
      else s.haar[e * s.count + j] = haarTmp[src];
    }
  });
  return s;
}

}  // namespace nce::trainer
