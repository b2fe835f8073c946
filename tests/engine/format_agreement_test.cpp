// One picture gives the same beautified picture in either semi-planar 4:2:0 order, at any pitch,
// with its faces in any order, from either memory manager and when processed again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine_test_util.h"
#include "norvale/mmem.h"
#include "norvale/qvl.h"

namespace {

using nce::test::TestFrame;

constexpr int kW = 128, kH = 96;
constexpr QVL_POINT kFace16[16] = {{40, 32}, {38, 24}, {50, 22}, {52, 34}, {72, 34}, {74, 22},
                                   {86, 24}, {88, 32}, {50, 60}, {62, 56}, {74, 60}, {62, 66},
                                   {32, 48}, {96, 48}, {62, 80}, {62, 46}};

struct Picture {
  std::vector<uint8_t> y, u, v;  // u and v at half size
};

Picture make_picture() {
  Picture p;
  p.y.resize(kW * kH);
  p.u.resize(kW / 2 * kH / 2);
  p.v.resize(kW / 2 * kH / 2);
  for (int r = 0; r < kH; ++r)
    for (int c = 0; c < kW; ++c) {
      const double d = std::hypot(c - 64.0, r - 50.0);
      p.y[r * kW + c] = static_cast<uint8_t>(d < 38 ? 170 + ((r * 7 + c * 3) % 23) : 60 + (c + r) % 30);
    }
  for (int r = 0; r < kH / 2; ++r)
    for (int c = 0; c < kW / 2; ++c) {
      const double d = std::hypot(c * 2 - 64.0, r * 2 - 50.0);
      p.u[r * kW / 2 + c] = static_cast<uint8_t>(d < 38 ? 110 : 128 + c % 5);
      p.v[r * kW / 2 + c] = static_cast<uint8_t>(d < 38 ? 150 : 128 - r % 5);
    }
  return p;
}

void put(const Picture& p, TestFrame& f) {
  QSVL_OFFSCREEN& o = f.frame();
  for (int r = 0; r < kH; ++r) std::memcpy(o.ppu8Plane[0] + r * o.pi32Pitch[0], &p.y[r * kW], kW);
  for (int r = 0; r < kH / 2; ++r)
    for (int c = 0; c < kW / 2; ++c) {
      const uint8_t u = p.u[r * kW / 2 + c], v = p.v[r * kW / 2 + c];
      switch (o.u32PixelArrayFormat) {
        case QSVL_FMT_NV12: o.ppu8Plane[1][r * o.pi32Pitch[1] + 2 * c] = u; o.ppu8Plane[1][r * o.pi32Pitch[1] + 2 * c + 1] = v; break;
        case QSVL_FMT_NV21: o.ppu8Plane[1][r * o.pi32Pitch[1] + 2 * c] = v; o.ppu8Plane[1][r * o.pi32Pitch[1] + 2 * c + 1] = u; break;
        default: o.ppu8Plane[1][r * o.pi32Pitch[1] + c] = u; o.ppu8Plane[2][r * o.pi32Pitch[2] + c] = v; break;
      }
    }
}

Picture get(const QSVL_OFFSCREEN& o) {
  Picture p = make_picture();
  for (int r = 0; r < kH; ++r) std::memcpy(&p.y[r * kW], o.ppu8Plane[0] + r * o.pi32Pitch[0], kW);
  for (int r = 0; r < kH / 2; ++r)
    for (int c = 0; c < kW / 2; ++c) {
      uint8_t& u = p.u[r * kW / 2 + c];
      uint8_t& v = p.v[r * kW / 2 + c];
      switch (o.u32PixelArrayFormat) {
        case QSVL_FMT_NV12: u = o.ppu8Plane[1][r * o.pi32Pitch[1] + 2 * c]; v = o.ppu8Plane[1][r * o.pi32Pitch[1] + 2 * c + 1]; break;
        case QSVL_FMT_NV21: v = o.ppu8Plane[1][r * o.pi32Pitch[1] + 2 * c]; u = o.ppu8Plane[1][r * o.pi32Pitch[1] + 2 * c + 1]; break;
        default: u = o.ppu8Plane[1][r * o.pi32Pitch[1] + c]; v = o.ppu8Plane[2][r * o.pi32Pitch[2] + c]; break;
      }
    }
  return p;
}

Picture run(uint32_t model, uint32_t fmt, int pad, int faces = 1) {
  const Picture src = make_picture();
  TestFrame in(fmt, kW, kH, 0, pad), out(fmt, kW, kH, 0, pad);
  put(src, in);
  QVL_HANDLE h = nullptr;
  EXPECT_EQ(QVL_Create(nullptr, nullptr, &h), 0);
  QVL_FACERECT f{};
  std::vector<QVL_POINT> pts(16 * 2);
  std::vector<OutlineRef> refs(2);
  for (int i = 0; i < faces; ++i) {
    f.rcFace[i] = QVL_RECT{24, 10, 104, 90};
    std::memcpy(&pts[16 * i], kFace16, sizeof kFace16);
    refs[i] = OutlineRef{&pts[16 * i], 16};
  }
  f.lFaceNum = faces;
  QVL_PARAM param{};
  EXPECT_EQ(QVL_ResetFaceInImage(h, &in.frame(), &f, refs.data(), &param, nullptr, model), 0);
  QVL_PARAM req = param;
  QVL_Set_Status(req.eSkinSoften.status, QVL_STATUS_ENABLE, -1); req.eSkinSoften.lLevel = 80;
  QVL_Set_Status(req.eSkinBright.status, QVL_STATUS_ENABLE, -1); req.eSkinBright.lLevel = 50;
  QVL_Set_Status(req.eEyeEnlargment.status, QVL_STATUS_ENABLE, -1); req.eEyeEnlargment.lLevel = 60;
  QVL_Set_Status(req.eSlenderFace.status, QVL_STATUS_ENABLE, -1); req.eSlenderFace.lLevel = 60;
  EXPECT_EQ(QVL_Process(h, &in.frame(), &req, nullptr, &out.frame(), nullptr, nullptr), 0);
  QVL_Release(h);
  return get(out.frame());
}

bool same(const Picture& a, const Picture& b) { return a.y == b.y && a.u == b.u && a.v == b.v; }

// The two semi-planar orders hold the same samples and a wider pitch only adds padding: the
// preview, alternative-preview and capture words all give the same picture.
TEST(FormatAgreement, ChromaOrderAndPitchDoNotChangeTheResult) {
  const Picture source = make_picture();
  for (const uint32_t model : {0x111380u, 0x10302u, 0x100101u}) {
    const Picture ref = run(model, QSVL_FMT_NV21, 0);
    EXPECT_FALSE(same(ref, source)) << std::hex << model;
    EXPECT_TRUE(same(ref, run(model, QSVL_FMT_NV21, 24))) << std::hex << model;
    EXPECT_TRUE(same(ref, run(model, QSVL_FMT_NV12, 0))) << std::hex << model;
    EXPECT_TRUE(same(ref, run(model, QSVL_FMT_NV12, 24))) << std::hex << model;
    EXPECT_TRUE(same(run(model, QSVL_FMT_I420, 0), run(model, QSVL_FMT_I420, 24))) << std::hex << model;
  }
}

// Two faces side by side in a frame twice as wide: the result does not depend on the order of
// the faces in the host's list, on the memory manager (process heap or a host pool), nor on a
// repeat of the same reset and processing on one context.
std::vector<uint8_t> two_faces(uint32_t model, MHandle mem, bool swapped, int calls) {
  constexpr int w = 2 * kW;
  const Picture src = make_picture();
  TestFrame in(QSVL_FMT_NV21, w, kH, 0), out(QSVL_FMT_NV21, w, kH, 0);
  QSVL_OFFSCREEN& o = in.frame();
  for (int r = 0; r < kH; ++r)
    for (int c = 0; c < w; ++c) o.ppu8Plane[0][r * o.pi32Pitch[0] + c] = static_cast<uint8_t>(src.y[r * kW + c % kW] + c / kW * 9);
  for (int r = 0; r < kH / 2; ++r)
    for (int c = 0; c < w / 2; ++c) {
      o.ppu8Plane[1][r * o.pi32Pitch[1] + 2 * c] = src.v[r * kW / 2 + c % (kW / 2)];
      o.ppu8Plane[1][r * o.pi32Pitch[1] + 2 * c + 1] = src.u[r * kW / 2 + c % (kW / 2)];
    }
  QVL_HANDLE h = nullptr;
  EXPECT_EQ(QVL_Create(mem, nullptr, &h), 0);
  QVL_FACERECT f{};
  QVL_POINT pts[2][16];
  OutlineRef refs[2];
  for (int i = 0; i < 2; ++i) {
    const int slot = swapped ? 1 - i : i;
    f.rcFace[slot] = QVL_RECT{24 + kW * i, 10, 104 + kW * i, 90};
    for (int k = 0; k < 16; ++k) pts[slot][k] = QVL_POINT{kFace16[k].x + kW * i, kFace16[k].y};
    refs[slot] = OutlineRef{pts[slot], 16};
  }
  f.lFaceNum = 2;
  for (int call = 0; call < calls; ++call) {
    QVL_PARAM param{};
    EXPECT_EQ(QVL_ResetFaceInImage(h, &in.frame(), &f, refs, &param, nullptr, model), 0);
    QVL_Set_Status(param.eSkinSoften.status, QVL_STATUS_ENABLE, -1);
    param.eSkinSoften.lLevel = 80;
    QVL_Set_Status(param.eSkinBright.status, QVL_STATUS_ENABLE, -1);
    param.eSkinBright.lLevel = 50;
    QVL_Set_Status(param.eEyeEnlargment.status, QVL_STATUS_ENABLE, -1);
    param.eEyeEnlargment.lLevel = 60;
    QVL_Set_Status(param.eSlenderFace.status, QVL_STATUS_ENABLE, -1);
    param.eSlenderFace.lLevel = 60;
    out.fill(0);
    EXPECT_EQ(QVL_Process(h, &in.frame(), &param, nullptr, &out.frame(), nullptr, nullptr), 0);
  }
  QVL_Release(h);
  return nce::test::image_bytes(out.frame());
}

TEST(FormatAgreement, FaceOrderMemoryManagerAndARepeatDoNotChangeTheResult) {
  std::vector<uint8_t> pool(64 << 20);
  MHandle mem = MMemMgrCreate(pool.data(), pool.size());
  ASSERT_NE(mem, nullptr);
  for (const uint32_t model : {0x111380u, 0x10302u, 0x100101u}) {
    const std::vector<uint8_t> ref = two_faces(model, nullptr, false, 1);
    EXPECT_EQ(ref, two_faces(model, nullptr, true, 1)) << std::hex << model;
    EXPECT_EQ(ref, two_faces(model, mem, false, 1)) << std::hex << model;
    EXPECT_EQ(ref, two_faces(model, nullptr, false, 3)) << std::hex << model;
  }
  MMemMgrDestroy(mem);
}

}  // namespace
