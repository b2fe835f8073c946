// The trainer's packers against the detectors' own loaders: what the trainer learnt is what the
// detectors read back (weak order, the third rectangle of kind 4, thresholds, bin pairs, leaves).
#include <gtest/gtest.h>

#include <vector>

#include "landmarks/eye_cascade.h"
#include "landmarks/hid_cascade.h"
#include "tools/landmark_trainer/model_writer.h"

namespace {

using namespace tvl;

// Every value is offset by base, so two records built with different bases differ in each table
// entry, in t and in scale, and a swapped or shifted record shows up in the comparisons. With base
// 4, lut[47] is 4 + 47000 = 47004 and t is -24564026.
lmt::EyeWeak Weak(int kind, EclRect A, EclRect B, EclRect C, int32_t base) {
  lmt::EyeWeak w;
  w.kind = kind;
  w.rect[0] = EclPack(A), w.rect[1] = EclPack(B), w.rect[2] = EclPack(C);
  for (int i = 0; i < 48; ++i) w.lut[i] = base + 1000 * i;
  w.t = -24564030 + base;
  w.scale = 39913 + base;
  return w;
}

// Weaks are written grouped by kind (the loader walks them in kind order), and a kind-4 record
// carries its third rectangle without shifting the records after it.
TEST(LandmarkTrainerWriter, EyeCascadeReadsBackAsTrained) {
  // B is A turned on its side and starts at A's bottom-right corner: x = 2 + 6 = 8, y = 3 + 2 = 5.
  const lmt::EyeWeak w6 = Weak(6, {2, 3, 6, 2}, {8, 5, 2, 6}, {}, 7);
  const lmt::EyeWeak w4 = Weak(4, {4, 4, 8, 6}, {4, 4, 4, 3}, {8, 7, 4, 3}, 4);
  const lmt::EyeWeak w0 = Weak(0, {1, 2, 10, 4}, {1, 2, 5, 4}, {}, 0);
  std::vector<lmt::EyeStage> stages(8);
  // The kinds go in as 6, 4, 0, the reverse of the order expected back, so a packer that kept the
  // given order would fail.
  stages[0] = {-66924253, {w6, w4, w0}};
  for (int s = 1; s < 8; ++s) stages[s] = {-5 * s, {w0}};
  const std::vector<uint8_t> blob = lmt::PackEyeCascade(stages, 20, 20);
  eclLUTHidCascade* c = TAVREL_ecl_LoadLUTHidCascade(nullptr, blob.data(), static_cast<uint32_t>(blob.size()), 3, 1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->loadedStageCount, 8);
  EXPECT_EQ(c->width, 20);
  const EclStage& st = c->stages[0];
  // The loaded stage holds the trained threshold less one: -66924253 becomes -66924254.
  EXPECT_EQ(st.thresholdMinus1, -66924254);
  ASSERT_EQ(st.weakCount, 3);
  EXPECT_EQ(st.kindCount[0], 1);
  EXPECT_EQ(st.kindCount[4], 1);
  EXPECT_EQ(st.kindCount[6], 1);
  const lmt::EyeWeak* order[3] = {&w0, &w4, &w6};
  for (int i = 0; i < 3; ++i) {
    const lmt::EyeWeak& w = *order[i];
    SCOPED_TRACE(w.kind);
    EXPECT_EQ(st.kinds[i], w.kind);
    // Each weak takes three rectangle slots whatever its kind, so weak i starts at 3 * i; the
    // third slot is compared only for kind 4.
    EXPECT_EQ(static_cast<uint32_t>(st.rects[3 * i]), w.rect[0]);
    EXPECT_EQ(static_cast<uint32_t>(st.rects[3 * i + 1]), w.rect[1]);
    if (w.kind == 4) {
      EXPECT_EQ(static_cast<uint32_t>(st.rects[3 * i + 2]), w.rect[2]);
    }
    // The loaded pair holds 8192 - t, not t itself: for w0 that is 8192 + 24564030 = 24572222.
    EXPECT_EQ(st.binPairs[2 * i], 8192 - w.t);
    EXPECT_EQ(st.binPairs[2 * i + 1], w.scale);
    EXPECT_EQ(st.luts[48 * i], w.lut[0]);
    EXPECT_EQ(st.luts[48 * i + 47], w.lut[47]);
  }
  // Stage 7 was given -5 * 7 = -35, and one less is -36.
  EXPECT_EQ(c->stages[7].thresholdMinus1, -36);
  TAVREL_ecl_ReleaseLUTHidCascade(&c, nullptr);
  // A blob cut short is refused rather than loaded part-way.
  EXPECT_EQ(TAVREL_ecl_LoadLUTHidCascade(nullptr, blob.data(), static_cast<uint32_t>(blob.size()) - 4, 3, 1), nullptr);
}

TEST(LandmarkTrainerWriter, StumpCascadeReadsBackAsTrained) {
  // The shifted 64-bit values here and below have all their low 32 bits zero, so narrowing one to
  // 32 bits would read back as 0 and fail.
  lmt::Stump two{-(int64_t{3} << 38), int64_t{5} << 37, -123456789, {{255, 0, 0, 18, 12}, {2, 0, 0, 9, 12}}};
  lmt::Stump three{int64_t{1} << 39, -(int64_t{1} << 36), 987654321, {{255, 1, 1, 15, 9}, {3, 6, 1, 5, 9}}};
  // This stump now has three rectangles against two in the other; stages 0 and 2 hold the pair in
  // opposite orders, so each length is read both first and last.
  three.rects.push_back({2, 1, 4, 15, 3});
  const std::vector<lmt::StumpStage> stages = {{-(int64_t{7} << 36), {two, three}}, {int64_t{1} << 35, {two}},
                                               {0, {three, two}}};
  const std::vector<uint8_t> blob = lmt::PackStumpCascade(stages, 18, 13);
  qmfbHidCascade* c = qmfb_LoadHidCascade(nullptr, blob.data(), static_cast<uint32_t>(blob.size()));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->loadedStageCount, 3);
  EXPECT_EQ(c->width, 18);
  EXPECT_EQ(c->height, 13);
  for (size_t s = 0; s < stages.size(); ++s) {
    const HidStage& h = c->stages[s];
    SCOPED_TRACE(s);
    EXPECT_EQ(h.threshold, stages[s].threshold);
    // This must stop the test on a mismatch, because the loop below indexes the trained stumps by
    // the loaded count; the check on k does the same for the rectangles.
    ASSERT_EQ(h.count, static_cast<int32_t>(stages[s].stumps.size()));
    for (int32_t i = 0; i < h.count; ++i) {
      const lmt::Stump& want = stages[s].stumps[i];
      const HidStump& got = h.stumps[i];
      EXPECT_EQ(got.left, want.left);
      EXPECT_EQ(got.right, want.right);
      EXPECT_EQ(got.threshold, want.threshold);
      ASSERT_EQ(got.k, static_cast<int32_t>(want.rects.size()));
      for (int32_t k = 1; k < got.k; ++k) {
        EXPECT_EQ(got.r[k].code, want.rects[k].code);
        EXPECT_EQ(got.r[k].x, want.rects[k].x);
        EXPECT_EQ(got.r[k].h, want.rects[k].h);
      }
    }
  }
  qmfb_qfReleaseHidHaarClassifierCascade(&c, nullptr);
}

}  // namespace
