// Soften by mask after a host mask whose scale leaves the pyramid's blocks only a few rows (or
// columns) of image: the margins beyond them must still be defined, so the softened frame is the
// same whatever the context's memory pool held before.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "norvale/mmem.h"
#include "norvale/qdm.h"

namespace {

struct PoolCase {
  const char* name;
  int W, H;    // grey image
  int MW, MH;  // host mask, all skin
  int64_t soften, white;
  bool threads;
};

std::ostream& operator<<(std::ostream& os, const PoolCase& c) { return os << c.name; }

enum class Fill { kZero, kOnes, kNoise };
const char* fill_name(Fill f) { return f == Fill::kZero ? "00" : f == Fill::kOnes ? "FF" : "noise"; }

// One soften of a textured frame, the context living in a pool prepared as `fill`.
std::vector<uint8_t> soften_in_pool(const PoolCase& c, Fill fill) {
  std::vector<uint8_t> pool(size_t{40} << 20, fill == Fill::kOnes ? 0xFF : 0x00);
  if (fill == Fill::kNoise) {
    uint32_t s = 2463534242u;
    for (auto& v : pool) v = static_cast<uint8_t>((s = s * 1664525u + 1013904223u) >> 24);
  }
  MHandle mm = MMemMgrCreate(pool.data(), pool.size());
  EXPECT_NE(mm, nullptr);
  std::vector<uint8_t> src(size_t(c.W) * c.H), out(src.size(), 0x11);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(90 + i * 7919 % 71);
  QdmSkinCtx* q = nullptr;
  EXPECT_EQ(QDM_Init(mm, 0, &q), 0);
  QDM_IMG img{};
  img.i32Width = c.W, img.i32Height = c.H, img.u32FormatIndex = QDM_IDX_Y, img.i32Pitch = c.W;
  img.pu8Data = src.data();
  QDM_IMG o = img;
  o.pu8Data = out.data();
  QVL_RECT face{c.W / 4, 0, 3 * c.W / 4, c.H};
  int64_t roll = 0;
  QdmFaces faces{&face, &roll, nullptr, 1, 0};
  EXPECT_EQ(QDM_ResetFacesInImage(q, &img, &faces), 0);
  QDM_SetSoftenLevel(q, c.soften);
  QDM_SetSkinWhiteLevel(q, c.white);
  QDM_EnableMultiThread(q, c.threads);
  std::vector<uint8_t> mb(size_t(c.MW) * c.MH, 255);
  QDM_IMG m{};
  m.i32Width = c.MW, m.i32Height = c.MH, m.i32Pitch = c.MW, m.pu8Data = mb.data();
  EXPECT_EQ(QDM_SkinMaskSet(q, &m), 0);
  EXPECT_EQ(QDM_SkinSoften(q, &img, &o), 0);
  QDM_UnInit(q);
  MMemMgrDestroy(mm);
  return out;
}

class SoftenPoolBytes : public ::testing::TestWithParam<PoolCase> {};

TEST_P(SoftenPoolBytes, FrameDoesNotDependOnWhatThePoolHeld) {
  const PoolCase& c = GetParam();
  const std::vector<uint8_t> first = soften_in_pool(c, Fill::kZero);
  for (Fill f : {Fill::kOnes, Fill::kNoise}) {
    const std::vector<uint8_t> out = soften_in_pool(c, f);
    for (size_t i = 0; i < out.size(); ++i)
      ASSERT_EQ(out[i], first[i]) << "pool " << fill_name(f) << " at " << i % c.W << "," << i / c.W;
  }
}

// Mask scales of 16 and more: the coarsest level holds a single image row, the finer ones two
// to eight, far fewer than their margins.
INSTANTIATE_TEST_SUITE_P(
    Frames, SoftenPoolBytes,
    ::testing::Values(PoolCase{"W32xH2_Scale16_White", 32, 2, 2, 2, 80, 77, false},
                      PoolCase{"W32xH8_Scale16_White", 32, 8, 2, 2, 80, 77, false},
                      PoolCase{"W64xH8_Scale16_White", 64, 8, 4, 4, 80, 77, false},
                      PoolCase{"W100xH2_Scale25_White", 100, 2, 4, 4, 80, 77, false},
                      PoolCase{"W1000xH8_Scale25_White", 1000, 8, 40, 40, 80, 77, false},
                      PoolCase{"W1000xH4_Scale25_White_Threads", 1000, 4, 40, 40, 80, 77, true},
                      PoolCase{"W32xH2_Scale16_SoftenOnly", 32, 2, 2, 2, 80, 0, false}),
    [](const ::testing::TestParamInfo<PoolCase>& i) { return i.param.name; });

}  // namespace
