// One handle over many frames: nothing of an earlier frame, or of a call that ran out of memory,
// reaches a later result.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/test_pool.h"
#include "frames.h"
#include "norvale/knt.h"

using namespace knt_test;

namespace {

struct Shot {
  uint32_t fmt;
  int w, h;
  int64_t orient;
  int faces;
  int64_t a, b;
  int dx, dy;  // where the first face's points sit
};

// Runs one frame of the shot on h (points of 16, or 95 for the modes that need them) and gives
// what it wrote: the destination when distinct, the frame otherwise.
std::vector<uint8_t> run_shot(KntContext* h, const Shot& s, int64_t mode, bool distinct, int32_t* rc) {
  Frame f(s.fmt, pattern_yuv(s.w, s.h));
  Frame d(s.fmt, pattern_yuv(s.w, s.h));
  KNT_INTENSITY lv{s.a, s.b};
  KNT_SetIntensity(h, &lv);
  std::vector<QVL_POINT> pts;
  for (int i = 0; i < s.faces; ++i) {
    std::vector<QVL_POINT> one(kFace16, kFace16 + 16);
    for (auto& p : one) p.x += s.dx + i * 60, p.y += s.dy + i * 20;
    if (mode >= 4) one = outlines::Outline95From16(one.data());
    pts.insert(pts.end(), one.begin(), one.end());
  }
  std::vector<QVL_RECT> rects(s.faces, QVL_RECT{0, 0, s.w, s.h});
  std::vector<int64_t> orients(s.faces, s.orient);
  KNT_FACEINFO faces{rects.data(), orients.data(), s.faces, pts.data(), static_cast<int64_t>(pts.size())};
  *rc = KNT_Transform(h, f.img(), &faces, distinct ? d.img() : f.img());
  return distinct ? d.bytes() : f.bytes();
}

std::string describe(const Shot& s, int64_t mode, bool distinct) {
  char b[160];
  std::snprintf(b, sizeof b, "mode %lld %s fmt %x %dx%d orient %lld faces %d levels %lld/%lld",
                static_cast<long long>(mode), distinct ? "into dst" : "in place", s.fmt, s.w, s.h,
                static_cast<long long>(s.orient), s.faces, static_cast<long long>(s.a), static_cast<long long>(s.b));
  return b;
}

}  // namespace

// Frame size, format, orientation, face count and levels change from frame to frame; each frame
// gives what a fresh handle gives it.
TEST(KntHandleReuse, FramesThatChangeEverythingGiveAFreshHandlesResult) {
  const uint32_t formats[] = {0x501, 0x506, 0x601, 0x603, 0x605, 0x801, 0x802, 0x803};
  const int sizes[][2] = {{160, 160}, {240, 200}, {200, 320}, {320, 176}};
  std::mt19937 rng(7);
  for (int64_t mode = 0; mode <= 5; ++mode)
    for (int64_t quality : {1, 2})
      for (bool distinct : {false, true}) {
        KntContext* h = nullptr;
        ASSERT_EQ(KNT_Init(nullptr, mode, quality, &h), 0);
        for (int frame = 0; frame < 12; ++frame) {
          Shot s{};
          s.fmt = formats[rng() % 8];
          const int* size = sizes[rng() % 4];
          s.w = size[0], s.h = size[1];
          s.orient = mode == 5 ? 1 : 1 + static_cast<int64_t>(rng() % 4);
          s.faces = s.w >= 240 ? 1 + static_cast<int>(rng() % 2) : 1;
          s.a = rng() % 101, s.b = rng() % 101;
          s.dx = s.faces == 2 ? 0 : static_cast<int>(rng() % (s.w - 159));
          s.dy = static_cast<int>(rng() % (s.h - 159));
          int32_t rcReused = 0, rcFresh = 0;
          const std::vector<uint8_t> reused = run_shot(h, s, mode, distinct, &rcReused);
          KntContext* fresh = nullptr;
          ASSERT_EQ(KNT_Init(nullptr, mode, quality, &fresh), 0);
          const std::vector<uint8_t> want = run_shot(fresh, s, mode, distinct, &rcFresh);
          KNT_UnInit(fresh);
          ASSERT_EQ(rcFresh, 0) << describe(s, mode, distinct);
          EXPECT_EQ(rcReused, 0) << describe(s, mode, distinct) << ", frame " << frame;
          EXPECT_TRUE(reused == want) << describe(s, mode, distinct) << ", frame " << frame;
        }
        KNT_UnInit(h);
      }
}

// A handle whose calls ran short of memory at every point of the eye and slender warps answers
// 4 or the whole warp, gives every byte back, and then warps as a fresh handle does.
TEST(KntHandleReuse, CallsShortOfMemoryLeaveTheHandleAsFresh) {
  for (uint32_t fmt : {0x501u, 0x601u, 0x803u})
    for (int64_t mode : {0, 1, 2})
      for (int64_t orient : {1, 2})
        for (bool distinct : {false, true}) {
          const Shot s{fmt, kSide, kSide, orient, 1, 80, 60, 0, 0};
          KntContext* fresh = nullptr;
          ASSERT_EQ(KNT_Init(nullptr, mode, 2, &fresh), 0);
          int32_t rc = 0;
          const std::vector<uint8_t> want = run_shot(fresh, s, mode, distinct, &rc);
          KNT_UnInit(fresh);
          ASSERT_EQ(rc, 0) << describe(s, mode, distinct);
          Pool pool(1 << 21);
          KntContext* h = nullptr;
          ASSERT_EQ(KNT_Init(pool.handle(), mode, 2, &h), 0);
          const RoomSweep n = SweepPoolRoom(pool, [&](MHandle) {
            int32_t r = 0;
            const std::vector<uint8_t> got = run_shot(h, s, mode, distinct, &r);
            if (r == 4) return RoomAnswer::kRefused;
            return r == 0 && got == want ? RoomAnswer::kWhole : RoomAnswer::kWrong;
          });
          EXPECT_TRUE(n.poolKeptWhole) << describe(s, mode, distinct);
          EXPECT_TRUE(n.whole) << describe(s, mode, distinct);
          EXPECT_GT(n.refused, 0) << describe(s, mode, distinct);
          EXPECT_EQ(n.wrong, 0) << describe(s, mode, distinct);
          EXPECT_TRUE(run_shot(h, s, mode, distinct, &rc) == want) << describe(s, mode, distinct);
          EXPECT_EQ(rc, 0);
          KNT_UnInit(h);
        }
}
