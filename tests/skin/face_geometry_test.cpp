// The filters through the mask for faces of degenerate geometry: empty, one pixel, inverted,
// at each corner, outside the frame, larger than it, at the ends of 32 bits. Each answers a
// code and gives the same bytes whatever the context's pool held before (no sample read
// before it was written); the sanitizer builds check every access.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/sweep_random.h"
#include "qdm_fixture.h"

namespace {

using namespace qdmtest;

struct Outcome {
  std::vector<int64_t> codes;
  std::vector<uint8_t> input, frame;
};

Outcome RunFilters(uint32_t index, const QVL_RECT& face, int64_t roll, bool threads, uint8_t fill) {
  Yuv444 pic = Flat(96, 64, 150, 110, 155);
  SweepRandom rnd(61);
  for (auto& y : pic.y) y = uint8_t(rnd(0, 255));
  for (size_t i = 0; i < pic.u.size(); i += 7) pic.u[i] = 255, pic.v[i] = 0;  // saturated chroma
  std::vector<uint8_t> buf(size_t(24) << 20, fill);
  MHandle pool = MMemMgrCreate(buf.data(), buf.size());
  Outcome o;
  Frame fr(index, pic);
  o.input = fr.Bytes();
  {
    Ctx c(0, pool);
    o.codes.push_back(c.initCode);
    o.codes.push_back(ResetOne(c, fr.img(), face, roll));
    QDM_IMG m{};
    o.codes.push_back(QDM_SkinMaskDetect(c, 0, nullptr, &m));
    QDM_EnableMultiThread(c, threads);
    QDM_SetSoftenLevel(c, 80);
    QDM_SetSkinWhiteLevel(c, 40);
    QDM_SetSkinComplexionLevel(c, 60, 50);
    QDM_SetSkinRuddyLevel(c, 40);
    QDM_SetSkinBronzerLevel(c, 30);
    QDM_SetSkinMendLevel(c, 50);
    QDM_SetReflectorLevel(c, 50);
    o.codes.push_back(QDM_SkinSoften(c, fr.img(), fr.img()));
    o.codes.push_back(QDM_SkinComplexion(c, fr.img(), fr.img()));
    o.codes.push_back(QDM_SkinMend(c, fr.img(), fr.img()));
    o.codes.push_back(QDM_ReflectorEffect(c, fr.img(), fr.img()));
  }
  MMemMgrDestroy(pool);
  o.frame = fr.Bytes();
  return o;
}

TEST(FaceGeometry, DegenerateFacesGiveTheSameBytesWhateverThePoolHeld) {
  const QVL_RECT faces[] = {
      {0, 0, 0, 0},           {40, 30, 41, 31},        {50, 40, 20, 10},  // empty, one pixel, inverted
      {-40, -30, 2, 2},       {94, 62, 140, 100},      {-40, 60, 3, 120},  // the corners
      {94, -30, 200, 2},      {200, 200, 260, 260},    {-90, -90, -10, -10},  // outside
      {-50, -50, 150, 120},   {0, 0, 96, 64},          {-(1 << 30), -(1 << 30), 1 << 30, 1 << 30},
      {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
  };
  int filtered = 0;
  const uint32_t formats[] = {QDM_IDX_YUYV, QDM_IDX_YUV420LP, QDM_IDX_YUV420Planar, QDM_IDX_YUV422Planar};
  for (uint32_t index : formats)
    for (const QVL_RECT& f : faces)
      for (int64_t roll : {0, 90, 180, 270})
        for (bool threads : {false, true}) {
          SCOPED_TRACE(::testing::Message() << "format " << index << " face " << f.left << "," << f.top << ","
                                            << f.right << "," << f.bottom << " roll " << roll << " threads " << threads);
          const Outcome a = RunFilters(index, f, roll, threads, 0x00), b = RunFilters(index, f, roll, threads, 0xFF);
          EXPECT_EQ(a.codes, b.codes);
          EXPECT_TRUE(a.frame == b.frame) << "the frame depends on the pool's old bytes";
          filtered += a.frame != a.input;
        }
  EXPECT_GT(filtered, 100) << "faces that reach the frame are filtered";
}

}  // namespace
