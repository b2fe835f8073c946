// Layout, counts and shape rules of a feature-model blob, as the detectors' loaders and runners
// read them: shared by the compiled-in models' tests and the trainer's, whose blobs must pass too.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "landmarks/eye_cascade.h"
#include "landmarks/hid_cascade.h"

namespace lmtest {

// Walks a model blob record by record, checking bounds before each read, then hands the same bytes
// to the engine's loader. The running offset must land exactly on the blob's size, so a wrong
// count shows as bytes left over or missing. Values are read through memcpy because packed records
// may start at unaligned addresses. A fatal check leaves just the helper, so the calling test goes
// on.
template <class T>
T At(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The open-eye LUT cascade: 8 stages of w x h windows, records grouped by kind.
inline void ExpectEyeCascadeLayout(const uint8_t* b, uint32_t size) {
  using namespace tvl;
  ASSERT_GE(size, 16u);
  EXPECT_EQ(At<int32_t>(b + 4), 8) << "the engine runs exactly eight stages";
  EXPECT_EQ(At<int32_t>(b + 8), 20);
  EXPECT_EQ(At<int32_t>(b + 12), 20);
  size_t off = 16;
  int weaks = 0;
  for (int s = 0; s < 8; ++s) {
    ASSERT_LE(off + 52, size);
    const int32_t n = At<int32_t>(b + off);
    int32_t sum = 0;
    for (int k = 0; k < 11; ++k) sum += At<int32_t>(b + off + 4 + 4 * k);
    // The eleven counts by kind, not n, drive the walk below, so a mismatch is reported without
    // stopping it.
    EXPECT_EQ(sum, n) << "stage " << s;
    size_t p = off + 52;
    for (int k = 0; k < 11; ++k)
      for (int32_t i = 0; i < At<int32_t>(b + off + 4 + 4 * k); ++i) {
        // Two rectangle words, 48 table entries and two closing words take 8 + 192 + 8 = 208
        // bytes; kind 4 has one more word before its table, hence 212.
        ASSERT_LE(p + (k == 4 ? 212 : 208), size);
        const EclRect A = EclUnpack(At<uint32_t>(b + p)), B = EclUnpack(At<uint32_t>(b + p + 4));
        for (const EclRect& r : {A, B}) {
          EXPECT_GE(r.w, 1);
          EXPECT_LE(r.x + r.w, 20);
          EXPECT_LE(r.y + r.h, 20);
        }
        if (k == 5) {
          EXPECT_TRUE(A.w == B.w && A.h == B.h && (A.x == B.x || A.y == B.y));
        }
        // Kind 6 pairs a rectangle with its transpose: 4 x 6 goes with 6 x 4, and a square fails.
        if (k == 6) {
          EXPECT_TRUE(A.w == B.h && A.h == B.w && A.w != B.w);
        }
        const size_t lut = p + (k == 4 ? 12 : 8);
        for (int j = 0; j < 48; ++j) EXPECT_LE(std::abs(At<int32_t>(b + lut + 4 * j)), 35791394);
        EXPECT_GT(At<int32_t>(b + lut + 4 * 48 + 4), 0) << "bin scale";
        p += k == 4 ? 212 : 208;
        ++weaks;
      }
    off = p;
  }
  EXPECT_EQ(off, size);
  EXPECT_GT(weaks, 8);
  eclLUTHidCascade* c = TAVREL_ecl_LoadLUTHidCascade(nullptr, b, size, 3, 1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->loadedStageCount, 8);
  TAVREL_ecl_ReleaseLUTHidCascade(&c, nullptr);
}

// A byte-packed stump cascade of w x h windows.
inline void ExpectStumpCascadeLayout(const uint8_t* b, uint32_t size, int w, int h) {
  using namespace tvl;
  ASSERT_GE(size, 7u);
  const int stages = b[4];
  EXPECT_EQ(b[5], w);
  EXPECT_EQ(b[6], h);
  EXPECT_GE(stages, 3) << "two passes need three stages or more";
  size_t off = 7, stumps = 0;
  for (int s = 0; s < stages; ++s) {
    ASSERT_LE(off + 12, size);
    const int32_t n = At<int32_t>(b + off);
    EXPECT_GE(n, 1);
    off += 12;
    for (int32_t i = 0; i < n; ++i) {
      ASSERT_LE(off + 24, size);
      const int k = b[off + 23];
      // k sizes the next bounds check and the rectangle loop, so another value must stop the walk
      // here; a stump takes 34 or 39 bytes.
      ASSERT_TRUE(k == 2 || k == 3);
      ASSERT_LE(off + 24 + 5 * k, size);
      for (int r = 0; r < k; ++r) {
        const uint8_t* q = b + off + 24 + 5 * r;
        EXPECT_EQ(q[0] == 255, r == 0);
        if (r > 0) {
          EXPECT_TRUE(q[0] == 2 || q[0] == 3);
        }
        EXPECT_LE(q[1] + q[3], w);
        EXPECT_LE(q[2] + q[4], h);
      }
      off += 24 + 5 * k;
      ++stumps;
    }
  }
  EXPECT_EQ(off, size);
  // The first word must agree with the counts just walked: 3 stages and 10 stumps give 1440 + 72 +
  // 160 = 1672.
  EXPECT_EQ(At<uint32_t>(b), 144 * stumps + 24 * stages + 160);
  qmfbHidCascade* c = qmfb_LoadHidCascade(nullptr, b, size);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->stageCount, stages);
  qmfb_qfReleaseHidHaarClassifierCascade(&c, nullptr);
}

}  // namespace lmtest
