// Aligned blocks, arena and image/matrix headers of the fpqf core.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "detect/cascade_validator.h"
#include "detect/cascade_writer.h"
#include "detect/fpqf_core.h"
#include "detect/haar_cascade.h"
#include "detect/integral.h"
#include "detect/mem_storage.h"
#include "detect/qf_math.h"
#include "detect/sparse_cascade.h"
#include "common/test_pool.h"

namespace {

// Exercises the memory and header layer of the fpqf core from the bottom up: raw aligned blocks,
// an arena built on them, images carved from the arena, and matrix views of those images. Blocks
// come from a pool handle or, with a null handle, without one, and a block must be freed with the
// handle it was allocated from. Images are not released singly; destroying their arena ends them
// all, so views of them must not be used afterwards. The geometry tests sit on the limits where a
// row stops fitting its 31-bit or 64-bit size.
TEST(FpqfAlloc, BlocksAre32ByteAlignedAndFreeClearsTheSlot) {
  for (uint32_t n : {0u, 1u, 31u, 4095u, 4096u, 100000u}) {
    void* p = fpqf_qfAlloc(n, nullptr);
    ASSERT_NE(p, nullptr) << n;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u) << n;
    fpqf_qfFree(&p, nullptr);
    EXPECT_EQ(p, nullptr);
    fpqf_qfFree(&p, nullptr);  // already freed slot
  }
  fpqf_qfFree(nullptr, nullptr);
}

TEST(FpqfAlloc, RefusesMoreThanOneGiB) {
  // One byte over 2^30 is the first refused size; the largest 32-bit size would wrap to a small
  // number if padding were added to it in 32 bits.
  EXPECT_EQ(fpqf_qfAlloc(0x40000001u, nullptr), nullptr);
  EXPECT_EQ(fpqf_qfAlloc(0xFFFFFFFFu, nullptr), nullptr);
}

TEST(FpqfAlloc, PoolGetsEverythingBack) {
  Pool pool(1 << 20);
  // Read before the first allocation, so that a block still held after the two frees shows up as a
  // smaller value.
  const uint64_t before = pool.largestFree();
  void* a = fpqf_qfAlloc(4095, pool.handle());
  void* b = fpqf_qfAlloc(5000, pool.handle());
  ASSERT_TRUE(a && b);
  fpqf_qfFree(&a, pool.handle());
  fpqf_qfFree(&b, pool.handle());
  EXPECT_EQ(pool.largestFree(), before);
}

TEST(FpqfArena, ServesSmallRequestsThenFallsBackWithoutLeaking) {
  Pool pool(1 << 20);
  const uint64_t before = pool.largestFree();
  qfMemManager* m = fpqf_qfCreateMemManager(100, pool.handle());
  ASSERT_NE(m, nullptr);
  // Sizes cycle through 1, 2, 3 and 4, yet each request advances the arena by 4 bytes, so 25 of
  // them fill the 100 bytes exactly.
  for (int i = 0; i < 25; ++i) {
    uint8_t* p = static_cast<uint8_t*>(fpqf_qfAllocMem(1 + i % 4, m));
    EXPECT_EQ(p, m->base + 4 * i);
  }
  EXPECT_EQ(m->used, 100);
  // With the arena full, even 3 bytes must come from a block outside it, which the range check
  // below confirms.
  void* fb = fpqf_qfAllocMem(3, m);
  ASSERT_NE(fb, nullptr);
  EXPECT_TRUE(static_cast<uint8_t*>(fb) < m->base || static_cast<uint8_t*>(fb) >= m->base + 100);
  void* copy = fb;
  fpqf_qfFree(&copy, pool.handle());  // arena memory is never freed one by one
  EXPECT_EQ(copy, fb);
  fpqf_qfDestroyMemManager(&m);
  EXPECT_EQ(m, nullptr);
  fpqf_qfDestroyMemManager(&m);
  // The fallback block was never released by the test, so a whole pool shows that destroying the
  // manager returned it too.
  EXPECT_EQ(pool.largestFree(), before);
  EXPECT_EQ(fpqf_qfCreateMemManager(0, nullptr), nullptr);
}

TEST(FpqfImage, RowBytesRoundToWholeWords) {
  struct Case {
    int32_t w;
    uint32_t depth;
    int32_t ch;
    // Expected bytes are width times channels times sample size, rounded up to 4: 5 pixels of 3
    // bytes give 15, hence 16, while 51 of 4 bytes give 204 unchanged.
    int32_t rowBytes;
  } cases[] = {{13, QF_DEPTH_8U, 1, 16}, {5, QF_DEPTH_8U, 3, 16}, {1, QF_DEPTH_32S, 1, 4},
               {51, QF_DEPTH_32S, 1, 204}, {3, QF_DEPTH_16S, 1, 8}, {3, QF_DEPTH_8U, 4, 12},
               {0, QF_DEPTH_8U, 1, 0}};  // four channels are the most; an image may have no columns
  qfMemManager* m = fpqf_qfCreateMemManager(4096, nullptr);
  for (const Case& c : cases) {
    qfImage* img = fpqf_qfCreateImage({c.w, 2}, c.depth, c.ch, m);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->rowBytes, c.rowBytes) << c.w;
    EXPECT_EQ(img->headerSize, 32u);
    // Pixels start right behind the 32-byte header, so one arena block holds both.
    EXPECT_EQ(img->data, reinterpret_cast<uint8_t*>(img) + 32);
  }
  fpqf_qfDestroyMemManager(&m);
}

// Rows whose bits pass 64 bits or whose bytes pass 31 bits are refused before the arena is touched.
TEST(FpqfImage, RefusesGeometryWhoseRowsOverflow) {
  // The last case is the tightest: 2^29 pixels of 4 bytes make 2^31 bytes, one more than an
  // int32_t holds.
  struct Case {
    int32_t w;
    uint32_t depth;
    int32_t ch;
  } cases[] = {{INT32_MAX, 0x7FFFFFFFu, 4}, {INT32_MAX, 0xFFFFFFFFu, 3}, {INT32_MAX, QF_DEPTH_32S, 4}, {1 << 29, QF_DEPTH_8U, 4}};
  qfMemManager* m = fpqf_qfCreateMemManager(4096, nullptr);
  static uint8_t pixels[16];
  for (const Case& c : cases) {
    EXPECT_FALSE(fpqf_qfImageFits({c.w, 2}, c.depth, c.ch)) << c.w << " " << c.depth << " " << c.ch;
    EXPECT_EQ(fpqf_qfCreateImage({c.w, 2}, c.depth, c.ch, m), nullptr) << c.w << " " << c.depth << " " << c.ch;
    EXPECT_EQ(fpqf_qfCreateImageHeader({c.w, 2}, c.depth, c.ch, pixels, m), nullptr) << c.w << " " << c.depth << " " << c.ch;
  }
  // An image has one to four interleaved channels.
  for (const int32_t ch : {0, 5}) {
    EXPECT_EQ(fpqf_qfCreateImage({4, 2}, QF_DEPTH_8U, ch, m), nullptr) << ch;
    EXPECT_EQ(fpqf_qfCreateImageHeader({4, 2}, QF_DEPTH_8U, ch, pixels, m), nullptr) << ch;
  }
  EXPECT_EQ(m->used, 0);
  // INT64_MAX is the answer for a row whose bit count does not fit, here about 2^64 bits.
  EXPECT_EQ(fpqf_qfRowBytes(INT32_MAX, 0x7FFFFFFFu, 4), INT64_MAX);
  // (2^31 - 1)^2 bits is one more than a multiple of 32, so the row takes one further word;
  // arithmetic in double would lose that bit.
  EXPECT_EQ(fpqf_qfRowBytes(INT32_MAX, 0x7FFFFFFFu, 1), 576460751766552580);  // the largest row that fits stays exact
  // 2^63 - 32 bits, the most whose rounding to whole words stays below 2^63, give their row.
  EXPECT_EQ(fpqf_qfRowBytes(2147483644, 0x40000002u, 4), 1152921504606846972);
  fpqf_qfDestroyMemManager(&m);
}

// A contiguous header (rowBytes 0 or 0x7FFFFFFF) takes the minimum step, which must fit the i32
// step field.
TEST(FpqfMat, RefusesContiguousRowsLongerThanTheStepField) {
  struct Case {
    int32_t w, h;
    uint32_t depth;
    int32_t ch, rowBytes;
    // Row bytes decide: 2^26 pixels of 32 bytes need 2^31 and are refused, 2^25 need 2^30 and
    // pass. A single row has step 0, so the same 2^26 pixels are accepted at height 1.
    int32_t step;  // the view's step, or -1 for no view
  } cases[] = {
      {1 << 26, 2, QF_DEPTH_64F, 4, 0, -1},
      {(1 << 29) + 1, 2, QF_DEPTH_32S, 1, 0x7FFFFFFF, -1},
      {1 << 30, 2, QF_DEPTH_16S, 1, 0, -1},
      {INT32_MAX, 2, QF_DEPTH_8U, 1, 0, INT32_MAX},
      {1 << 25, 2, QF_DEPTH_64F, 4, 0x7FFFFFFF, 1 << 30},
      {1 << 26, 1, QF_DEPTH_64F, 4, 0, 0},
  };
  static uint8_t pixels[64];
  for (const Case& c : cases) {
    // The header is filled by hand because fpqf_qfCreateImage computes its own row bytes. Its
    // geometry far exceeds the 64-byte buffer, so building a view must not touch pixels.
    const qfImage img{QF_IMAGE_HEADER_SIZE, c.w, c.h, c.depth, c.ch, c.rowBytes, pixels};
    qfMat mat;
    // A nonzero start value proves that the call writes 0, also when it refuses the view.
    int32_t coi = 7;
    qfMat* view = fpqf_qfGetMat(&img, &mat, &coi);
    EXPECT_EQ(coi, 0);
    if (c.step < 0) {
      EXPECT_EQ(view, nullptr) << c.w << " x " << c.h;
      continue;
    }
    ASSERT_EQ(view, &mat) << c.w << " x " << c.h;
    EXPECT_EQ(mat.step, c.step) << c.w << " x " << c.h;
    EXPECT_NE(mat.type & QF_MAT_CONT_FLAG, 0u) << c.w << " x " << c.h;
  }
}

TEST(FpqfMat, ViewsOfImages) {
  qfMemManager* m = fpqf_qfCreateMemManager(1 << 16, nullptr);
  qfImage* i32 = fpqf_qfCreateImage({51, 51}, QF_DEPTH_32S, 1, m);
  qfMat mat;
  int32_t coi = 7;
  ASSERT_EQ(fpqf_qfGetMat(i32, &mat, &coi), &mat);
  EXPECT_EQ(mat.type, 0x42420203u);
  EXPECT_EQ(mat.step, 204);
  EXPECT_EQ(mat.rows, 51);
  EXPECT_EQ(coi, 0);

  qfImage* row = fpqf_qfCreateImage({7, 1}, QF_DEPTH_8U, 1, m);
  ASSERT_EQ(fpqf_qfGetMat(row, &mat, nullptr), &mat);
  EXPECT_EQ(mat.step, 0);
  EXPECT_NE(mat.type & QF_MAT_CONT_FLAG, 0u);

  qfImage* padded = fpqf_qfCreateImage({13, 3}, QF_DEPTH_8U, 1, m);
  ASSERT_EQ(fpqf_qfGetMat(padded, &mat, nullptr), &mat);
  // 13 bytes padded to 16 leave a gap between rows, so the contiguous flag must be clear.
  EXPECT_EQ(mat.step, 16);
  EXPECT_EQ(mat.type & QF_MAT_CONT_FLAG, 0u);

  qfImage* u16 = fpqf_qfCreateImage({4, 4}, 16u, 1, m);
  coi = 7;
  // Depth 16u has no matrix type, so the view is refused, but only after coi is cleared; a null
  // source, below, leaves coi at 7.
  EXPECT_EQ(fpqf_qfGetMat(u16, &mat, &coi), nullptr);
  EXPECT_EQ(coi, 0);
  coi = 7;
  EXPECT_EQ(fpqf_qfGetMat(nullptr, &mat, &coi), nullptr);
  EXPECT_EQ(coi, 7);

  qfImage* rgb = fpqf_qfCreateImage({5, 5}, QF_DEPTH_8U, 3, m);
  ASSERT_EQ(fpqf_qfGetMat(rgb, &mat, nullptr), &mat);
  // The low five bits hold the sample type plus 8 for each channel beyond the first: 3 channels of
  // type 0 give 16.
  EXPECT_EQ(mat.type & 31u, 16u);
  qfMat again;
  EXPECT_EQ(fpqf_qfGetMat(&mat, &again, nullptr), &mat);  // a matrix header is its own view
  fpqf_qfDestroyMemManager(&m);
}

TEST(FpqfMat, PixelSizeTable) {
  EXPECT_EQ(fpqf_cvPixSize[0], 1);
  EXPECT_EQ(fpqf_cvPixSize[3], 4);
  EXPECT_EQ(fpqf_cvPixSize[7], 0);
  // Indexed the same way: two channels of 2 bytes make 4, and 24 + 6 below is four channels of 8
  // bytes, 32.
  EXPECT_EQ(fpqf_cvPixSize[8 + 2], 4);
  EXPECT_EQ(fpqf_cvPixSize[24 + 6], 32);
  EXPECT_EQ(fpqf_qfDepthToType(QF_DEPTH_16S), QF_16S);
  EXPECT_EQ(fpqf_qfDepthToType(16u), QF_NO_TYPE);
  EXPECT_EQ(fpqf_qfDepthToType(QF_DEPTH_64S), QF_64S);
}

}  // namespace
