// A cascade loaded from table words by the vision core's loader and bound to work images the way
// the still detector binds its own (level block, 16-bit and squared-sum integrals with rows of
// 1024 entries): scans whole scene levels and single windows with the core's runners.
#pragma once

#include <cstdint>

#include "detect/haar_cascade.h"
#include "detect/sparse_cascade.h"
#include "tools/cascade_trainer/samples.h"

namespace nce::trainer {

constexpr int32_t kScanSide = 600;  // zoomed scenes never exceed it
constexpr int32_t kIntegralCols = 1024;

class EngineScanner {
 public:
  // words may be null: every window counts as accepted (no stage trained yet).
  EngineScanner(SampleKind kind, const uint32_t* words, uint32_t count);
  ~EngineScanner();
  EngineScanner(const EngineScanner&) = delete;
  EngineScanner& operator=(const EngineScanner&) = delete;

  bool Ok() const { return ok_; }
  // Level image of at most kScanSide x kScanSide pixels.
  void SetLevel(const GreyImage& level);
  // Runner result at one window of the level: 1, 0 or -s (1 without a cascade).
  int32_t RunAt(int32_t x, int32_t y, int32_t* confidence);
  // Runs every window (step 1) of the level; accept(x, y) for each accepted one. Flat windows are
  // passed over as the scan does. Returns the number of windows looked at.
  template <class Fn>
  int64_t ScanLevel(Fn&& accept);

 private:
  int64_t CollectWindows();

  SampleKind kind_;
  bool ok_ = false;
  qfSparseCascade* sparse_ = nullptr;
  qfHaarCascade* haar_ = nullptr;
  int32_t w_ = 0, h_ = 0;
  MVector<uint8_t> levels_;   // 4 level images of kScanSide x kScanSide
  MVector<uint16_t> sum16_;   // 16-bit integral, (kScanSide + 3) rows of 1024
  MVector<uint32_t> sq_;      // squared sums, (kScanSide + 3) rows of 1024
  MVector<int32_t> sum32_;    // 32-bit integral (Haar)
  qfImage levelImg_[4] = {};
  qfImage sum16Img_ = {}, sqImg_ = {}, sum32Img_ = {};
  MVector<qfSparseInvEntry> entries_;
};

template <class Fn>
int64_t EngineScanner::ScanLevel(Fn&& accept) {
  const int64_t n = CollectWindows();
  for (int64_t i = 0; i < n; ++i) {
    const qfSparseInvEntry& e = entries_[i];
    const int32_t x = e.position & 1023, y = e.position >> 10;
    if (kind_ == SampleKind::kSparse) {
      if (e.inverse == 0) continue;
      int32_t conf = 0;
      if (!sparse_ || runSparseClassifier_32shift(sparse_, &e, 1, &conf, 0) == 1) accept(x, y);
    } else {
      int32_t conf = 0;
      if (!haar_ || qfRunLUTHaarClassifierCascade(haar_, qfPoint{x, y}, 1, haar_->scaleCount - 1, &conf) == 1)
        accept(x, y);
    }
  }
  return n;
}

}  // namespace nce::trainer
