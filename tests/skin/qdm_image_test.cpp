// The skin library's image helpers a host builds its masks and seed images with: create, pixel
// access, copy, sub-image offset and format transfer, for every image index they can write.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/sweep_random.h"
#include "norvale/qdm.h"

namespace {

struct Index {
  uint32_t index;
  const char* name;
  bool chroma;  // chroma components are stored
};

constexpr Index kIndices[] = {
    {QDM_IDX_Y, "Y", false},
    {QDM_IDX_Y1VY0U, "Y1VY0U", true},
    {QDM_IDX_YUYV, "YUYV", true},
    {QDM_IDX_UYVY, "UYVY", true},
    {QDM_IDX_YUV420LP, "YUV420LP", true},
    {QDM_IDX_YUV420VU, "YUV420VU", true},
    {QDM_IDX_YUV420Planar, "YUV420Planar", true},
    {QDM_IDX_YUV422Planar, "YUV422Planar", true},
    {QDM_IDX_YUV422LP, "YUV422LP", true},
    {QDM_IDX_YUV444Planar, "YUV444Planar", true},
    {QDM_IDX_YUV, "YUV", true},
    {QDM_IDX_Y8U4V4, "Y8U4V4", true},
    {QDM_IDX_BGR, "BGR", true},
    {QDM_IDX_RGB, "RGB", true},
};

// A pixel whose second and third components are shared by each 2 x 2 block, so that every
// subsampling keeps them exactly.
uint32_t Pattern(int64_t x, int64_t y) {
  const uint32_t a = static_cast<uint32_t>(x * 13 + y * 29 + 7) & 0xFF;
  const uint32_t b = static_cast<uint32_t>((x / 2) * 37 + (y / 2) * 71 + 5) & 0xFF;
  const uint32_t c = static_cast<uint32_t>((x / 2) * 53 + (y / 2) * 17 + 9) & 0xFF;
  return a << 16 | b << 8 | c;
}

class QdmImage : public ::testing::TestWithParam<Index> {};

TEST_P(QdmImage, PixelsRoundTripThroughCopyAndOffset) {
  const Index ix = GetParam();
  constexpr int64_t kW = 16, kH = 6;  // a whole group of eight across for Y8U4V4
  QDM_IMG a{}, b{};
  ASSERT_EQ(QDM_ImgCreate(nullptr, &a, kW, kH, ix.index), 0) << ix.name;
  ASSERT_EQ(QDM_ImgCreate(nullptr, &b, kW, kH, ix.index), 0) << ix.name;
  EXPECT_EQ(a.u32FormatIndex, ix.index);
  const uint32_t mask = ix.chroma ? 0xFFFFFFu : 0xFF0000u;
  for (int64_t y = 0; y < kH; ++y)
    for (int64_t x = 0; x < kW; ++x) ASSERT_EQ(QDM_SetPixel(&a, x, y, Pattern(x, y)), 0);
  for (int64_t y = 0; y < kH; ++y)
    for (int64_t x = 0; x < kW; ++x)
      ASSERT_EQ(QDM_GetPixel(&a, x, y), Pattern(x, y) & mask) << ix.name << " at (" << x << ", " << y << ")";

  ASSERT_EQ(QDM_Cpy(&a, &b), 0) << ix.name;
  for (int64_t y = 0; y < kH; ++y)
    for (int64_t x = 0; x < kW; ++x) ASSERT_EQ(QDM_GetPixel(&b, x, y), Pattern(x, y) & mask) << ix.name << " copy";

  // A sub-image from an even corner (the corner of a chroma block) reads the same pixels.
  const QDM_IMG sub = QDM_ImgOffSet(&a, 8, 2);
  EXPECT_EQ(sub.u32FormatIndex, ix.index);
  for (int64_t y = 0; y < kH - 2; ++y)
    for (int64_t x = 0; x < kW - 8; ++x)
      ASSERT_EQ(QDM_GetPixel(&sub, x, y), Pattern(x + 8, y + 2) & mask) << ix.name << " offset";

  QDM_ImgRelease(nullptr, &a);
  QDM_ImgRelease(nullptr, &b);
}

INSTANTIATE_TEST_SUITE_P(Indices, QdmImage, ::testing::ValuesIn(kIndices),
                         [](const auto& info) { return std::string(info.param.name); });

// Every YUV index goes to B, G, R and back: luma within a level or two, the flat chroma of each
// block likewise.
TEST(QdmImageTransfer, YuvThroughBgrAndBackKeepsThePixels) {
  constexpr int64_t kW = 16, kH = 6;
  for (const Index& ix : kIndices) {
    if (!ix.chroma || ix.index == QDM_IDX_BGR || ix.index == QDM_IDX_RGB) continue;
    QDM_IMG yuv{}, bgr{}, back{};
    ASSERT_EQ(QDM_ImgCreate(nullptr, &yuv, kW, kH, ix.index), 0);
    ASSERT_EQ(QDM_ImgCreate(nullptr, &bgr, kW, kH, QDM_IDX_BGR), 0);
    ASSERT_EQ(QDM_ImgCreate(nullptr, &back, kW, kH, ix.index), 0);
    // Colours well inside the gamut, so that no channel clips on the way.
    auto colour = [](int64_t x, int64_t y) {
      const uint32_t Y = static_cast<uint32_t>(100 + x * 5 + y * 3), U = static_cast<uint32_t>(120 + (x / 2) * 2),
                     V = static_cast<uint32_t>(130 - (y / 2) * 3);
      return Y << 16 | U << 8 | V;
    };
    for (int64_t y = 0; y < kH; ++y)
      for (int64_t x = 0; x < kW; ++x) QDM_SetPixel(&yuv, x, y, colour(x, y));
    ASSERT_EQ(QDM_ImgFmtTrans(&yuv, &bgr), 0) << ix.name;
    ASSERT_EQ(QDM_ImgFmtTrans(&bgr, &back), 0) << ix.name;
    for (int64_t y = 0; y < kH; ++y)
      for (int64_t x = 0; x < kW; ++x) {
        const uint32_t want = colour(x, y), got = QDM_GetPixel(&back, x, y);
        for (int shift : {16, 8, 0})
          ASSERT_LE(std::abs(static_cast<int>((want >> shift) & 0xFF) - static_cast<int>((got >> shift) & 0xFF)), 2)
              << ix.name << " at (" << x << ", " << y << ") component " << (2 - shift / 8);
      }
    QDM_ImgRelease(nullptr, &yuv);
    QDM_ImgRelease(nullptr, &bgr);
    QDM_ImgRelease(nullptr, &back);
  }
}

// Images of any size, odd ones among them, made by the helpers and converted between every index
// and B, G, R both ways: the converters stay inside the planes the helpers made.
TEST(QdmImageTransfer, EveryIndexAtRandomSizesStaysInsideItsPlanes) {
  SweepRandom next(1732050u);
  for (int round = 0; round < 300; ++round) {
    const Index& ix = kIndices[static_cast<size_t>(round) % (sizeof kIndices / sizeof kIndices[0])];
    const int64_t w = next(1, 33), h = next(1, 33);
    QDM_IMG img{}, bgr{};
    if (QDM_ImgCreate(nullptr, &img, w, h, ix.index) != 0) continue;
    ASSERT_EQ(QDM_ImgCreate(nullptr, &bgr, w, h, QDM_IDX_BGR), 0);
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) QDM_SetPixel(&bgr, x, y, static_cast<uint32_t>(next(0, 0xFFFFFF)));
    EXPECT_GE(QDM_ImgFmtTrans(&bgr, &img), -101) << ix.name << " " << w << " x " << h;
    EXPECT_GE(QDM_ImgFmtTrans(&img, &bgr), -101) << ix.name << " " << w << " x " << h;
    QDM_IMG copy{};
    ASSERT_EQ(QDM_ImgCreate(nullptr, &copy, w, h, ix.index), 0);
    EXPECT_EQ(QDM_Cpy(&img, &copy), 0) << ix.name;
    QDM_ImgRelease(nullptr, &img);
    QDM_ImgRelease(nullptr, &bgr);
    QDM_ImgRelease(nullptr, &copy);
  }
}

}  // namespace
