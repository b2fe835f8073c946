// Scene scanning through the vision core's loader, binding, integrals, inverse pass and runners.
#include "tools/cascade_trainer/engine_scan.h"

#include <cstring>

#include "detect/integral.h"

namespace nce::trainer {

namespace {
constexpr int32_t kRows = kScanSide + 3;  // integral rows plus the scratch rows below them
constexpr int32_t kScales = 5;            // as the still detector loads its cascades
}  // namespace

// The image headers built here hold raw pointers into the member vectors, so those vectors must
// keep their storage for the scanner's lifetime. Every early return leaves ok_ false, so a caller
// has to look at Ok() before scanning.
EngineScanner::EngineScanner(SampleKind kind, const uint32_t* words, uint32_t count) : kind_(kind) {
  levels_.assign(static_cast<size_t>(4) * kScanSide * kScanSide, 0);
  for (int32_t L = 0; L < 4; ++L)
    levelImg_[L] = qfImage{QF_IMAGE_HEADER_SIZE, kScanSide, kScanSide, QF_DEPTH_8U, 1, kScanSide,
                           levels_.data() + static_cast<size_t>(L) * kScanSide * kScanSide};
  sum16_.assign(static_cast<size_t>(kRows) * kIntegralCols, 0);
  sq_.assign(static_cast<size_t>(kRows) * kIntegralCols * (kind == SampleKind::kSparse ? 1 : 1), 0);
  // The header announces 601 rows, one more than the 600 pixel rows of a full level, while the
  // buffer behind it has kRows.
  sum16Img_ = qfImage{QF_IMAGE_HEADER_SIZE, kIntegralCols, kScanSide + 1, QF_DEPTH_16S, 1, kIntegralCols * 2,
                      reinterpret_cast<uint8_t*>(sum16_.data())};
  sqImg_ = qfImage{QF_IMAGE_HEADER_SIZE, kIntegralCols, kScanSide + 1, QF_DEPTH_32S, 1, kIntegralCols * 4,
                   reinterpret_cast<uint8_t*>(sq_.data())};
  if (kind == SampleKind::kHaar) {
    sum32_.assign(static_cast<size_t>(kRows) * kIntegralCols, 0);
    sum32Img_ = qfImage{QF_IMAGE_HEADER_SIZE, kIntegralCols, kScanSide + 1, QF_DEPTH_32S, 1, kIntegralCols * 4,
                        reinterpret_cast<uint8_t*>(sum32_.data())};
  }
  if (!words) {
    // Both cascade pointers stay null here; RunAt and ScanLevel take that as "accept".
    ok_ = true;
    return;
  }
  if (kind == SampleKind::kSparse) {
    sparse_ = fpqf_LoadLUTHidSparseCascade(nullptr, nullptr, words, count, kScales);
    if (!sparse_) return;
    qfImage* lv[4] = {&levelImg_[0], &levelImg_[1], &levelImg_[2], &levelImg_[3]};
    // On this return sparse_ is still set, so the destructor releases the cascade that was loaded
    // but not bound.
    if (qfInitialSparseCascade_32shift(sparse_, &sum16Img_, &sqImg_, &sum16Img_, lv) != QF_CASCADE_OK) return;
    qfSetImagesForSparseClassifierCascade(sparse_, 0, 1.0);
  } else {
    haar_ = fpqf_LoadLUTHidCascade(nullptr, nullptr, words, count, kScales);
    if (!haar_) return;
    if (fpqf_qfInitialCascade(haar_, &sum32Img_, &sqImg_, &sum16Img_) != QF_CASCADE_OK) return;
    qfSetImagesForHaarClassifierCascade(haar_, 1.0);
  }
  ok_ = true;
}

EngineScanner::~EngineScanner() {
  if (sparse_) ReleaseSparseCascade(sparse_, nullptr, 0, nullptr);
  if (haar_) ReleaseHaarCascade(haar_, nullptr, 0, nullptr);
}

// Has to run before any window is looked at, since w_ and h_ start at 0. A level larger than
// kScanSide is cropped to its top-left part, and its packed rows are spread to a stride of
// kScanSide.
void EngineScanner::SetLevel(const GreyImage& level) {
  w_ = std::min(level.width, kScanSide);
  h_ = std::min(level.height, kScanSide);
  for (int32_t y = 0; y < h_; ++y)
    std::memcpy(levelImg_[0].data + static_cast<size_t>(y) * kScanSide, level.pix.data() + static_cast<size_t>(y) * level.width,
                static_cast<size_t>(w_));
  if (kind_ == SampleKind::kSparse) {
    iqfIntegralImage_8u16u_32s_C1R_Sparse_32shift(levelImg_[0].data, kScanSide, sum16_.data(), kIntegralCols * 2,
                                                  sq_.data(), kIntegralCols * 4, qfSize{w_, h_});
    // Levels 1 to 3 are computed from the 16-bit integral, so they must follow the call that fills
    // it.
    for (uint32_t L = 1; L < 4; ++L)
      fpqf_ComputeimgpyramidbasedonIntegral(&levelImg_[L], &sum16Img_, static_cast<uint32_t>(w_), h_, L, 0, 0);
  } else {
    // This header carries the real level size over the fixed stride, which keeps pixels left from
    // an earlier, larger level out of the integral.
    qfImage src{QF_IMAGE_HEADER_SIZE, w_, h_, QF_DEPTH_8U, 1, kScanSide, levelImg_[0].data};
    fpqf_qfIntegral(&src, &sum32Img_, &sqImg_);
  }
}

// A position packs the row times 1024 plus the column, which ScanLevel unpacks: x = 5, y = 2 gives
// 2053, and 2053 & 1023 is 5, 2053 >> 10 is 2. A level smaller than kWin on either side yields no
// entries.
int64_t EngineScanner::CollectWindows() {
  entries_.clear();
  for (int32_t y = 0; y + kWin <= h_; ++y)
    for (int32_t x = 0; x + kWin <= w_; ++x) entries_.push_back(qfSparseInvEntry{y * kIntegralCols + x, 0});
  if (kind_ == SampleKind::kSparse && sparse_ && !entries_.empty())
    fpqf_ComputeSparseInvVar_32shift(sparse_, sparse_->scaleCount - 1, entries_.data(), static_cast<int32_t>(entries_.size()));
  else
    for (qfSparseInvEntry& e : entries_) e.inverse = 1;  // no cascade: flat windows are dropped later
  return static_cast<int64_t>(entries_.size());
}

// The whole window must lie inside the level, as x and y are not checked. Unlike ScanLevel, a
// sparse window with inverse 0 still goes to the runner.
int32_t EngineScanner::RunAt(int32_t x, int32_t y, int32_t* confidence) {
  *confidence = 0;
  if (kind_ == SampleKind::kSparse) {
    if (!sparse_) return 1;
    qfSparseInvEntry e{y * kIntegralCols + x, 0};
    fpqf_ComputeSparseInvVar_32shift(sparse_, sparse_->scaleCount - 1, &e, 1);
    return runSparseClassifier_32shift(sparse_, &e, 1, confidence, 0);
  }
  if (!haar_) return 1;
  return qfRunLUTHaarClassifierCascade(haar_, qfPoint{x, y}, 1, haar_->scaleCount - 1, confidence);
}

}  // namespace nce::trainer
