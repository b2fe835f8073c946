// The whole-image skin table: its layout and reference colours, and the lookup forms.
#include <gtest/gtest.h>

#include <vector>

#include "matting/qse_internal.h"
#include "matting_test_util.h"
#include "models/qse_skin_lut.h"
#include "norvale/qse.h"

using namespace matting_test;

namespace {

// Checks a table of 262144 bytes that turns a Y, U, V triple into a skin value, then the calls
// that fill a mask from it. The table test pins a few entries and the overall shares. The
// extraction tests build YUYV frames, run them through a handle and recompute the expected byte
// from the same Y, U and V. The handle carries state between video calls, so there the order of
// frames decides the result.
TEST(QseSkinLut, HoldsTheReferenceColoursAndItsShape) {
  EXPECT_EQ(kQseSkinLutSize, 262144);
  EXPECT_EQ(g_pQseSkinLut[QseSkinLutIndex(128, 110, 150)], 255);
  EXPECT_EQ(g_pQseSkinLut[QseSkinLutIndex(100, 100, 160)], 255);
  EXPECT_EQ(g_pQseSkinLut[QseSkinLutIndex(128, 128, 128)], 37);
  EXPECT_EQ(g_pQseSkinLut[QseSkinLutIndex(16, 128, 128)], 17);
  long zeros = 0, full = 0, perBin[16] = {};
  for (int i = 0; i < kQseSkinLutSize; ++i) {
    zeros += g_pQseSkinLut[i] == 0;
    full += g_pQseSkinLut[i] == 255;
    // 262144 is 2^18, so shifting by 14 splits the table into 16 runs of 16384 entries and the
    // index never passes 15.
    perBin[i >> 14] += g_pQseSkinLut[i] != 0;
  }
  EXPECT_NEAR(zeros / double(kQseSkinLutSize), 0.82, 0.03);
  EXPECT_NEAR(full / double(kQseSkinLutSize), 0.07, 0.02);
  for (int b = 1; b < 16; ++b) EXPECT_GT(perBin[b], perBin[0]) << b;  // darkest bin smallest
  EXPECT_GT(perBin[0], 0);
}

TEST(AllSkinExtract, SizesTheMaskAndLeavesAnOddLastColumn) {
  QseHandle* h = nullptr;
  ASSERT_EQ(QSE_Create(nullptr, &h), 0);
  YuvPlanes p = syntheticFace(1920, 1080, 900, 500, 200, 260);
  Frame f = makeYuyv(p);
  VmskdMask m{};
  ASSERT_EQ(QSE_Image_AllSkinExtract(h, &f.img, &m), 0);
  EXPECT_EQ(m.width, 640);
  EXPECT_EQ(m.height, 360);
  // A table that marks every colour by its own index shows each output is one direct lookup.
  std::vector<uint8_t> table(kQseSkinLutSize);
  // Entries run from 1 to 254 and never reach 0, so a 0 in the mask cannot have come from a
  // lookup.
  for (int i = 0; i < kQseSkinLutSize; ++i) table[i] = static_cast<uint8_t>(1 + (i * 7 + (i >> 9)) % 254);
  YuvPlanes q = syntheticFace(101, 60, 50, 30, 20, 25);
  Frame g = makeYuyv(q);
  Mask cm(101, 60);
  ASSERT_EQ(nce::vmskd::allSkinExtract(h, &g.img, &cm.m, table.data()), 0);
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 100; ++x) {
      const uint8_t* pair = g.luma.data() + y * g.img.pitch[0] + 4 * (x / 2);
      // Four bytes hold two pixels as Y0 U Y1 V: x = 5 starts at byte 8 and takes its luma from
      // byte 10.
      EXPECT_EQ(cm.at(x, y), table[QseSkinLutIndex(pair[(x & 1) * 2], pair[1], pair[3])]);
    }
    // The buffer starts at 0xAB, so 0 here means the call wrote the column that has no partner
    // pixel.
    EXPECT_EQ(cm.at(100, y), 0);
  }
  QSE_Release(h);
}

// Frames wider than 65536 pixels are masked like any other: the zoom and conversion images made
// at the mask's size are not refused for their width.
TEST(AllSkinExtract, MasksAFrameWiderThan65536Pixels) {
  QseHandle* h = nullptr;
  ASSERT_EQ(QSE_Create(nullptr, &h), 0);
  for (int W : {65536, 65538, 70000}) {
    SCOPED_TRACE(W);
    constexpr int H = 2;
    Frame f;
    f.luma.resize(static_cast<size_t>(2 * W) * H);
    // The i / 4096 term breaks the 256-byte repeat of i * 7. A column wrapped by 65536 pixels
    // reads 131072 bytes away, where the value differs by 32.
    for (size_t i = 0; i < f.luma.size(); ++i) f.luma[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    f.img.format = VMSKD_FMT_YUYV, f.img.width = W, f.img.height = H;
    f.img.plane[0] = f.luma.data(), f.img.pitch[0] = 2 * W;
    Mask m(W, H);
    ASSERT_EQ(QSE_Image_AllSkinExtract(h, &f.img, &m.m), 0);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const uint8_t* pair = f.luma.data() + static_cast<size_t>(y) * 2 * W + 4 * (x / 2);
        ASSERT_EQ(m.at(x, y), g_pQseSkinLut[QseSkinLutIndex(pair[(x & 1) * 2], pair[1], pair[3])]) << x << "," << y;
      }
  }
  QSE_Release(h);
}

TEST(AllSkinExtract, VideoFormBlendsWithThePreviousMask) {
  QseHandle* h = nullptr;
  ASSERT_EQ(QSE_Create(nullptr, &h), 0);
  YuvPlanes a = syntheticFace(320, 240, 160, 120, 60, 80), b = syntheticFace(320, 240, 60, 60, 30, 40);
  Frame fa = makeYuyv(a), fb = makeYuyv(b);
  Mask first(320, 240), second(320, 240), direct(320, 240);
  ASSERT_EQ(QSE_Video_AllSkinExtract(h, &fa.img, &first.m), 0);
  ASSERT_EQ(QSE_Video_AllSkinExtract(h, &fb.img, &second.m), 0);
  // The image form on the second frame gives its mask without blending, which the check needs as
  // the other input.
  ASSERT_EQ(QSE_Image_AllSkinExtract(h, &fb.img, &direct.m), 0);
  for (int y = 0; y < 240; y += 7)
    for (int x = 0; x < 320; x += 5) {
      const int lo = std::min(first.at(x, y), direct.at(x, y)), hi = std::max(first.at(x, y), direct.at(x, y));
      // The blend leans to the smaller value whichever frame it came from: 0 and 255 give 63.
      EXPECT_EQ(second.at(x, y), (3 * lo + hi) >> 2);
    }
  QSE_Release(h);
}

}  // namespace
