// Colour models, copies, zooms and transfers on one row past 2^31 bytes (or 2^32 for the 3-byte
// transfer), in reservations with 4 GB before each row: only touched pages cost memory, and a
// byte offset wrapped in 32 bits lands in the empty space before the row instead of at its end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/far_row.h"
#include "norvale/vmskd.h"

namespace {

VmskdImage imageOf(uint64_t format, int32_t w, int32_t h, int32_t pitch, uint8_t* data) {
  VmskdImage img{};
  img.format = format, img.width = w, img.height = h, img.plane[0] = data, img.pitch[0] = pitch;
  return img;
}

TEST(MattingWideRows, ColourModelsReadTheLastPixelOfTheRow) {
  // Only the last pixel is in the mask, so the model's means are its channels.
  struct Case {
    uint64_t format;
    int32_t w, bpp;
  };
  for (const Case c : {Case{VMSKD_FMT_BGR, 715827884, 3}, Case{VMSKD_FMT_YUYV, (1 << 30) + 2, 2}}) {
    FarRow pixels(size_t(c.bpp) * size_t(c.w)), maskRow(size_t(c.w));
    if (!pixels.map || !maskRow.map) GTEST_SKIP() << "no address space for the reservations";
    uint8_t* p = pixels.row() + size_t(c.bpp) * size_t(c.w - 1);
    if (c.format == VMSKD_FMT_YUYV) p[0] = 10, p[-1] = 20, p[1] = 30;  // Y1, U and V of the last pair
    else p[0] = 10, p[1] = 20, p[2] = 30;
    uint8_t* rows[1] = {maskRow.row()};
    rows[0][c.w - 1] = 255;
    VmskdPlane mask{};
    mask.width = c.w, mask.height = 1, mask.pitch = c.w, mask.channels = 1, mask.depth = 8;
    mask.data = rows[0], mask.rows = rows;
    const VmskdImage img = imageOf(c.format, c.w, 1, 0, pixels.row());
    VmskdGauss g{};
    ASSERT_EQ(qfvideomskd_Regn_Gauss(&img, &mask, &g), VMSKD_OK) << c.w;
    EXPECT_EQ(g.mean0, 10) << c.w;
    EXPECT_EQ(g.mean1, 20) << c.w;
    EXPECT_EQ(g.mean2, 30) << c.w;
  }
}

TEST(MattingWideRows, ZoomsAndTransfersWriteTheLastPixelsOfTheRow) {
  enum class Call { kCopy, kSimple, kBilinear, kTrans };
  struct Case {
    const char* name;
    Call call;
    uint64_t from, to;
    int32_t sw, sh, dw, sbpp, dbpp;
    std::vector<uint8_t> last, want;  // the source's last pair or pixel(s), the destination's
  };
  const int32_t bgr = 715827884, pairs = (1 << 30) + 2;
  const Case cases[] = {
      {"BGR image copy", Call::kCopy, VMSKD_FMT_BGR, VMSKD_FMT_BGR, bgr, 1, bgr, 3, 3, {1, 2, 3}, {1, 2, 3}},
      {"YUYV image copy", Call::kCopy, VMSKD_FMT_YUYV, VMSKD_FMT_YUYV, pairs, 1, pairs, 2, 2, {1, 2, 3, 4},
       {1, 2, 3, 4}},
      {"BGR copy", Call::kSimple, VMSKD_FMT_BGR, VMSKD_FMT_BGR, bgr, 1, bgr, 3, 3, {1, 2, 3}, {1, 2, 3}},
      {"BGR nearest", Call::kSimple, VMSKD_FMT_BGR, VMSKD_FMT_BGR, bgr + 1, 1, bgr, 3, 3, {1, 2, 3, 1, 2, 3},
       {1, 2, 3}},
      {"YUYV nearest", Call::kSimple, VMSKD_FMT_YUYV, VMSKD_FMT_YUYV, pairs, 1, pairs, 2, 2, {1, 2, 3, 4},
       {1, 2, 3, 4}},
      // x x width x 256 passes 64 bits here; the last pixel averages the last two
      {"BGR bilinear", Call::kBilinear, VMSKD_FMT_BGR, VMSKD_FMT_BGR, 1 << 28, 2, 1 << 28, 3, 3,
       {7, 8, 9, 7, 8, 9}, {7, 8, 9}},
      {"YUYV to YUV", Call::kTrans, VMSKD_FMT_YUYV, VMSKD_FMT_YUV, 1431655768, 1, 1431655768, 2, 3, {1, 2, 3, 4},
       {1, 2, 4, 3, 2, 4}},
  };
  for (const Case& c : cases) {
    const size_t srcRow = size_t(c.sbpp) * size_t(c.sw), dstRow = size_t(c.dbpp) * size_t(c.dw);
    if (!CanSpare(dstRow + srcRow * size_t(c.sh))) GTEST_SKIP() << "not enough free memory for " << c.name;
    FarRow src(srcRow * size_t(c.sh)), dst(dstRow);
    if (!src.map || !dst.map) GTEST_SKIP() << "no address space for the reservations";
    for (int32_t y = 0; y < c.sh; ++y)
      std::memcpy(src.row() + (y + 1) * srcRow - c.last.size(), c.last.data(), c.last.size());
    const VmskdImage s = imageOf(c.from, c.sw, c.sh, static_cast<int32_t>(c.sh > 1 ? srcRow : 0), src.row());
    VmskdImage d = imageOf(c.to, c.dw, 1, 0, dst.row());
    const int32_t rc = c.call == Call::kCopy       ? qfvideomskd_ImgCpy(&s, &d)
                       : c.call == Call::kSimple   ? qfvideomskd_ImgZoomOut_Simple(nullptr, &s, &d)
                       : c.call == Call::kBilinear ? qfvideomskd_ImgZoomOut(&s, &d)
                                                   : qfvideomskd_ImgTrans(&s, &d);
    ASSERT_EQ(rc, VMSKD_OK) << c.name;
    const uint8_t* end = dst.row() + dstRow;
    EXPECT_EQ(std::vector<uint8_t>(end - c.want.size(), end), c.want) << c.name;
  }
}

}  // namespace
