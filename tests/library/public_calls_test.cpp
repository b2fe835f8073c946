// Calls and tables a host reaches only through the public headers and the shared library.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "norvale/dm31.h"
#include "norvale/knt.h"
#include "norvale/mmem.h"
#include "norvale/qdm.h"

namespace {

// The skin-mask calls hand out their codes in 64 bits: a host reads the whole register, so -2
// must arrive sign-extended, not as 4294967294.
TEST(PublicCalls, SkinMaskCallsReturnSixtyFourBitCodes) {
  struct Case {
    const char* name;
    // Each lambda returns the callee's own type and std::function widens it to 64 bits. An
    // unsigned 32-bit code would be widened with zeros and fail the comparison.
    std::function<int64_t()> call;
  };
  const Case cases[] = {
      {"QDM_Init", [] { return QDM_Init(nullptr, 0, nullptr); }},
      {"QDM_ResetFacesInImage", [] { return QDM_ResetFacesInImage(nullptr, nullptr, nullptr); }},
      {"QDM_SkinMaskDetect", [] { return QDM_SkinMaskDetect(nullptr, 0, nullptr, nullptr); }},
      {"QDM_SkinMaskSet", [] { return QDM_SkinMaskSet(nullptr, nullptr); }},
      {"QDM_EnableMultiThread", [] { return QDM_EnableMultiThread(nullptr, 1); }},
      {"QDM_ImgCreate", [] { return QDM_ImgCreate(nullptr, nullptr, 4, 4, QDM_IDX_Y); }},
      {"QDM_ImgFmtTrans", [] { return QDM_ImgFmtTrans(nullptr, nullptr); }},
      {"QDM_Cpy", [] { return QDM_Cpy(nullptr, nullptr); }},
      {"QDM_SetPixel", [] { return QDM_SetPixel(nullptr, 0, 0, 0); }},
  };
  // The pointers passed are null throughout while sizes and formats are plausible, so the shared
  // code -2 stands for the null arguments and not for a bad size.
  for (const Case& c : cases) EXPECT_EQ(c.call(), int64_t{-2}) << c.name;
}

TEST(PublicCalls, InteriorFormatOfAnIndexIsItsCodeOrTheIndexItself) {
  // The first four rows have a code of their own; 11 and 16 have none and must come back
  // unchanged, so an unmapped index isn't turned into zero or an error.
  const struct {
    uint32_t index;
    uint32_t code;
  } cases[] = {{QDM_IDX_Y, 0x10000011u}, {QDM_IDX_YUYV, 0x20000013u}, {QDM_IDX_YUV420Planar, 0x50000013u},
               {QDM_IDX_RGB, 0x00400013u}, {11, 11}, {16, 16}};
  for (const auto& c : cases) {
    QDM_IMG q{};
    q.i32Width = 6;
    q.i32Height = 4;
    q.u32FormatIndex = c.index;
    // One pitch serves all the formats, so it has to be carried over as given and not worked out
    // from the width and format.
    q.i32Pitch = 12;
    const DM31_IMG d = QDM_TransToInteriorImgFmt(&q);
    EXPECT_EQ(d.u32Format, c.code) << c.index;
    EXPECT_EQ(d.i32Width, 6);
    EXPECT_EQ(d.i32Height, 4);
    EXPECT_EQ(d.i32Pitch, 12);
  }
}

TEST(PublicCalls, RetouchTablesLinkThroughTheLibrary) {
  EXPECT_EQ(g_DM_wCOS1024[0], 1024);
  // The table is cosine times 1024 at four entries a degree: entry 240 is 60 degrees, 1024 x 0.5 =
  // 512, and entry 360 is 90 degrees, which gives 0.
  EXPECT_EQ(g_DM_wCOS1024[240], 512);
  EXPECT_EQ(g_DM_wCOS1024[360], 0);
  // Compared exactly, so the table must hold e rounded to six decimals; filling it with exp(1) at
  // full precision would fail. The same goes for ln 2 in the logarithm table.
  EXPECT_EQ(DM31_ExpTables.E1[4096], 2.718282);
  EXPECT_EQ(DM31_ExpTables.E0[89], 0.0);
  EXPECT_EQ(DM31_LogTables.L1[4096], 0.693147);
  EXPECT_EQ(DM31_NLWeights[0], 16);
  EXPECT_EQ(DM31_NLWeights[63], 0);
}

// A 6 x 4 planar 4:2:0 frame (format 0x601) with distinct bytes in every plane.
struct PlanarFrame {
  // The rows are wider than the picture: 8 bytes for 6 luma pixels and 4 bytes for 3 chroma
  // samples. A routine that mixes up width and pitch therefore reads wrong values. The view points
  // into these vectors, so a copied frame would still refer to the original's pixels.
  std::vector<uint8_t> y = std::vector<uint8_t>(8 * 4), u = std::vector<uint8_t>(4 * 2), v = std::vector<uint8_t>(4 * 2);
  QSVL_OFFSCREEN view{};
  PlanarFrame() {
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i);
    // Luma holds 0 to 31, U 100 to 107 and V 200 to 207, so a byte taken from the wrong plane can
    // be recognised.
    for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(100 + i), v[i] = static_cast<uint8_t>(200 + i);
    view.u32PixelArrayFormat = 0x601;
    view.i32Width = 6;
    view.i32Height = 4;
    view.pi32Pitch[0] = 8;
    view.pi32Pitch[1] = view.pi32Pitch[2] = 4;
    view.ppu8Plane[0] = y.data();
    view.ppu8Plane[1] = u.data();
    view.ppu8Plane[2] = v.data();
  }
};

TEST(PublicCalls, ReshapeCopiesAndViewsThroughTheHeader) {
  // Rows copied between different pitches; bytes beyond each row stay as they were.
  uint8_t src[3 * 7], dst[3 * 9];
  // Source bytes run from 1 to 21 and never equal the filler 0xEE, which is 238, so an overwritten
  // gap byte can't go unnoticed.
  for (int i = 0; i < 21; ++i) src[i] = static_cast<uint8_t>(i + 1);
  std::memset(dst, 0xEE, sizeof dst);
  kntMemCopy2D(dst, 9, src, 7, 5, 3);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 9; ++c) EXPECT_EQ(dst[r * 9 + c], c < 5 ? src[r * 7 + c] : 0xEE) << r << "," << c;

  PlanarFrame f;
  QSVL_OFFSCREEN sub{};
  kntFillOffscnData(&sub, &f.view, 2, 2, 1);
  // The new view shares the frame's pixels. An offset of 2 across and 2 down is 2 * 8 + 2 = 18
  // bytes into luma and, halved for chroma, 1 * 4 + 1 = 5 bytes into U and V.
  EXPECT_EQ(sub.ppu8Plane[0], f.y.data() + 2 * 8 + 2);
  EXPECT_EQ(sub.ppu8Plane[1], f.u.data() + 1 * 4 + 1);
  EXPECT_EQ(sub.ppu8Plane[2], f.v.data() + 1 * 4 + 1);
  EXPECT_EQ(sub.pi32Pitch[0], 8);

  PlanarFrame g;
  for (auto* p : {&g.y, &g.u, &g.v}) std::fill(p->begin(), p->end(), uint8_t{0});
  kntCopyOffscnData(&g.view, &f.view, 4, 2, 1);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 8; ++c) EXPECT_EQ(g.y[r * 8 + c], (r < 2 && c < 4) ? f.y[r * 8 + c] : 0) << r << "," << c;
  // A 4 x 2 copy covers 2 x 1 chroma samples: u[0] and u[1] arrive, u[2] lies past the end of that
  // row and v[4] starts the second row, so both stay 0.
  EXPECT_EQ(g.u[0], f.u[0]);
  EXPECT_EQ(g.u[1], f.u[1]);
  EXPECT_EQ(g.u[2], 0);
  EXPECT_EQ(g.v[4], 0);
}

TEST(PublicCalls, ReshapeCloneAllocatesPlanesWhenThereAreNone) {
  PlanarFrame f;
  // Just the format is set; null planes are what makes the clone allocate its own.
  QSVL_OFFSCREEN c{};
  c.u32PixelArrayFormat = 0x601;
  ASSERT_EQ(kntCloneOffscnData(nullptr, &c, &f.view, 6, 4, 1), 0);
  ASSERT_NE(c.ppu8Plane[0], nullptr);
  ASSERT_NE(c.ppu8Plane[1], nullptr);
  ASSERT_NE(c.ppu8Plane[2], nullptr);
  // The loops below step by 8 and 4 as literals, so they depend on the clone having these pitches.
  EXPECT_EQ(c.pi32Pitch[0], 8);
  EXPECT_EQ(c.pi32Pitch[1], 4);
  // Compares 6 bytes of each 8-byte row, and 3 of 4 for chroma, because the padding isn't part of
  // the picture and its content is left open.
  for (int r = 0; r < 4; ++r) EXPECT_EQ(std::memcmp(c.ppu8Plane[0] + r * 8, f.y.data() + r * 8, 6), 0) << r;
  for (int r = 0; r < 2; ++r) {
    EXPECT_EQ(std::memcmp(c.ppu8Plane[1] + r * 4, f.u.data() + r * 4, 3), 0) << r;
    EXPECT_EQ(std::memcmp(c.ppu8Plane[2] + r * 4, f.v.data() + r * 4, 3), 0) << r;
  }
  MMemFree(nullptr, c.ppu8Plane[0]);
}

}  // namespace
