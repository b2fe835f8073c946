// The warps across pixel formats, orientations and awkward faces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "frames.h"
#include "norvale/knt.h"
#include "common/sweep_random.h"

using namespace knt_test;

namespace {

// The face's points in a frame whose face lies with orientation code orient: the upright points
// are those of the turned working frame.
std::vector<QVL_POINT> face_points(int64_t orient, bool outline95) {
  std::vector<QVL_POINT> up = outline95 ? outlines::Outline95From16(kFace16) : std::vector<QVL_POINT>(kFace16, kFace16 + 16);
  for (QVL_POINT& p : up) {
    if (p.x == 0 && p.y == 0) continue;  // unused outline slots
    const QVL_POINT u = p;
    if (orient == 2) p = QVL_POINT{u.y, kSide - u.x};
    if (orient == 3) p = QVL_POINT{kSide - u.y, u.x};
    if (orient == 4) p = QVL_POINT{kSide - u.x, kSide - u.y};
  }
  return up;
}

// Formats grouped by the arithmetic their kernels share: packed and planar apply both
// displacements, semi-planar only one, so luma agrees within a group.
struct FormatRow {
  uint32_t format;
  int group;
};
const FormatRow kFormats[] = {{0x501, 0}, {0x506, 0}, {0x601, 0}, {0x605, 0}, {0x603, 0},
                              {0x801, 1}, {0x802, 1}, {0x803, 1}};

std::vector<uint8_t> warped_luma(uint32_t fmt, int64_t mode, int64_t q, int64_t a, int64_t b, int64_t orient,
                                 const std::vector<QVL_POINT>& pts) {
  Frame f(fmt, pattern_yuv(kSide, kSide));
  EXPECT_EQ(run_knt(f.img(), mode, q, a, b, pts.data(), static_cast<int64_t>(pts.size()), orient), 0)
      << std::hex << fmt << std::dec << " mode " << mode;
  return f.luma_plane();
}

}  // namespace

TEST(KntWarps, SameWarpGivesSameLumaInEveryFormat) {
  // semiOwn: semi-planar kernels apply one displacement only, so they form their own family.
  // packedRows: rows the packed kernels also work (the eye block's and the grid's last rows).
  const struct { const char* name; int64_t mode, q, a, b, orient; bool outline95, semiOwn; int packedRows; } warps[] = {
      {"slender", 1, 2, 60, 0, 1, false, true, 0},
      {"slender video", 1, 1, 60, 0, 1, false, true, 0},
      {"slender upside down", 1, 2, 60, 0, 4, false, true, 0},
      {"slender on side", 1, 2, 60, 0, 2, false, true, 0},
      {"slender other side", 1, 2, 60, 0, 3, false, true, 0},
      {"slender on side video", 1, 1, 60, 0, 2, false, true, 0},
      {"eye", 2, 2, 80, 0, 1, false, false, 2},
      {"eye video", 2, 1, 80, 0, 1, false, false, 2},
      {"eye on side", 2, 2, 80, 0, 3, false, false, 2},
      {"slender and eye", 0, 2, 60, 80, 1, false, true, 2},
      {"smile", 3, 2, 80, 0, 1, true, false, 1},
      {"smile on side", 3, 2, 80, 0, 2, true, false, 1},
      {"cheek lift", 4, 2, 80, 0, 1, true, false, 2},
      {"highlight", 5, 2, 80, 0, 1, true, false, 0},
  };
  const Yuv orig = pattern_yuv(kSide, kSide);
  for (const auto& w : warps) {
    const auto pts = face_points(w.orient, w.outline95);
    const auto planar = warped_luma(0x601, w.mode, w.q, w.a, w.b, w.orient, pts);
    const auto semi = warped_luma(0x801, w.mode, w.q, w.a, w.b, w.orient, pts);
    // Turned faces at quality 1 take the nearest row in 4:2:0 only; 0x803 stays linear.
    const bool rotatedVideo = w.q == 1 && (w.orient == 2 || w.orient == 3);
    const auto semiLinear = rotatedVideo ? warped_luma(0x801, w.mode, 2, w.a, w.b, w.orient, pts) : semi;
    EXPECT_NE(planar, orig.y) << w.name << " changes nothing";
    for (const FormatRow& r : kFormats) {
      const auto luma = warped_luma(r.format, w.mode, w.q, w.a, w.b, w.orient, pts);
      const bool isSemi = r.format >= 0x800, isPacked = r.format < 0x600;
      const auto& ref = !(isSemi && w.semiOwn) ? planar : r.format == 0x803 ? semiLinear : semi;
      int rows = 0;
      for (int y = 0; y < kSide; ++y) {
        bool differs = false;
        for (int x = 0; x < kSide; ++x) differs |= luma[y * kSide + x] != ref[y * kSide + x];
        rows += differs;
      }
      EXPECT_LE(rows, isPacked ? w.packedRows : 0) << w.name << " " << std::hex << r.format;
    }
  }
}

// Semi-planar slender face interpolates between two source columns (upright face) or rows (face
// on its side) at full quality and takes the nearest one at video quality, except that a face on
// its side in 4:2:2 stays linear. On a ramp of 4 per column or row along the displacement the
// nearest sample keeps every luma a multiple of 4; a linear one lands between them.
TEST(KntWarps, SemiPlanarSlenderSamplesLinearlyOnlyAtFullQuality) {
  for (const int64_t orient : {1, 2, 3}) {
    Yuv ramp = constant_yuv(kSide, kSide, 0, 100, 150);
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x)
        ramp.y[static_cast<size_t>(y) * kSide + x] = static_cast<uint8_t>(4 * (orient == 1 ? x : y));
    const auto pts = face_points(orient, false);
    for (uint32_t fmt : {0x801u, 0x802u, 0x803u})
      for (int64_t q : {1, 2}) {
        Frame f(fmt, ramp);
        ASSERT_EQ(run_knt(f.img(), 1, q, 100, 0, pts.data(), static_cast<int64_t>(pts.size()), orient), 0);
        const auto luma = f.luma_plane();
        int changed = 0, between = 0;
        for (size_t i = 0; i < luma.size(); ++i) {
          changed += luma[i] != ramp.y[i];
          between += luma[i] % 4 != 0;
        }
        const std::string tag =
            std::to_string(fmt) + " quality " + std::to_string(q) + " orientation " + std::to_string(orient);
        EXPECT_GT(changed, 500) << tag;
        if (q == 1 && (orient == 1 || fmt != 0x803)) {
          EXPECT_EQ(between, 0) << tag;
        } else {
          EXPECT_GT(between, 200) << tag;
        }
      }
  }
}

// At video quality the semi-planar slender face takes the nearest column c of the region for a
// right-half pixel x and column w - c - 1 for its mirror w - x on the left. On a ramp of one
// level per frame column, with the region at frame column L, the pair therefore adds up to
// 2L + w - 1 where the warp wrote it and to 2L + w where it left both pixels as they were.
TEST(KntWarps, SemiPlanarVideoSlenderMirrorsTheNearestColumn) {
  Yuv ramp = constant_yuv(kSide, kSide, 0, 100, 150);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) ramp.y[static_cast<size_t>(y) * kSide + x] = static_cast<uint8_t>(x);
  const auto pts = face_points(1, false);
  for (uint32_t fmt : {0x801u, 0x802u, 0x803u}) {
    Frame f(fmt, ramp);
    KntContext* h = nullptr;
    ASSERT_EQ(KNT_Init(nullptr, 1, 1, &h), 0);
    QVL_RECT face{0, 0, kSide, kSide};
    const int64_t levels[2] = {100, 0};
    KntRegionList* list = nullptr;
    ASSERT_EQ(KNT_GetTransformRegion(h, f.img(), &face, 1, pts.data(), 16, 1, levels, &list), 0);
    const QVL_RECT r = list->pRects[0];
    KNT_UnInit(h);
    ASSERT_EQ(run_knt(f.img(), 1, 1, 100, 0, pts.data(), static_cast<int64_t>(pts.size())), 0);
    const int L = r.left, w = r.right - r.left;
    int written = 0, wrong = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = w / 2 + 1; x < w - 1; ++x) {
        const int sum = f.luma(L + x, y) + f.luma(L + w - x, y);
        written += sum == 2 * L + w - 1;
        wrong += sum != 2 * L + w - 1 && sum != 2 * L + w;
      }
    EXPECT_EQ(wrong, 0) << std::hex << fmt;
    EXPECT_GT(written, 500) << std::hex << fmt;
  }
}

// The eye bubble samples between two source rows by the fraction of the way from one to the
// next. On a vertical ramp of 8 levels per row a sample that far between rows r and r + 1 is
// 8 r plus 8 times the fraction, truncated: remainders below 4 and from 4 up both occur over
// even rows as over odd ones (video quality, so no sharpening follows).
TEST(KntWarps, EyeBubbleInterpolatesBetweenRowsByTheirFraction) {
  Yuv ramp = constant_yuv(kSide, kSide, 0, 128, 128);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x)
      ramp.y[static_cast<size_t>(y) * kSide + x] = static_cast<uint8_t>(std::clamp(8 * (y - 24), 0, 255));
  const auto pts = face_points(1, false);
  for (uint32_t fmt : {0x501u, 0x601u, 0x801u}) {
    Frame f(fmt, ramp);
    ASSERT_EQ(run_knt(f.img(), 2, 1, 100, 0, pts.data(), static_cast<int64_t>(pts.size())), 0);
    int halves[2][2] = {};  // [row parity][remainder below 4, from 4]
    int changed = 0;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        const int v = f.luma(x, y);
        if (v == ramp.y[static_cast<size_t>(y) * kSide + x] || v == 0 || v == 255) continue;
        ++changed;
        ++halves[(v >> 3) & 1][(v & 7) >= 4];
      }
    EXPECT_GT(changed, 100) << std::hex << fmt;
    for (int parity = 0; parity < 2; ++parity)
      for (int half = 0; half < 2; ++half)
        EXPECT_GT(halves[parity][half], 10) << std::hex << fmt << " rows of parity " << parity << ", half " << half;
  }
}

// The eye step of mode 0 writes back only the sharpened luma at full quality, so each eye keeps
// its chroma; alone (mode 2) it writes the enlarged eye whole. Their luma is the same. At video
// quality both write the enlarged eye whole and agree byte for byte.
TEST(KntWarps, EyeStepOfTheCombinedModeKeepsChromaAtFullQuality) {
  for (const FormatRow& r : kFormats)
    for (int64_t orient : {1, 2}) {
      const auto pts = face_points(orient, false);
      const Yuv pic = pattern_yuv(kSide, kSide);
      const std::string tag = std::to_string(r.format) + " orient " + std::to_string(orient);
      for (int64_t q : {2, 1}) {
        Frame both(r.format, pic), alone(r.format, pic), orig(r.format, pic);
        ASSERT_EQ(run_knt(both.img(), 0, q, 0, 90, pts.data(), 16, orient), 0) << tag;
        ASSERT_EQ(run_knt(alone.img(), 2, q, 90, 0, pts.data(), 16, orient), 0) << tag;
        EXPECT_NE(alone.luma_plane(), orig.luma_plane()) << tag << " q " << q;
        EXPECT_EQ(both.luma_plane(), alone.luma_plane()) << tag << " q " << q;
        int kept = 0, moved = 0;
        for (int y = 0; y < kSide; ++y)
          for (int x = 0; x < kSide; ++x) {
            kept += both.u(x, y) == orig.u(x, y) && both.v(x, y) == orig.v(x, y);
            moved += alone.u(x, y) != orig.u(x, y) || alone.v(x, y) != orig.v(x, y);
          }
        if (q == 2) {
          EXPECT_EQ(kept, kSide * kSide) << tag << ": mode 0 keeps every chroma sample";
          EXPECT_GT(moved, 0) << tag << ": mode 2 moves the eyes' chroma";
        } else {
          EXPECT_EQ(both.bytes(), alone.bytes()) << tag;
        }
      }
    }
}

TEST(KntWarps, ConstantFramesStayConstantInEveryFormatAndOrientation) {
  for (const FormatRow& r : kFormats)
    for (int64_t orient = 1; orient <= 4; ++orient)
      for (int64_t mode = 0; mode <= 5; ++mode)
        for (int64_t q = 1; q <= 2; ++q) {
          Frame f(r.format, constant_yuv(kSide, kSide, 120, 90, 170));
          const auto pts = face_points(orient, mode >= 4);
          ASSERT_EQ(run_knt(f.img(), mode, q, 100, 100, pts.data(), static_cast<int64_t>(pts.size()), orient), 0);
          for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
              if (mode != 5) {
                ASSERT_EQ(f.luma(x, y), 120) << std::hex << r.format << std::dec << " m" << mode << " o" << orient;
              }
              ASSERT_EQ(f.u(x, y), 90) << std::hex << r.format << std::dec << " m" << mode << " o" << orient;
              ASSERT_EQ(f.v(x, y), 170) << std::hex << r.format << std::dec << " m" << mode << " o" << orient;
            }
          }
        }
}

TEST(KntWarps, HighlightBrightensTheBridgeAndChangesLumaOnly) {
  const std::vector<QVL_POINT> p95 = outlines::Outline95From16(kFace16);
  Frame f(0x601, constant_yuv(kSide, kSide, 120, 90, 170));
  ASSERT_EQ(run_knt(f.img(), 5, 2, 100, 0, p95.data(), 95), 0);
  int brighter = 0, darker = 0;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      brighter += f.luma(x, y) > 120;
      darker += f.luma(x, y) < 119;
    }
  EXPECT_GT(brighter, 20);
  EXPECT_GT(darker, 20);
  EXPECT_GT(f.luma(80, 64), 120);  // on the bridge, between the inner eye corners and the tip
}

// At highlight level 0 the frame is left as it was, whatever the unused level B holds; the blend
// through the masks would otherwise still take one step off the luma under them.
TEST(KntWarps, HighlightAtLevelZeroChangesNothing) {
  const std::vector<QVL_POINT> p95 = outlines::Outline95From16(kFace16);
  const struct { uint32_t format; int64_t b; } rows[] = {{0x601, 50}, {0x601, 100}, {0x506, 50}, {0x803, 1}};
  for (const auto& row : rows) {
    Frame f(row.format, constant_yuv(kSide, kSide, 120, 90, 170));
    const auto before = f.bytes();
    ASSERT_EQ(run_knt(f.img(), 5, 2, 0, row.b, p95.data(), 95), 0) << std::hex << row.format;
    EXPECT_EQ(f.bytes(), before) << std::hex << row.format << std::dec << " level B " << row.b;
  }
}

TEST(KntWarps, PixelsOutsideTheRegionsKeepTheirValues) {
  for (int64_t mode : {0, 1, 2, 3}) {
    for (int64_t orient : {1, 2}) {
      const auto p16 = face_points(orient, false);
      Frame f(0x601, pattern_yuv(kSide, kSide));
      const auto before = f.luma_plane();
      KntContext* h = nullptr;
      ASSERT_EQ(KNT_Init(nullptr, mode, 2, &h), 0);
      QVL_RECT face{0, 0, kSide, kSide};
      const int64_t levels[2] = {100, 100};
      KntRegionList* list = nullptr;
      ASSERT_EQ(KNT_GetTransformRegion(h, f.img(), &face, orient, p16.data(), 16, mode, levels, &list), 0);
      std::vector<QVL_RECT> rects(list->pRects, list->pRects + list->lCount);
      KNT_UnInit(h);
      ASSERT_EQ(run_knt(f.img(), mode, 2, 100, 100, p16.data(), 16, orient), 0);
      const auto after = f.luma_plane();
      size_t changed = 0;
      for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
          bool inside = false;
          for (const QVL_RECT& r : rects) inside |= x >= r.left && x < r.right && y >= r.top && y < r.bottom;
          changed += after[y * kSide + x] != before[y * kSide + x];
          if (!inside) {
            ASSERT_EQ(after[y * kSide + x], before[y * kSide + x]) << mode << " at " << x << "," << y;
          }
        }
      }
      EXPECT_GT(changed, 100u) << mode;
      for (const QVL_RECT& r : rects) {
        EXPECT_EQ(r.left % 2, 0);
        EXPECT_EQ(r.top % 2, 0);
        if (orient == 2) {
          EXPECT_GE(r.top, 2);
          EXPECT_LE(r.bottom, kSide - 2);
        }
      }
    }
  }
}

// The expression warps work each region in its own coordinates: the same face placed further
// right and down in a larger frame comes out the same, moved with it.
TEST(KntWarps, ExpressionWarpsMoveWithTheFace) {
  const Yuv small = pattern_yuv(kSide, kSide);
  const struct { int x, y; } offsets[] = {{0, 32}, {32, 0}, {16, 48}};
  for (int64_t mode : {3, 4})
    for (const auto& o : offsets) {
      const auto pts = face_points(1, mode == 4);
      Frame ref(0x601, small);
      ASSERT_EQ(run_knt(ref.img(), mode, 2, 100, 100, pts.data(), static_cast<int64_t>(pts.size())), 0);
      const int W = kSide + o.x, H = kSide + o.y;
      Yuv big = constant_yuv(W, H, 30, 128, 128);
      for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
          const size_t from = static_cast<size_t>(y) * kSide + x, to = static_cast<size_t>(y + o.y) * W + x + o.x;
          big.y[to] = small.y[from];
          big.u[to] = small.u[from];
          big.v[to] = small.v[from];
        }
      std::vector<QVL_POINT> moved = pts;
      for (QVL_POINT& p : moved)
        if (p.x != 0 || p.y != 0) p = QVL_POINT{p.x + o.x, p.y + o.y};  // unused outline slots stay
      Frame f(0x601, big);
      KntContext* h = nullptr;
      ASSERT_EQ(KNT_Init(nullptr, mode, 2, &h), 0);
      KNT_INTENSITY lv{100, 100};
      KNT_SetIntensity(h, &lv);
      QVL_RECT face{o.x, o.y, W, H};
      int64_t orient = 1;
      KNT_FACEINFO info{&face, &orient, 1, moved.data(), static_cast<int64_t>(moved.size())};
      ASSERT_EQ(KNT_Transform(h, f.img(), &info, f.img()), 0);
      KNT_UnInit(h);
      size_t differ = 0;
      for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) differ += f.luma(x + o.x, y + o.y) != ref.luma(x, y);
      EXPECT_EQ(differ, 0u) << "mode " << mode << " offset " << o.x << "," << o.y;
    }
}

TEST(KntWarps, FacesAtTheEdgesAndPointsOutsideTheFrameStayInsideThePlanes) {
  const struct { const char* name; QVL_POINT p[4]; } rows[] = {
      {"top left corner", {{0, 0}, {20, 0}, {2, 18}, {18, 18}}},
      {"bottom right corner", {{140, 110}, {159, 110}, {144, 127}, {158, 127}}},
      {"far outside", {{-100000, -5000}, {900000, -5000}, {-3000, 700000}, {4000000, 800000}}},
      {"all equal", {{80, 64}, {80, 64}, {80, 64}, {80, 64}}},
      {"tiny", {{80, 64}, {83, 64}, {80, 67}, {83, 67}}},
  };
  for (const auto& r : rows)
    for (const FormatRow& fr : kFormats)
      for (int64_t orient = 1; orient <= 4; ++orient)
        for (int64_t mode = 0; mode <= 3; ++mode) {
          Frame f(fr.format, pattern_yuv(kSide, kSide));
          const int32_t rc = run_knt(f.img(), mode, 2, 100, 100, r.p, 4, orient);
          EXPECT_TRUE(rc == 0 || rc == 2) << r.name << " " << rc;
        }
  // Host 95-point outlines far out, rolled faces and the highlight.
  std::vector<QVL_POINT> wild = outlines::Outline95From16(kFace16);
  for (auto& p : wild) { p.x = p.x * 4000 - 7; p.y = -p.y * 3000; }
  std::vector<QVL_POINT> rolled = outlines::Outline95From16(kFace16);
  rolled[57].y += 30;  // about 30 degrees of roll
  for (const auto* pts : {&wild, &rolled})
    for (const FormatRow& fr : kFormats)
      for (int64_t mode = 3; mode <= 5; ++mode) {
        Frame f(fr.format, pattern_yuv(kSide, kSide));
        const int32_t rc = run_knt(f.img(), mode, 2, 100, 0, pts->data(), 95, 2);
        EXPECT_TRUE(rc == 0 || rc == 2) << rc;
      }
}

TEST(KntWarps, RolledHighlightStaysOnTheFace) {
  std::vector<QVL_POINT> rolled = outlines::Outline95From16(kFace16);
  rolled[57].y += 25;
  Frame f(0x801, constant_yuv(kSide, kSide, 120, 90, 170));
  ASSERT_EQ(run_knt(f.img(), 5, 2, 100, 0, rolled.data(), 95), 0);
  int changed = 0;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x)
      if (f.luma(x, y) != 120) {
        ++changed;
        EXPECT_TRUE(x >= 40 && x < 120 && y >= 20 && y < 110) << x << "," << y;
      }
  EXPECT_GT(changed, 20);
}

// A face rolled by 25 degrees about the frame's centre gets the light band of the upright face
// turned with it: the centroid of the raised luma is the upright one turned about that centre,
// to within 2 px (a whole-degree roll, rounded points). The shade is left out: its outer points
// follow the brows, whose offsets depend on where the face lies in the frame.
TEST(KntWarps, RolledHighlightTurnsWithTheFace) {
  constexpr double kDeg = 25.0, kPi = 3.14159265358979;
  const double c = std::cos(kDeg * kPi / 180), s = std::sin(kDeg * kPi / 180), mid = kSide / 2.0;
  struct Centroid { double x, y; };
  auto centroids = [](const std::vector<QVL_POINT>& pts) {
    Frame f(0x601, constant_yuv(kSide, kSide, 120, 128, 128));
    EXPECT_EQ(run_knt(f.img(), 5, 2, 100, 0, pts.data(), 95), 0);
    double up = 0, upX = 0, upY = 0;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        const int d = f.luma(x, y) - 120;
        if (d > 0) up += d, upX += d * x, upY += d * y;
      }
    EXPECT_GT(up, 1000);
    return Centroid{upX / up, upY / up};
  };
  const std::vector<QVL_POINT> upright = outlines::Outline95From16(kFace16);
  std::vector<QVL_POINT> rolled = upright;
  for (QVL_POINT& p : rolled) {
    if (p.x == 0 && p.y == 0) continue;  // unused outline slots
    const double x = p.x - mid, y = p.y - mid;
    p = QVL_POINT{static_cast<int32_t>(std::lround(mid + x * c - y * s)),
                  static_cast<int32_t>(std::lround(mid + x * s + y * c))};
  }
  const Centroid a = centroids(upright), b = centroids(rolled);
  EXPECT_NEAR(b.x, mid + (a.x - mid) * c - (a.y - mid) * s, 2.0);
  EXPECT_NEAR(b.y, mid + (a.x - mid) * s + (a.y - mid) * c, 2.0);
}

namespace {

// What a host may hand the warps: any mode, quality and levels, face boxes and orientation codes,
// 4, 16 or 95 points anywhere or stacked, several faces, in every layout and at odd sizes. Each
// call answers a code; the planes are exact buffers, so the sanitizers see any stray access.
TEST(KntWarps, RandomFacesPointsAndSettingsStayInsideThePlanes) {
  SweepRandom next(123457u);
  const uint32_t formats[] = {0x501u, 0x506u, 0x601u, 0x605u, 0x603u, 0x801u, 0x802u, 0x803u};
  int warped = 0;
  for (int round = 0; round < 1000; ++round) {
    const int W = next(2, 200) & ~1, H = next(1, 200);  // the warps take even widths
    Frame f(formats[round % 8], pattern_yuv(W, H));
    const int faces = next(1, 3), count = round % 3 == 0 ? 4 : (round % 3 == 1 ? 16 : 95);
    std::vector<QVL_RECT> rects(static_cast<size_t>(faces));
    std::vector<int64_t> orients(static_cast<size_t>(faces));
    std::vector<QVL_POINT> pts;
    for (int k = 0; k < faces; ++k) {
      const int kind = next(0, 3);  // 0 the face scaled in, 1 shifted, 2 wild, 3 stacked
      const int dx = kind == 1 ? next(-W, W) : 0, dy = kind == 1 ? next(-H, H) : 0;
      std::vector<QVL_POINT> face(kFace16, kFace16 + 16);
      for (QVL_POINT& q : face) {
        q = QVL_POINT{q.x * W / kSide + dx, q.y * H / kSide + dy};
        if (kind == 2) q = QVL_POINT{next(-2000, 2000), next(-2000, 2000)};
      }
      if (kind == 3)
        for (QVL_POINT& q : face) q = QVL_POINT{W / 2, H / 2};
      const std::vector<QVL_POINT> all =
          count == 95 ? outlines::Outline95From16(face.data()) : std::vector<QVL_POINT>(face.begin(), face.begin() + count);
      pts.insert(pts.end(), all.begin(), all.end());
      rects[static_cast<size_t>(k)] = kind == 2 ? QVL_RECT{next(-300, 300), next(-300, 300), next(-300, 300), next(-300, 300)}
                                                : QVL_RECT{dx, dy, W + dx, H + dy};
      orients[static_cast<size_t>(k)] = next(0, 6);
    }
    KntContext* h = nullptr;
    const bool validMode = round % 8 != 7;  // now and then a mode or quality the warps refuse
    const int32_t made = KNT_Init(nullptr, validMode ? next(0, 5) : next(6, 9), validMode ? next(1, 2) : next(0, 3), &h);
    if (made != 0) continue;
    KNT_INTENSITY lv{next(-20, 120), next(-20, 120)};
    KNT_SetIntensity(h, &lv);
    KNT_FACEINFO info{rects.data(), orients.data(), faces, pts.data(), static_cast<int64_t>(pts.size())};
    const int32_t rc = KNT_Transform(h, f.img(), &info, f.img());
    EXPECT_GE(rc, 0) << "round " << round;
    warped += rc == 0;
    KNT_UnInit(h);
  }
  EXPECT_GE(warped, 150) << "calls that warped";
}

}  // namespace
