// Base library core and storage: arenas, image release, matrix headers, storage clearing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "landmarks/tavrel_core.h"
#include "landmarks/tavrel_storage.h"
#include "pool_fixture.h"

namespace {

using namespace tvl;

TEST_F(PoolTest, RewindHandsOutTheAreaAgain) {
  qfMemManager* m = TAVREL_qfCreateMemManager(64, h_);
  ASSERT_NE(m, nullptr);
  void* first = TAVREL_qfAllocMem(4, m);
  TAVREL_qfAllocMem(16, m);
  TAVREL_qfRewindMemManager(m);
  EXPECT_EQ(TAVREL_qfAllocMem(4, m), first);
  TAVREL_qfRewindMemManager(nullptr);
  TAVREL_qfDestroyMemManager(&m);
  EXPECT_EQ(m, nullptr);
}

TEST_F(PoolTest, ReleaseLeavesArenaImagesAloneAndFreesAlignedOnes) {
  qfMemManager* m = TAVREL_qfCreateMemManager(4096, h_);
  ASSERT_NE(m, nullptr);
  // Several pieces, so that one of them is likely 32-byte aligned as well.
  for (int i = 0; i < 8; ++i) {
    qfImage* img = TAVREL_qfCreateImage({5 + i, 3}, QF_DEPTH_8U, 1, m);
    ASSERT_NE(img, nullptr);
    TAVREL_qfReleaseImage(&img, h_);
    EXPECT_EQ(img, nullptr);
  }
  // An image that no longer fits falls back to a separate block, which the release frees.
  const uint64_t beforeBig = GetMaxAllocMemSize(h_);
  qfImage* big = TAVREL_qfCreateImage({200, 200}, QF_DEPTH_8U, 1, m);
  ASSERT_NE(big, nullptr);
  EXPECT_LT(GetMaxAllocMemSize(h_), beforeBig);
  TAVREL_qfReleaseImage(&big, h_);
  EXPECT_EQ(GetMaxAllocMemSize(h_), beforeBig);
  TAVREL_qfDestroyMemManager(&m);
  // An empty arena gives separate blocks that the release frees.
  qfMemManager empty = TAVREL_EmptyMemManager(h_);
  qfImage* own = TAVREL_qfCreateImage({17, 9}, QF_DEPTH_8U, 1, &empty);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->data[0], 0);
  TAVREL_qfReleaseImage(&own, h_);
  qfImage* ecl = TAVREL_ecl_qfCreateImage({68, 68}, QF_DEPTH_8U, 1, h_);
  ASSERT_NE(ecl, nullptr);
  TAVREL_ecl_qfReleaseImage(&ecl, h_);
  TAVREL_qfReleaseImage(nullptr, h_);
}

// The 16 bytes before an arena piece are the end of the piece before it, pixels a caller filled.
// Even when they repeat the words that mark a real aligned block, releasing a 32-byte aligned
// arena image must not free that block.
TEST_F(PoolTest, ReleaseIsNotFooledByPixelsBeforeAnArenaImage) {
  auto* other = static_cast<uint8_t*>(TAVREL_qfAlloc(64, h_));  // the pool's first block
  ASSERT_NE(other, nullptr);
  uint8_t marks[16];
  std::memcpy(marks, other - 16, sizeof marks);
  void* otherRaw = nullptr;
  std::memcpy(&otherRaw, other - 8, sizeof otherRaw);
  qfMemManager* m = TAVREL_qfCreateMemManager(1024, h_);
  ASSERT_NE(m, nullptr);
  // A piece that ends 16 bytes before a 32-byte boundary, then an image header on the boundary.
  const uintptr_t at = reinterpret_cast<uintptr_t>(m->base);
  TAVREL_qfAllocMem(static_cast<uint32_t>(((at + 16 + 31) & ~uintptr_t{31}) - 16 - at), m);
  auto* pixels = static_cast<uint8_t*>(TAVREL_qfAllocMem(16, m));
  std::memcpy(pixels, marks, sizeof marks);
  qfImage* img = TAVREL_qfCreateImage({4, 4}, QF_DEPTH_8U, 1, m);
  ASSERT_NE(img, nullptr);
  ASSERT_EQ(reinterpret_cast<uintptr_t>(img) & 31u, 0u);
  ASSERT_EQ(reinterpret_cast<uint8_t*>(img), pixels + 16);
  TAVREL_qfReleaseImage(&img, h_);
  EXPECT_EQ(img, nullptr);
  // Had the release freed the other block, first fit would hand its memory out again.
  void* probe = MMemAlloc(h_, 16);
  EXPECT_NE(probe, otherRaw) << "the release freed a block that is still in use";
  MMemFree(h_, probe);
  TAVREL_qfDestroyMemManager(&m);
  void* p = other;
  TAVREL_qfFree(&p, h_);
  EXPECT_EQ(p, nullptr);
}

// A tiny arena (room for one header) gives its images as separate blocks: create and release
// cycles do not grow, and such an image, like a piece taken from the full arena, stays usable
// after the arena is destroyed until it is released.
TEST_F(PoolTest, FullArenaBlocksAreTheCallersAndOutliveTheArena) {
  const uint64_t free0 = GetMaxAllocMemSize(h_);
  uint8_t px[64] = {};
  qfMemManager* m = TAVREL_qfCreateMemManager(32, h_);
  ASSERT_NE(m, nullptr);
  qfImage* header = TAVREL_qfCreateImageHeader({8, 8}, QF_DEPTH_8U, 1, px, m);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(m->used, 32) << "the header fills the arena";
  const uint64_t withArena = GetMaxAllocMemSize(h_);
  for (int i = 0; i < 40; ++i) {
    qfImage* img = TAVREL_qfCreateImage({300, 300}, QF_DEPTH_8U, 1, m);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->data[300 * 300 - 1], 0);
    img->data[0] = 1;
    TAVREL_qfReleaseImage(&img, h_);
    EXPECT_EQ(img, nullptr);
    ASSERT_EQ(GetMaxAllocMemSize(h_), withArena) << "cycle " << i;
  }
  qfImage* kept = TAVREL_qfCreateImage({300, 300}, QF_DEPTH_8U, 1, m);
  auto* piece = static_cast<uint8_t*>(TAVREL_qfAllocMem(1000, m));
  ASSERT_TRUE(kept && piece);
  EXPECT_EQ(piece[999], 0);
  TAVREL_qfReleaseImageHeader(&header, h_);  // an arena piece: left to the arena
  TAVREL_qfDestroyMemManager(&m);
  EXPECT_LT(GetMaxAllocMemSize(h_), free0) << "the arena does not free its callers' blocks";
  kept->data[300 * 300 - 1] = 5;
  piece[999] = 6;
  EXPECT_EQ(kept->data[300 * 300 - 1] + piece[999], 11);
  TAVREL_qfReleaseImage(&kept, h_);
  void* p = piece;
  TAVREL_qfFree(&p, h_);
  EXPECT_EQ(GetMaxAllocMemSize(h_), free0);
}

// channels x width x a 31-bit depth can pass 63 bits; such rows are refused, not wrapped into a
// small block that is then cleared with the full size.
TEST(TavrelCore, ImagesWhoseRowBitsPass63BitsAreRefused) {
  struct Case {
    qfSize size;
    uint32_t depth;
    int32_t channels;
  };
  uint8_t px[16] = {};
  for (const Case& c : {Case{{INT32_MAX, 1}, 0x7FFFFFFDu, 4}, Case{{INT32_MAX, 1}, 0xFFFFFFFDu, 4},
                        Case{{INT32_MAX, 3}, 0x7FFFFFFFu, 4}, Case{{0x60000000, 1}, 0x55555556u, 4}}) {
    qfMemManager empty = TAVREL_EmptyMemManager(nullptr);
    EXPECT_EQ(TAVREL_qfCreateImage(c.size, c.depth, c.channels, nullptr), nullptr) << std::hex << c.depth;
    EXPECT_EQ(TAVREL_qfCreateImage(c.size, c.depth, c.channels, &empty), nullptr) << std::hex << c.depth;
    EXPECT_EQ(TAVREL_qfCreateImageHeader(c.size, c.depth, c.channels, px, nullptr), nullptr) << std::hex << c.depth;
    EXPECT_EQ(TAVREL_ecl_qfCreateImage(c.size, c.depth, c.channels, nullptr), nullptr) << std::hex << c.depth;
    EXPECT_EQ(TAVREL_ecl_qfCreateImageHeader(c.size, c.depth, c.channels, px, nullptr), nullptr) << std::hex << c.depth;
  }
  // Sizes whose rows fit are unchanged.
  qfImage* wide = TAVREL_qfCreateImageHeader({200000000, 1}, QF_DEPTH_32F, 1, px, nullptr);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wide->rowBytes, 800000000);
  TAVREL_qfReleaseImageHeader(&wide, nullptr);
  qfImage* rgb = TAVREL_qfCreateImage({641, 2}, QF_DEPTH_8U, 3, nullptr);
  ASSERT_NE(rgb, nullptr);
  EXPECT_EQ(rgb->rowBytes, 1924);
  TAVREL_qfReleaseImage(&rgb, nullptr);
}

// A header over the caller's pixels owns none of them: frames of a gigabyte or more get one
// (the feature-point entry makes one over every frame), while images of that size, whose pixels
// would be allocated, stay refused.
TEST(TavrelCore, HeadersOverFramesOfAGigabyteOrMoreAreMade) {
  struct Case {
    qfSize size;
    int32_t channels, rowBytes;
  };
  uint8_t px[16] = {};
  for (const Case& c : {Case{{32768, 32768}, 1, 32768}, Case{{23200, 23200}, 2, 46400},
                        Case{{22, 0x7FFFFFFF}, 1, 24}, Case{{0x7FFFFFF0, 21}, 1, 0x7FFFFFF0}}) {
    qfMemManager* arena = TAVREL_qfCreateMemManager(32, nullptr);
    ASSERT_NE(arena, nullptr);
    qfImage* hdr = TAVREL_qfCreateImageHeader(c.size, QF_DEPTH_8U, c.channels, px, arena);
    ASSERT_NE(hdr, nullptr) << c.size.width << " x " << c.size.height;
    EXPECT_EQ(hdr->width, c.size.width);
    EXPECT_EQ(hdr->height, c.size.height);
    EXPECT_EQ(hdr->rowBytes, c.rowBytes);
    EXPECT_EQ(hdr->data, px);
    TAVREL_qfReleaseImageHeader(&hdr, nullptr);
    TAVREL_qfDestroyMemManager(&arena);
    qfImage* ecl = TAVREL_ecl_qfCreateImageHeader(c.size, QF_DEPTH_8U, c.channels, px, nullptr);
    EXPECT_NE(ecl, nullptr) << c.size.width << " x " << c.size.height;
    TAVREL_ecl_qfReleaseImageHeader(&ecl, nullptr);
    EXPECT_EQ(TAVREL_qfCreateImage(c.size, QF_DEPTH_8U, c.channels, nullptr), nullptr);
  }
}

TEST(TavrelCore, SizesAndMatrixHeaders) {
  uint8_t px[4] = {};
  qfImage img{QF_IMAGE_HEADER_SIZE, 640, 480, QF_DEPTH_8U, 1, 640, px};
  EXPECT_EQ(TAVREL_qfGetSize(&img).width, 640);
  EXPECT_EQ(TAVREL_qfGetSize(&img).height, 480);
  EXPECT_EQ(TAVREL_qfGetSize(nullptr).width, 0);
  const uint32_t neither[8] = {};  // neither a matrix nor an image header
  EXPECT_EQ(TAVREL_qfGetSize(neither).width, 0);
  EXPECT_EQ(TAVREL_qfGetSize(neither).height, 0);
  qfMat m{};
  ASSERT_NE(TAVREL_ecl_qfInitMatHeader(&m, 3, 5, QF_8U, px, 0), nullptr);
  EXPECT_EQ(TAVREL_qfGetSize(&m).width, 5);
  EXPECT_EQ(TAVREL_qfGetSize(&m).height, 3);
  qfMat view{};
  EXPECT_EQ(TAVREL_qfGetMat(&m, &view, nullptr), &m) << "a matrix is its own view";
  qfMat noData = m;
  noData.data = nullptr;
  EXPECT_EQ(TAVREL_qfGetMat(&noData, &view, nullptr), nullptr);
  EXPECT_EQ(TAVREL_ecl_qfInitMatHeader(&m, 3, 5, 7, px, 0), nullptr);
  EXPECT_EQ(TAVREL_ecl_qfInitMatHeader(&m, 3, 5, QF_8U, px, 4), nullptr);  // step below the row
  qfMat* a = TAVREL_ecl_qfCreateMatHeader(1, 10, QF_8U, nullptr);
  qfMat* b = TAVREL_ecl_qfCreateMatHeader(2, 10, QF_8U, nullptr);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->step, 0);
  EXPECT_EQ(a->type, 0x42420200u);
  EXPECT_EQ(b->step, 12);
  EXPECT_EQ(b->type, 0x42420000u);
  qfMat* column = TAVREL_ecl_qfCreateMatHeader(3, 1, QF_8U, nullptr);  // one column: a row of one byte
  ASSERT_NE(column, nullptr);
  EXPECT_EQ(column->step, 4);
  EXPECT_EQ(column->type, 0x42420000u);
  EXPECT_EQ(column->cols, 1);
  void* pa = a;
  void* pb = b;
  void* pc = column;
  TAVREL_ecl_qfFree(&pa, nullptr);
  TAVREL_ecl_qfFree(&pb, nullptr);
  TAVREL_ecl_qfFree(&pc, nullptr);
  EXPECT_EQ(TAVREL_ecl_qfCreateMatHeader(0, 10, QF_8U, nullptr), nullptr);
  EXPECT_EQ(TAVREL_ecl_qfCreateMatHeader(3, 0, QF_8U, nullptr), nullptr);
}

// Contiguous rows (pitch 0 or 0x7FFFFFFF) take the minimum step; one that has no 32-bit value
// gets no view rather than a truncated step. Steps that fit, and single rows, keep their view.
TEST(TavrelCore, ContiguousViewsWhoseStepPasses32BitsAreRefused) {
  struct Case {
    int32_t width, height;
    uint32_t depth;
    int32_t channels, type;
    int64_t step;  // -1: no view
  };
  uint8_t px[64] = {};
  for (const Case& c : {Case{0x08000001, 2, 64, 4, 29, -1}, Case{0x40000000, 2, QF_DEPTH_8U, 2, 8, -1},
                        Case{INT32_MAX, 2, QF_DEPTH_8U, 1, QF_8U, INT32_MAX},
                        Case{0x08000001, 1, 64, 4, 29, 0}}) {
    for (int32_t pitch : {0, 0x7FFFFFFF}) {
      qfImage img{QF_IMAGE_HEADER_SIZE, c.width, c.height, c.depth, c.channels, pitch, px};
      qfMat m{}, e{};
      const qfMat* v = TAVREL_qfGetMat(&img, &m, nullptr);
      const qfMat* ev = TAVREL_ecl_qfInitMatHeader(&e, c.height, c.width, c.type, px, pitch);
      if (c.step < 0) {
        EXPECT_EQ(v, nullptr) << std::hex << c.width << " pitch " << pitch;
        EXPECT_EQ(ev, nullptr) << std::hex << c.width << " pitch " << pitch;
        continue;
      }
      ASSERT_TRUE(v && ev) << std::hex << c.width << " pitch " << pitch;
      EXPECT_EQ(v->step, c.step);
      EXPECT_EQ(ev->step, c.step);
      EXPECT_NE(v->type & QF_MAT_CONT_FLAG, 0u);
    }
  }
}

// The channel of interest is written only when there is a record to view and a header for the
// view, whether or not the view then succeeds.
TEST(TavrelCore, ChannelOfInterestIsLeftAloneWithoutARecordOrHeader) {
  uint8_t px[16] = {};
  qfImage ok{QF_IMAGE_HEADER_SIZE, 4, 4, QF_DEPTH_8U, 1, 4, px};
  qfImage u16{QF_IMAGE_HEADER_SIZE, 2, 4, 16, 1, 4, px};  // no element type
  qfMat m{};
  struct Case {
    const void* arr;
    qfMat* header;
    int32_t coi;
  };
  for (const Case& c : {Case{nullptr, &m, 77}, Case{&ok, nullptr, 77}, Case{nullptr, nullptr, 77},
                        Case{&ok, &m, 0}, Case{&u16, &m, 0}}) {
    int32_t coi = 77;
    TAVREL_qfGetMat(c.arr, c.header, &coi);
    EXPECT_EQ(coi, c.coi) << c.arr << " " << c.header;
  }
}

TEST_F(PoolTest, ClearingARootStorageReusesItsFirstBlock) {
  qfMemStorage* s = TAVREL_qfCreateMemStorage(0, h_);
  ASSERT_NE(s, nullptr);
  auto* first = static_cast<uint8_t*>(TAVREL_iqfStorageAlloc(s, 64, h_));
  for (int i = 0; i < 300; ++i) ASSERT_NE(TAVREL_iqfStorageAlloc(s, 64, h_), nullptr);  // several blocks
  const uint64_t before = GetMaxAllocMemSize(h_);
  TAVREL_qfClearMemStorage(s, h_);
  EXPECT_EQ(GetMaxAllocMemSize(h_), before) << "no block is freed";
  EXPECT_EQ(TAVREL_iqfStorageAlloc(s, 64, h_), first);
  TAVREL_qfReleaseMemStorage(&s, h_);
}

TEST_F(PoolTest, ClearingAChildGivesItsBlocksToTheParent) {
  qfMemStorage* parent = TAVREL_ecl_qfCreateMemStorage(0, h_);
  qfMemStorage* child = TAVREL_ecl_qfCreateChildMemStorage(parent, h_);
  ASSERT_TRUE(parent && child);
  ASSERT_NE(TAVREL_iqfStorageAlloc(child, 64, h_), nullptr);
  EXPECT_EQ(parent->bottom, nullptr);
  TAVREL_ecl_qfClearMemStorage(child, h_);
  EXPECT_EQ(child->bottom, nullptr);
  EXPECT_NE(parent->bottom, nullptr);
  qfMemBlock* returned = parent->bottom;
  ASSERT_NE(TAVREL_iqfStorageAlloc(child, 64, h_), nullptr);  // the child takes a block again
  EXPECT_NE(child->bottom, nullptr);
  EXPECT_EQ(parent->bottom, returned);
  TAVREL_ecl_qfReleaseMemStorage(&child, h_);
  TAVREL_ecl_qfReleaseMemStorage(&parent, h_);
}

// Freeing a storage's blocks: a root storage gives every block back to the memory manager, a
// child gives them to its parent; either way it keeps its record with no block and no free
// space, and answers 0. A null storage answers 2.
TEST_F(PoolTest, FreeingBlocksGivesThemToTheManagerOrTheParent) {
  EXPECT_EQ(TAVREL_iqfStorageFreeBlocks(nullptr, h_), 2);
  qfMemStorage* root = TAVREL_qfCreateMemStorage(0, h_);
  ASSERT_NE(root, nullptr);
  const uint64_t empty = GetMaxAllocMemSize(h_);
  for (int i = 0; i < 300; ++i) ASSERT_NE(TAVREL_iqfStorageAlloc(root, 64, h_), nullptr);  // several blocks
  EXPECT_LT(GetMaxAllocMemSize(h_), empty);
  EXPECT_EQ(TAVREL_iqfStorageFreeBlocks(root, h_), 0);
  EXPECT_EQ(GetMaxAllocMemSize(h_), empty);
  EXPECT_EQ(root->bottom, nullptr);
  EXPECT_EQ(root->top, nullptr);
  EXPECT_EQ(root->freeSpace, 0);
  qfMemStorage* child = TAVREL_ecl_qfCreateChildMemStorage(root, h_);
  ASSERT_NE(child, nullptr);
  ASSERT_NE(TAVREL_iqfStorageAlloc(child, 64, h_), nullptr);
  EXPECT_EQ(root->bottom, nullptr);
  EXPECT_EQ(TAVREL_ecl_iqfStorageFreeBlocks(child, h_), 0);
  EXPECT_EQ(child->bottom, nullptr);
  EXPECT_EQ(child->freeSpace, 0);
  EXPECT_NE(root->bottom, nullptr) << "the child's block went to its parent";
  TAVREL_qfReleaseMemStorage(&child, h_);
  TAVREL_qfReleaseMemStorage(&root, h_);
}

TEST(TavrelStorage, SequencesRefuseShortHeaders) {
  qfMemStorage* s = TAVREL_ecl_qfCreateMemStorage(0, nullptr);
  EXPECT_EQ(TAVREL_ecl_qfCreateSeq(0, sizeof(qfSeq) - 1, 4, s, nullptr), nullptr);
  EXPECT_EQ(TAVREL_qfCreateSeq(0, sizeof(qfSeq) - 1, 4, s, nullptr), nullptr);
  qfSeq* q = TAVREL_qfCreateSeq(0, sizeof(qfSeq), 4, s, nullptr);
  ASSERT_NE(q, nullptr);
  for (int32_t i = 0; i < 1000; ++i) ASSERT_NE(TAVREL_qfSeqPush(q, &i, nullptr), nullptr);
  EXPECT_EQ(*static_cast<int32_t*>(TAVREL_qfGetSeqElem(q, 777, nullptr)), 777);
  TAVREL_qfReleaseMemStorage(&s, nullptr);
}

}  // namespace
