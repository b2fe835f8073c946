// Band regions, block zooms, crop zooms and box/closing filters handed half-widths, sizes,
// factors and radii at the ends of their integer and float ranges: each answers as for the
// nearest ordinary input, without arithmetic that overflows, traps or converts out of range.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "matting/vmskd_internal.h"
#include "norvale/vmskd.h"

using nce::vmskd::PlanePtr;

namespace {

std::vector<uint8_t> dataOf(const VmskdPlane* p) { return {p->data, p->data + p->size}; }

// Each side must exceed 2b + 1: 2b + 1 itself is refused, one more gives a band, and half-widths
// whose doubling would overflow are refused like any other too wide for the mask.
TEST(MattingWideOperands, BandRegionRefusesHalfWidthsTooWideForTheMask) {
  struct Case {
    int32_t w, h;
    int64_t b;
    int32_t rc;
  };
  const Case cases[] = {
      {8, 8, 3, VMSKD_OK},          {7, 8, 3, VMSKD_ERR_VALUE},  {8, 7, 3, VMSKD_ERR_VALUE},
      {10, 10, 4, VMSKD_OK},        {9, 9, 4, VMSKD_ERR_VALUE},  {8, 8, int64_t{1} << 62, VMSKD_ERR_VALUE},
      {8, 8, INT64_MAX, VMSKD_ERR_VALUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << ", b " << c.b);
    // A checkerboard: every 255 pixel lies on an edge, so an accepted band marks something.
    std::vector<uint8_t> src(static_cast<size_t>(c.w) * c.h);
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) src[static_cast<size_t>(y) * c.w + x] = (x + y) % 2 ? 255 : 0;
    const VmskdMask s{src.data(), c.w, c.w, c.h, 0, 0, c.w, c.h};
    const QVL_RECT all{0, 0, c.w, c.h};
    for (int loc = 0; loc < 2; ++loc) {
      SCOPED_TRACE(loc ? "loc" : "whole");
      std::vector<uint8_t> buf(src.size(), 7);
      VmskdMask out{buf.data(), c.w, c.w, c.h, 0, 0, c.w, c.h};
      const int32_t rc = loc ? qfvideomskd_MskBandRegion_loc(&s, &out, &all, c.b, 255, 128)
                             : qfvideomskd_MskBandRegion(&s, &out, c.b, 255, 128);
      ASSERT_EQ(rc, c.rc);
      int64_t marked = 0, kept = 0;
      for (uint8_t v : buf) marked += v == 128, kept += v == 7;
      if (c.rc == VMSKD_OK) {
        EXPECT_GT(marked, 0);
      } else {
        EXPECT_EQ(kept, static_cast<int64_t>(buf.size()));  // a refusal leaves the output alone
      }
    }
  }
}

// A trimap band needs b + 1 rows and columns; half-widths at the top of the 64-bit range are
// refused like any other too wide for the plane, and leave it as it was.
TEST(MattingWideOperands, TrimapBandRefusesHalfWidthsTooWideForThePlane) {
  struct Case {
    int64_t w, h, b;
    int32_t rc;
  };
  const Case cases[] = {
      {9, 9, 8, VMSKD_OK},          {9, 9, 9, VMSKD_ERR_VALUE},          {16, 12, int64_t{1} << 62, VMSKD_ERR_VALUE},
      {16, 12, INT64_MAX - 1, VMSKD_ERR_VALUE}, {16, 12, INT64_MAX, VMSKD_ERR_VALUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << ", b " << c.b);
    PlanePtr p(nullptr, c.w, c.h, 8, 1);
    ASSERT_TRUE(p);
    for (int64_t y = 0; y < c.h; ++y)
      for (int64_t x = 0; x < c.w; ++x) p->rows[y][x] = y < c.h / 2 ? 255 : 0;  // touches the top edge
    const std::vector<uint8_t> before = dataOf(p.get());
    ASSERT_EQ(qfvideomskd__BandWidth2(nullptr, p.get(), c.b), c.rc);
    EXPECT_EQ(dataOf(p.get()) != before, c.rc == VMSKD_OK);
  }
}

TEST(MattingWideOperands, BlockZoomChecksSizesBeforeDividing) {
  struct Case {
    int64_t sw, sh, dw, dh;
    int32_t rc;
  };
  const Case cases[] = {
      {4, 4, 2, 2, VMSKD_OK},           {INT64_MIN, 2, -1, 2, VMSKD_ERR_VALUE}, {-4, -4, 2, 2, VMSKD_ERR_VALUE},
      {4, 4, -2, -2, VMSKD_ERR_VALUE},  {4, 4, 0, 2, VMSKD_ERR_VALUE},         {4, 4, 2, 3, VMSKD_ERR_VALUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << " x " << c.sh << " -> " << c.dw << " x " << c.dh);
    uint8_t s[16], d[4];
    for (int k = 0; k < 16; ++k) s[k] = static_cast<uint8_t>(k);
    std::memset(d, 7, sizeof d);
    const VmskdBlock src{c.sw, c.sh, 4, s, {0, 0, 4, 4}};
    VmskdBlock dst{c.dw, c.dh, 2, d, {0, 0, 2, 2}};
    ASSERT_EQ(qfvideomskd_BlockZoomOut_Simple(&src, &dst), c.rc);
    const std::vector<int> want = c.rc == VMSKD_OK ? std::vector<int>{0, 2, 8, 10} : std::vector<int>{7, 7, 7, 7};
    EXPECT_EQ((std::vector<int>{d[0], d[1], d[2], d[3]}), want);
  }
}

// Tiny factors give sizes past any image, refused before anything is made; a BGR coordinate
// whose quotient reaches 2^31 is taken as the 32-bit edge and clipped to the zoomed image. A
// rectangle below one zoomed pixel gives an empty NV image, but no YUYV one.
TEST(MattingWideOperands, CropZoomCapsFloatQuotientsBeforeConverting) {
  struct Case {
    uint64_t fmt;
    float f;
    QVL_RECT r;
    int32_t rc, w, h;
  };
  const QVL_RECT box{0, 0, 8, 8};
  const Case cases[] = {
      {VMSKD_FMT_BGR, 1e-40f, box, VMSKD_ERR_VALUE, 0, 0},
      {VMSKD_FMT_BGR, 1e-30f, box, VMSKD_ERR_VALUE, 0, 0},
      {VMSKD_FMT_YUV420LP, 1e-40f, box, VMSKD_ERR_VALUE, 0, 0},
      {VMSKD_FMT_YUV420VU, 1e-30f, box, VMSKD_ERR_VALUE, 0, 0},
      {VMSKD_FMT_YUYV, 1e-40f, box, VMSKD_ERR_VALUE, 0, 0},
      {VMSKD_FMT_YUYV, 1e-30f, box, VMSKD_ERR_VALUE, 0, 0},
      {VMSKD_FMT_BGR, 1.0f, {0, 0, INT32_MAX, 8}, VMSKD_OK, 8, 8},
      {VMSKD_FMT_BGR, 1.0f, {2, 0, INT32_MAX - 64, 6}, VMSKD_OK, 6, 6},
      {VMSKD_FMT_BGR, 0.5f, {INT32_MIN, 0, INT32_MAX, INT32_MAX}, VMSKD_OK, 16, 16},
      {VMSKD_FMT_YUV420LP, 4.0f, {0, 0, 1, 1}, VMSKD_OK, 0, 0},
      {VMSKD_FMT_YUV420VU, 4.0f, {0, 0, 1, 1}, VMSKD_OK, 0, 0},
      {VMSKD_FMT_YUV420VU, 4.0f, {0, 0, 8, 1}, VMSKD_OK, 2, 0},
      {VMSKD_FMT_YUV420LP, 4.0f, {0, 0, 2, 8}, VMSKD_OK, 0, 2},
      {VMSKD_FMT_YUYV, 4.0f, {0, 0, 1, 1}, VMSKD_ERR_VALUE, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.fmt << ", factor " << c.f << ", right " << c.r.right);
    VmskdImage src{};
    ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &src, c.fmt, 8, 8), VMSKD_OK);
    VmskdImage dst{};
    EXPECT_EQ(qfvideomskd_ImgLocZoom(nullptr, &src, &c.r, &dst, c.f), c.rc);
    if (c.rc == VMSKD_OK) {
      EXPECT_EQ(dst.width, c.w);
      EXPECT_EQ(dst.height, c.h);
    } else {
      EXPECT_EQ(dst.plane[0], nullptr);
    }
    qfvideomskd_ImgRelease(nullptr, &dst);
    qfvideomskd_ImgRelease(nullptr, &src);
  }
}

// Image records have 32-bit pitches: any width whose row, rounded up to 4 bytes, fits one is
// made, and one pixel more is refused; so is a height past the 32-bit field.
TEST(MattingWideOperands, ImageCreationLimitsOnlyWhatThe32BitPitchHolds) {
  struct Case {
    uint64_t fmt;
    int64_t w, h;
    int32_t rc, pitch0, pitch1;
  };
  const int64_t top3 = (INT32_MAX - 3) / 3, top2 = (INT32_MAX - 3) / 2, top1 = INT32_MAX - 3;
  const Case cases[] = {
      {VMSKD_FMT_YUYV, 65538, 2, VMSKD_OK, 131076, 0},
      {VMSKD_FMT_BGR, 70001, 1, VMSKD_OK, 210004, 0},
      {VMSKD_FMT_YUV, 65537, 3, VMSKD_OK, 196612, 0},
      {VMSKD_FMT_YUV420LP, 65539, 2, VMSKD_OK, 65540, 65540},
      {VMSKD_FMT_YUYV, top2, 0, VMSKD_OK, INT32_MAX - 3, 0},
      {VMSKD_FMT_YUYV, top2 + 1, 0, VMSKD_ERR_VALUE, 0, 0},
      {VMSKD_FMT_BGR, top3, 0, VMSKD_OK, INT32_MAX - 3, 0},
      {VMSKD_FMT_YUV, top3 + 1, 0, VMSKD_ERR_VALUE, 0, 0},
      {VMSKD_FMT_YUV420VU, top1, 0, VMSKD_OK, INT32_MAX - 3, INT32_MAX - 3},
      {VMSKD_FMT_YUV420VU, top1 + 1, 0, VMSKD_ERR_VALUE, 0, 0},
      {VMSKD_FMT_YUYV, 0, int64_t{INT32_MAX} + 1, VMSKD_ERR_VALUE, 0, 0},
      {VMSKD_FMT_BGR, -1, 4, VMSKD_ERR_VALUE, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.fmt << ", " << c.w << " x " << c.h);
    VmskdImage img{};
    EXPECT_EQ(qfvideomskd_ImgCreate(nullptr, &img, c.fmt, c.w, c.h), c.rc);
    if (c.rc == VMSKD_OK) {
      EXPECT_EQ(img.pitch[0], c.pitch0);
      EXPECT_EQ(img.pitch[1], c.pitch1);
      EXPECT_EQ(img.plane[0] != nullptr, c.h > 0);
      if (c.h > 0 && c.fmt != VMSKD_FMT_YUV420LP) {  // the last byte of the last row is there, cleared
        EXPECT_EQ(img.plane[0][static_cast<size_t>(c.pitch0) * c.h - 1], 0);
      }
    } else {
      EXPECT_EQ(img.plane[0], nullptr);
    }
    qfvideomskd_ImgRelease(nullptr, &img);
  }
}

// The box filter changes pixels exactly while 2r < min(W, H); past that, up to radii whose
// window area would not fit 64 bits, it leaves the plane as it is, alone or in the smoothing.
TEST(MattingWideOperands, BoxFilterRadiusPastThePlaneFiltersNothing) {
  struct Case {
    int64_t w, h, r;
    bool filters;
  };
  const Case cases[] = {
      {8, 8, 3, true},  {8, 8, 4, false},  {8, 5, 2, true},  {8, 5, 3, false},  {5, 8, 3, false},
      {8, 8, int64_t{1} << 32, false},    {8, 8, INT64_MAX, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << ", r " << c.r);
    PlanePtr p(nullptr, c.w, c.h, 8, 1);
    ASSERT_TRUE(p);
    std::memset(p->data, 255, static_cast<size_t>(p->size));
    const std::vector<uint8_t> before = dataOf(p.get());
    ASSERT_EQ(qfvideomskd_AverageFilter_Fast(nullptr, p.get(), c.r), VMSKD_OK);
    EXPECT_EQ(dataOf(p.get()) != before, c.filters);
    if (c.filters) {
      EXPECT_EQ(p->rows[c.r][c.r], 254);
    }
    // A lone set pixel survives smoothing that filters nothing.
    std::memset(p->data, 0, static_cast<size_t>(p->size));
    p->rows[c.h / 2][c.w / 2] = 255;
    const std::vector<uint8_t> dot = dataOf(p.get());
    ASSERT_EQ(qfvideomskd_SmoothBinaryImg(nullptr, p.get(), c.r, 1, 100, 130), VMSKD_OK);
    EXPECT_EQ(dataOf(p.get()) != dot, c.filters);
  }
}

TEST(MattingWideOperands, ClosingRadiusPastThe64BitPaddingIsAMemoryFailure) {
  const int64_t radii[] = {int64_t{1} << 62, (INT64_MAX - 8) / 2, (INT64_MAX - 8) / 2 + 1, INT64_MAX};
  for (int64_t r : radii) {
    SCOPED_TRACE(testing::Message() << "r " << r);
    PlanePtr p(nullptr, 8, 8, 8, 1);
    ASSERT_TRUE(p);
    p->rows[3][3] = p->rows[3][5] = 255;
    const std::vector<uint8_t> before = dataOf(p.get());
    EXPECT_EQ(qfvideomskd_CloseOperation3(nullptr, p.get(), r), VMSKD_ERR_MEMORY);
    EXPECT_EQ(dataOf(p.get()), before);
  }
}

}  // namespace
