// Cloning a block of a frame: a record without planes gets one block holding every plane its
// format needs, laid out with the source's pitches; a record with planes is only copied into.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "frames.h"
#include "norvale/knt.h"
#include "norvale/mmem.h"
#include "reshape/knt_internal.h"

using namespace knt_test;
using namespace nce::reshape;

namespace {

struct Layout {
  uint32_t format;
  int chromaPlanes;    // 0 packed, 1 semi-planar, 2 planar
  bool chromaFullRows;  // chroma rows = luma rows
};

const Layout kLayouts[] = {{0x501, 0, false}, {0x506, 0, false}, {0x601, 2, false}, {0x605, 2, false},
                           {0x603, 2, true},  {0x801, 1, false}, {0x802, 1, false}, {0x803, 1, true}};

// Rows and bytes per row of plane p of a w x h block, as the copy rules count them.
void extent(const Layout& l, int p, int w, int h, int* rowBytes, int* rows) {
  if (p == 0) {
    *rowBytes = l.chromaPlanes ? w : 2 * w;
    *rows = h;
    return;
  }
  *rowBytes = l.chromaPlanes == 2 ? w / 2 : w;
  *rows = l.chromaFullRows ? h : h / 2;
}

bool same_block(const Layout& l, const QSVL_OFFSCREEN& a, const QSVL_OFFSCREEN& b, int w, int h) {
  for (int p = 0; p <= l.chromaPlanes; ++p) {
    int rowBytes = 0, rows = 0;
    extent(l, p, w, h, &rowBytes, &rows);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < rowBytes; ++x)
        if (a.ppu8Plane[p][y * a.pi32Pitch[p] + x] != b.ppu8Plane[p][y * b.pi32Pitch[p] + x]) return false;
  }
  return true;
}

TEST(KntCloneOffscn, AllocatesOneBlockWithTheSourcesPitchesAndCopiesTheRegion) {
  constexpr int kW = 24, kH = 16, kX = 6, kY = 4, kBw = 12, kBh = 8;
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.format);
    Frame src(l.format, pattern_yuv(kW, kH));
    QSVL_OFFSCREEN view{};
    kntFillOffscnData(&view, src.img(), kX, kY, knt_bpp(l.format));
    view.u32PixelArrayFormat = l.format;
    view.i32Width = kBw;
    view.i32Height = kBh;

    std::vector<uint8_t> buf(4096, 0xA5);
    MHandle pool = MMemMgrCreate(buf.data(), buf.size());
    ASSERT_NE(pool, nullptr);
    const uint64_t before = GetMaxAllocMemSize(pool);
    QSVL_OFFSCREEN clone{};
    clone.u32PixelArrayFormat = l.format;
    clone.i32Width = kBw;
    clone.i32Height = kBh;
    ASSERT_EQ(kntCloneOffscnData(pool, &clone, &view, kBw, kBh, knt_bpp(l.format)), 0);
    ASSERT_NE(clone.ppu8Plane[0], nullptr);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(clone.pi32Pitch[p], view.pi32Pitch[p]) << "pitch " << p;
    // Chroma planes follow plane 0 in the one block, each sized by its pitch and row count.
    int rb = 0, rows0 = 0, rowsC = 0;
    extent(l, 0, kBw, kBh, &rb, &rows0);
    if (l.chromaPlanes) extent(l, 1, kBw, kBh, &rb, &rowsC);
    EXPECT_EQ(clone.ppu8Plane[1], l.chromaPlanes ? clone.ppu8Plane[0] + view.pi32Pitch[0] * rows0 : nullptr);
    EXPECT_EQ(clone.ppu8Plane[2], l.chromaPlanes == 2 ? clone.ppu8Plane[1] + view.pi32Pitch[1] * rowsC : nullptr);
    EXPECT_TRUE(same_block(l, clone, view, kBw, kBh));
    MMemFree(pool, clone.ppu8Plane[0]);
    EXPECT_EQ(GetMaxAllocMemSize(pool), before) << "the block is freed through plane 0";
  }
}

TEST(KntCloneOffscn, ARecordWithPlanesIsCopiedIntoWithoutAllocating) {
  constexpr int kW = 20, kH = 12;
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.format);
    Frame src(l.format, pattern_yuv(kW, kH)), dst(l.format, constant_yuv(kW, kH, 9, 9, 9));
    QSVL_OFFSCREEN* d = dst.img();
    uint8_t* const planes[3] = {d->ppu8Plane[0], d->ppu8Plane[1], d->ppu8Plane[2]};
    std::vector<uint8_t> buf(64);
    MHandle pool = MMemMgrCreate(buf.data(), buf.size());  // too small for any frame
    ASSERT_EQ(kntCloneOffscnData(pool, d, src.img(), kW, kH, knt_bpp(l.format)), 0);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(d->ppu8Plane[p], planes[p]);
    EXPECT_EQ(dst.bytes(), src.bytes());
  }
}

TEST(KntCloneOffscn, AnAllocationThatFailsAnswersFourAndLeavesTheRecordEmpty) {
  Frame src(0x601, pattern_yuv(32, 32));
  std::vector<uint8_t> buf(256);
  MHandle pool = MMemMgrCreate(buf.data(), buf.size());
  ASSERT_NE(pool, nullptr);
  const uint64_t before = GetMaxAllocMemSize(pool);
  QSVL_OFFSCREEN clone{};
  EXPECT_EQ(kntCloneOffscnData(pool, &clone, src.img(), 32, 32, 1), 4);
  EXPECT_EQ(clone.ppu8Plane[0], nullptr);
  EXPECT_EQ(clone.ppu8Plane[1], nullptr);
  EXPECT_EQ(clone.pi32Pitch[0], 0);
  EXPECT_EQ(GetMaxAllocMemSize(pool), before);
}

}  // namespace
