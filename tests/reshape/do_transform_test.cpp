// The per-region entry a host may drive itself (KNT_DoTransform), the bare handle it works on, the
// radial models behind the slender-face and eye warps, and the layouts that must agree pixel for
// pixel (the two packed byte orders, the two chroma orders of planar and semi-planar frames).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/outline95.h"
#include "common/sweep_random.h"
#include "common/test_pool.h"
#include "frames.h"
#include "norvale/knt.h"
#include "norvale/mmem.h"
#include "reshape/knt_internal.h"
#include "reshape/knt_tables.h"

using namespace knt_test;
using namespace nce::reshape;

namespace {

std::vector<QVL_POINT> points_for(int64_t mode) {
  if (mode >= 3) return outlines::Outline95From16(kFace16);
  return std::vector<QVL_POINT>(kFace16, kFace16 + 16);
}

struct Handle {
  KntContext* h = nullptr;
  Handle(int64_t mode, int64_t q, int64_t a, int64_t b) {
    EXPECT_EQ(KNT_Init(nullptr, mode, q, &h), 0);
    KNT_INTENSITY lv{a, b};
    KNT_SetIntensity(h, &lv);
  }
  ~Handle() { KNT_UnInit(h); }
};

// The first region given for a face that covers the whole frame, at the handle's own levels.
bool WholeFaceRegion(const Handle& k, Frame& f, const std::vector<QVL_POINT>& pts, int64_t mode, QVL_RECT* rc) {
  QVL_RECT face{0, 0, kSide, kSide};
  const int64_t levels[2] = {k.h->levelA, k.h->levelB};
  KntRegionList* list = nullptr;
  if (KNT_GetTransformRegion(k.h, f.img(), &face, 1, pts.data(), 16, mode, levels, &list) != 0 || !list || list->lCount < 1)
    return false;
  *rc = list->pRects[0];
  return true;
}

bool inside(const QVL_RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

std::vector<uint8_t> chroma_planes(const Frame& f, int w, int h) {
  std::vector<uint8_t> out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      out.push_back(f.u(x, y));
      out.push_back(f.v(x, y));
    }
  return out;
}

}  // namespace

TEST(KntDoTransform, RefusesNullRecordsAndViewsThatAreNotTheRegion) {
  Frame f(0x601, pattern_yuv(kSide, kSide));
  Handle k(1, 2, 60, 0);
  const auto pts = points_for(1);
  QVL_RECT r;
  ASSERT_TRUE(WholeFaceRegion(k, f, pts, 1, &r));
  QSVL_OFFSCREEN v = view_of(f.img(), r);
  QVL_RECT wider = r;
  wider.right += 2;
  QSVL_OFFSCREEN other = view_of(f.img(), wider);
  // Its width comes to 2^32 - 6, beyond 32 bits.
  const QVL_RECT huge{INT32_MIN + 5, r.top, INT32_MAX, r.bottom};
  const auto before = f.bytes();
  const struct { const char* name; bool ctx, view, rect; QSVL_OFFSCREEN* dst; const QVL_RECT* rc; } rows[] = {
      {"no handle", false, true, true, nullptr, &r},
      {"no view", true, false, true, nullptr, &r},
      {"no rectangle", true, true, false, nullptr, &r},
      {"destination of another size", true, true, true, &other, &r},
      {"view not the rectangle's size", true, true, true, nullptr, &wider},
      {"rectangle wider than 32 bits", true, true, true, nullptr, &huge},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(KNT_DoTransform(row.ctx ? k.h : nullptr, row.view ? &v : nullptr, row.dst,
                              row.rect ? row.rc : nullptr),
              2)
        << row.name;
    EXPECT_EQ(f.bytes(), before) << row.name;
  }
}

// A rectangle whose right or bottom lies before its left or top is refused with 2, whatever the
// layout and mode; an empty one is no error and writes nothing either.
TEST(KntDoTransform, RectanglesTurnedInsideOutAreRefused) {
  const struct { QVL_RECT r; int32_t want; } rows[] = {
      {{20, 20, 12, 12}, 2}, {{20, 10, 12, 30}, 2}, {{10, 20, 30, 12}, 2}, {{10, 10, 10, 10}, 0},
  };
  for (uint32_t fmt : {0x501u, 0x601u, 0x801u})
    for (int64_t mode : {0, 1, 2})
      for (const auto& row : rows) {
        const std::string tag = std::to_string(fmt) + " mode " + std::to_string(mode) + " " +
                                std::to_string(row.r.right - row.r.left) + "x" + std::to_string(row.r.bottom - row.r.top);
        Frame f(fmt, pattern_yuv(kSide, kSide)), d(fmt, pattern_yuv(kSide, kSide));
        Handle k(mode, 2, 80, 80);
        QSVL_OFFSCREEN v = view_of(f.img(), row.r), dv = view_of(d.img(), row.r);
        const auto before = f.bytes();
        EXPECT_EQ(KNT_DoTransform(k.h, &v, nullptr, &row.r), row.want) << tag;
        EXPECT_EQ(KNT_DoTransform(k.h, &v, &dv, &row.r), row.want) << tag << " with a destination";
        EXPECT_EQ(f.bytes(), before) << tag;
        EXPECT_EQ(d.bytes(), before) << tag;
      }
}

// A view or destination without a plane its layout has, or with a pitch too short for its rows,
// is refused untouched, in the radial and the expression modes alike. The destination is judged
// by the view's layout, which is the one the warps write.
TEST(KntDoTransform, ViewsAndDestinationsMissingPlanesAreRefused) {
  enum Cut { ViewPlane0, ViewPlane1, ViewPlane2, ViewPitch0, ViewPitch1, ViewPitch2, ViewLumaPitch, DstPlane1,
             DstPlane2, DstPitch0 };
  const struct { uint32_t fmt; Cut cut; } rows[] = {
      {0x601, ViewPlane1}, {0x601, ViewPlane2}, {0x601, ViewPitch1}, {0x601, DstPlane2}, {0x603, ViewPlane1},
      {0x801, ViewPlane1}, {0x801, ViewPitch1}, {0x801, DstPlane1},  {0x803, DstPlane1}, {0x501, ViewPlane0},
      {0x501, ViewPitch0}, {0x506, DstPitch0},  {0x601, ViewPlane0}, {0x801, ViewPlane0},
      {0x601, ViewPitch2}, {0x603, ViewPitch2}, {0x801, ViewLumaPitch}, {0x803, ViewLumaPitch},
  };
  for (const auto& row : rows)
    for (int64_t mode : {1, 3}) {
      const std::string tag = std::to_string(row.fmt) + " cut " + std::to_string(row.cut) + " mode " +
                              std::to_string(mode);
      Frame f(row.fmt, pattern_yuv(kSide, kSide)), d(row.fmt, pattern_yuv(kSide, kSide));
      const auto pts = points_for(mode);
      Handle k(mode, 2, 100, 100);
      QVL_RECT face{0, 0, kSide, kSide};
      const int64_t levels[2] = {100, 100};
      KntRegionList* list = nullptr;
      ASSERT_EQ(KNT_GetTransformRegion(k.h, f.img(), &face, 1, pts.data(), static_cast<int64_t>(pts.size()), mode,
                                       levels, &list),
                0)
          << tag;
      ASSERT_GE(list->lCount, 1) << tag;
      const QVL_RECT r = list->pRects[0];
      k.h->model->srcWidth = kSide;
      k.h->model->srcHeight = kSide;
      QSVL_OFFSCREEN v = view_of(f.img(), r), dv = view_of(d.img(), r);
      const bool toDst = row.cut >= DstPlane1;
      switch (row.cut) {
        case ViewPlane0: v.ppu8Plane[0] = nullptr; break;
        case ViewPlane1: v.ppu8Plane[1] = nullptr; break;
        case ViewPlane2: v.ppu8Plane[2] = nullptr; break;
        case ViewPitch0: v.pi32Pitch[0] = 2 * v.i32Width - 2; break;
        case ViewPitch1: v.pi32Pitch[1] = v.i32Width / 2 - 2; break;
        case ViewPitch2: v.pi32Pitch[2] = v.i32Width / 2 - 2; break;
        case ViewLumaPitch: v.pi32Pitch[0] = v.i32Width - 2; break;
        case DstPlane1: dv.ppu8Plane[1] = nullptr; break;
        case DstPlane2: dv.ppu8Plane[2] = nullptr; break;
        case DstPitch0: dv.pi32Pitch[0] = 2 * dv.i32Width - 2; break;
      }
      const auto before = f.bytes(), dstBefore = d.bytes();
      EXPECT_EQ(KNT_DoTransform(k.h, &v, toDst ? &dv : nullptr, &r), 2) << tag;
      EXPECT_EQ(f.bytes(), before) << tag;
      EXPECT_EQ(d.bytes(), dstBefore) << tag;
      kntReleaseExpRegion(nullptr, k.h->face);
    }
}

TEST(KntDoTransform, RadialModesWarpTheRegionIntoADestinationAsTheyDoInPlace) {
  for (uint32_t fmt : {0x501u, 0x506u, 0x601u, 0x603u, 0x801u, 0x803u})
    for (int64_t mode : {0, 1, 2}) {
      const std::string tag = std::to_string(fmt) + " mode " + std::to_string(mode);
      Frame src(fmt, pattern_yuv(kSide, kSide)), dst(fmt, constant_yuv(kSide, kSide, 0, 0, 0)),
          ref(fmt, pattern_yuv(kSide, kSide));
      const auto pts = points_for(mode);
      ASSERT_EQ(run_knt(ref.img(), mode, 2, 70, 90, pts.data(), 16), 0) << tag;
      const auto before = src.bytes();
      Handle k(mode, 2, 70, 90);
      QVL_RECT face{0, 0, kSide, kSide};
      const int64_t levels[2] = {k.h->levelA, k.h->levelB};
      KntRegionList* list = nullptr;
      ASSERT_EQ(KNT_GetTransformRegion(k.h, src.img(), &face, 1, pts.data(), 16, mode, levels, &list), 0) << tag;
      ASSERT_EQ(list->lCount, 1);
      const QVL_RECT r = list->pRects[0];
      QSVL_OFFSCREEN sv = view_of(src.img(), r), dv = view_of(dst.img(), r);
      k.h->model->srcWidth = kSide;
      k.h->model->srcHeight = kSide;
      ASSERT_EQ(KNT_DoTransform(k.h, &sv, &dv, &r), 0) << tag;
      EXPECT_EQ(src.bytes(), before) << tag << ": the source view is only read";
      int wrong = 0, touched = 0;
      for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
          if (inside(r, x, y)) {
            wrong += dst.luma(x, y) != ref.luma(x, y) || dst.u(x, y) != ref.u(x, y) || dst.v(x, y) != ref.v(x, y);
          } else {
            touched += dst.luma(x, y) != 0;
          }
        }
      EXPECT_EQ(wrong, 0) << tag;
      EXPECT_EQ(touched, 0) << tag << ": luma written outside the region";
    }
}

TEST(KntDoTransform, ExpressionRegionsAreFoundByTheirRectangle) {
  for (uint32_t fmt : {0x501u, 0x601u, 0x802u})
    for (int64_t mode : {3, 4, 5}) {
      const std::string tag = std::to_string(fmt) + " mode " + std::to_string(mode);
      const auto pts = points_for(mode);
      Frame ref(fmt, pattern_yuv(kSide, kSide)), work(fmt, pattern_yuv(kSide, kSide)),
          orig(fmt, pattern_yuv(kSide, kSide));
      ASSERT_EQ(run_knt(ref.img(), mode, 2, 90, 0, pts.data(), 95), 0) << tag;
      ASSERT_NE(ref.bytes(), orig.bytes()) << tag;
      Handle k(mode, 2, 90, 0);
      QVL_RECT face{0, 0, kSide, kSide};
      const int64_t levels[2] = {90, 0};
      KntRegionList* list = nullptr;
      ASSERT_EQ(KNT_GetTransformRegion(k.h, work.img(), &face, 1, pts.data(), 95, mode, levels, &list), 0) << tag;
      ASSERT_GE(list->lCount, 1) << tag;
      for (int64_t i = 0; i < list->lCount; ++i) {
        const QVL_RECT r = list->pRects[i];
        // A rectangle of the right size that is none of the regions is refused untouched.
        QVL_RECT moved{r.left + 2, r.top, r.right + 2, r.bottom};
        QSVL_OFFSCREEN mv = view_of(work.img(), moved);
        const auto before = work.bytes();
        EXPECT_EQ(KNT_DoTransform(k.h, &mv, nullptr, &moved), 2) << tag;
        EXPECT_EQ(work.bytes(), before) << tag;
        QSVL_OFFSCREEN dv = view_of(work.img(), r);
        if (mode == 5) {
          EXPECT_EQ(KNT_DoTransform(k.h, &dv, nullptr, &r), 0) << tag;
        } else {
          // The warp reads the untouched picture and writes the frame, as the driver's copy does.
          QSVL_OFFSCREEN sv = view_of(orig.img(), r);
          EXPECT_EQ(KNT_DoTransform(k.h, &sv, &dv, &r), 0) << tag;
        }
      }
      kntReleaseExpRegion(nullptr, k.h->face);
      EXPECT_EQ(work.bytes(), ref.bytes()) << tag;
    }
}

// The regions live as long as the face; warping one leaves its pairs where they were built, so a
// host may warp the same region again and get the same result.
TEST(KntDoTransform, ExpressionRegionWarpedTwiceGivesTheSameResult) {
  for (uint32_t fmt : {0x501u, 0x601u, 0x802u, 0x803u})
    for (int64_t mode : {3, 4}) {
      const std::string tag = std::to_string(fmt) + " mode " + std::to_string(mode);
      const auto pts = points_for(mode);
      Frame src(fmt, pattern_yuv(kSide, kSide)), ref(fmt, pattern_yuv(kSide, kSide));
      ASSERT_EQ(run_knt(ref.img(), mode, 2, 100, 0, pts.data(), 95), 0) << tag;
      Handle k(mode, 2, 100, 0);
      QVL_RECT face{0, 0, kSide, kSide};
      const int64_t levels[2] = {100, 0};
      KntRegionList* list = nullptr;
      ASSERT_EQ(KNT_GetTransformRegion(k.h, src.img(), &face, 1, pts.data(), 95, mode, levels, &list), 0) << tag;
      ASSERT_GE(list->lCount, 1) << tag;
      for (int64_t i = 0; i < list->lCount; ++i) {
        const QVL_RECT r = list->pRects[i];
        const std::string rtag = tag + " region " + std::to_string(i);
        QSVL_OFFSCREEN sv = view_of(src.img(), r);
        std::vector<uint8_t> first;
        for (int call = 0; call < 3; ++call) {
          Frame dst(fmt, pattern_yuv(kSide, kSide));
          QSVL_OFFSCREEN dv = view_of(dst.img(), r);
          ASSERT_EQ(KNT_DoTransform(k.h, &sv, &dv, &r), 0) << rtag;
          if (call == 0) {
            first = dst.bytes();
            EXPECT_NE(first, src.bytes()) << rtag << ": the warp moves content";
          } else {
            EXPECT_EQ(dst.bytes(), first) << rtag << " call " << call + 1;
          }
        }
        // Where no other region overlaps, the driver's single pass gives the same pixels.
        bool alone = true;
        for (int64_t j = 0; j < list->lCount; ++j) {
          const QVL_RECT o = list->pRects[j];
          alone &= j == i || o.right <= r.left || r.right <= o.left || o.bottom <= r.top || r.bottom <= o.top;
        }
        if (!alone) continue;
        Frame dst(fmt, pattern_yuv(kSide, kSide));
        QSVL_OFFSCREEN dv = view_of(dst.img(), r);
        ASSERT_EQ(KNT_DoTransform(k.h, &sv, &dv, &r), 0) << rtag;
        int wrong = 0;
        for (int y = r.top; y < r.bottom; ++y)
          for (int x = r.left; x < r.right; ++x)
            wrong += dst.luma(x, y) != ref.luma(x, y) || dst.u(x, y) != ref.u(x, y) || dst.v(x, y) != ref.v(x, y);
        EXPECT_EQ(wrong, 0) << rtag;
      }
    }
}

TEST(KntInitTransform, BareHandleOnAnyPoolSizeAndItsRelease) {
  EXPECT_EQ(KNT_InitTransform(nullptr, nullptr), 2);
  EXPECT_EQ(KNT_UninitTransform(nullptr), 0);
  KntContext* none = nullptr;
  EXPECT_EQ(KNT_UninitTransform(&none), 0);

  KntContext* h = nullptr;
  ASSERT_EQ(KNT_InitTransform(nullptr, &h), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->regions->lCount, 0);
  EXPECT_EQ(h->face->regions, nullptr);
  EXPECT_EQ(KNT_UninitTransform(&h), 0);
  EXPECT_EQ(h, nullptr);

  // Pool blocks are not cleared: fill the buffer with rubbish so that a record read before it
  // is set shows. Every size either gives a whole handle or 4 with every block back.
  int made = 0;
  for (size_t size = 64; size <= 1400; size += 8) {
    std::vector<uint8_t> buf(size, 0xA5);
    MHandle pool = MMemMgrCreate(buf.data(), buf.size());
    ASSERT_NE(pool, nullptr);
    const uint64_t before = GetMaxAllocMemSize(pool);
    KntContext* c = reinterpret_cast<KntContext*>(&buf);  // must be overwritten
    const int32_t rc = KNT_InitTransform(pool, &c);
    ASSERT_TRUE(rc == 0 || rc == 4) << size;
    EXPECT_EQ(c != nullptr, rc == 0) << size;
    made += rc == 0;
    EXPECT_EQ(KNT_UninitTransform(&c), 0);
    EXPECT_EQ(GetMaxAllocMemSize(pool), before) << size;
  }
  EXPECT_GT(made, 0);
}

TEST(KntRadialModels, CentresAndInverseMappings) {
  int64_t x = -1, y = -1;
  kntGetCenterBubble(&x, &y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  KntModelState m{};
  kntGetCenterSharpChin(&x, &y, &m);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 6554);  // 0.2 of the region below its middle

  // Bubble: (x, y) * (1 - k (1 - r2)), k = 0.6 at level 100; arithmetic shifts round down.
  const struct { int64_t level, r2, x, y, wx, wy; } bubble[] = {
      {100, 0, 10000, -20000, 4000, -8001},
      {100, 16384, 30000, 30000, 21000, 21000},
      {100, 32768, -12345, 23456, -12345, 23456},  // the ellipse's edge stays put
      {50, 0, 32767, -32768, 22937, -22938},
      {0, 5000, 7777, -7777, 7777, -7777},
  };
  for (const auto& b : bubble) {
    KntModelState s{};
    kntInitBubble(b.level, &s);
    int64_t bx = b.x, by = b.y;
    kntUpdateValueBubble(b.r2, &bx, &by, &s);
    EXPECT_EQ(bx, b.wx) << b.level << " r2 " << b.r2;
    EXPECT_EQ(by, b.wy) << b.level << " r2 " << b.r2;
  }

  // Sharp chin, level 100 upright: A = 13107 (across), B = 26214 (down); x' is taken from the
  // incoming y.
  const struct { int64_t orient, r2, x, y, wx, wy; } chin[] = {
      {1, 0, 16384, 0, 20315, 0},
      {1, 0, 0, 10000, 0, 10249},
      {1, 8192, 16384, -16384, 18103, -16691},
      {1, 32768, 20000, -20000, 20000, -20000},
      {2, 0, 16384, 0, 24247, 0},  // on its side the strengths swap
      {2, 0, 0, -10000, 0, -10125},
  };
  for (const auto& c : chin) {
    KntModelState s{};
    s.orient = c.orient;
    kntInitSharpChin(100, &s);
    int64_t cx = c.x, cy = c.y;
    kntUpdateValueSharpChin(c.r2, &cx, &cy, &s);
    EXPECT_EQ(cx, c.wx) << c.orient << " r2 " << c.r2 << " (" << c.x << "," << c.y << ")";
    EXPECT_EQ(cy, c.wy) << c.orient << " r2 " << c.r2 << " (" << c.x << "," << c.y << ")";
  }
}

TEST(KntWarps, TwinLayoutsGiveTheSamePixels) {
  // 0x506 only stores luma and chroma at other bytes than 0x501; 0x605 and 0x802 only swap U and V.
  const struct { uint32_t a, b; } twins[] = {{0x501, 0x506}, {0x601, 0x605}, {0x801, 0x802}};
  SweepRandom rnd(0x5eed21);
  for (const auto& t : twins)
    for (int64_t mode = 0; mode <= 5; ++mode)
      for (int64_t orient = 1; orient <= 4; ++orient) {
        const int64_t q = rnd(1, 2), a = rnd(30, 100), b = rnd(30, 100);
        const int w = 2 * rnd(40, 90), h = 2 * rnd(40, 90);
        std::vector<QVL_POINT> pts = points_for(mode);
        for (QVL_POINT& p : pts)
          if (p.x || p.y) p = QVL_POINT{p.x * w / kSide, p.y * h / kSide};
        const int64_t n = static_cast<int64_t>(pts.size());
        Frame fa(t.a, pattern_yuv(w, h)), fb(t.b, pattern_yuv(w, h));
        const int32_t ra = run_knt(fa.img(), mode, q, a, b, pts.data(), n, orient);
        const int32_t rb = run_knt(fb.img(), mode, q, a, b, pts.data(), n, orient);
        const std::string tag = std::to_string(t.a) + " mode " + std::to_string(mode) + " orient " +
                                std::to_string(orient) + " q " + std::to_string(q) + " " + std::to_string(w) + "x" +
                                std::to_string(h);
        ASSERT_EQ(ra, 0) << tag;
        ASSERT_EQ(rb, 0) << tag;
        EXPECT_EQ(fa.luma_plane(), fb.luma_plane()) << tag;
        EXPECT_EQ(chroma_planes(fa, w, h), chroma_planes(fb, w, h)) << tag;
      }
}

// What a host driving the regions itself may do: any mode and level, a region list built for one
// face, then views of rectangles of its own choosing (even corners, any size inside the frame),
// with or without a destination view. Every call answers a code, a rectangle that is no region
// of an expression mode is refused, and the exact plane buffers let the sanitizers see any
// stray access.
TEST(KntDoTransform, RandomRectanglesAndDestinationsStayInsideThePlanes) {
  const uint32_t formats[] = {0x501, 0x506, 0x601, 0x605, 0x603, 0x801, 0x802, 0x803};
  SweepRandom rnd(0xD0);
  int calls = 0;
  for (int round = 0; round < 120; ++round) {
    const uint32_t fmt = formats[rnd(0, 7)];
    const int w = 2 * rnd(20, 90), h = 2 * rnd(20, 90);
    const int64_t mode = rnd(0, 5), q = rnd(1, 2), orient = rnd(1, 4);
    std::vector<QVL_POINT> pts = points_for(mode);
    for (QVL_POINT& p : pts)
      if (p.x || p.y) p = QVL_POINT{p.x * w / kSide + rnd(-3, 3), p.y * h / kSide + rnd(-3, 3)};
    Frame f(fmt, pattern_yuv(w, h)), other(fmt, pattern_yuv(w, h));
    Handle k(mode, q, rnd(0, 100), rnd(0, 100));
    QVL_RECT face{0, 0, w, h};
    const int64_t levels[2] = {k.h->levelA, k.h->levelB};
    KntRegionList* list = nullptr;
    const int64_t n = static_cast<int64_t>(pts.size());
    const int32_t rc = KNT_GetTransformRegion(k.h, f.img(), &face, orient, pts.data(), n, mode, levels, &list);
    const std::string tag = "round " + std::to_string(round);
    ASSERT_TRUE(rc == 0 || rc == 2 || rc == 3) << tag << " rc " << rc;
    if (rc != 0) continue;
    k.h->model->srcWidth = w;
    k.h->model->srcHeight = h;
    for (int t = 0; t < 6; ++t) {
      QVL_RECT r{};
      if (t < list->lCount && rnd(0, 1)) {
        r = list->pRects[t];
      } else {
        r.left = 2 * rnd(0, w / 2 - 2);
        r.top = 2 * rnd(0, h / 2 - 2);
        r.right = r.left + 2 * rnd(1, (w - r.left) / 2);
        r.bottom = r.top + 2 * rnd(1, (h - r.top) / 2);
      }
      if (r.left < 0 || r.top < 0 || r.right > w || r.bottom > h || r.right <= r.left || r.bottom <= r.top) continue;
      QSVL_OFFSCREEN v = view_of(f.img(), r), d = view_of(other.img(), r);
      bool listed = false;
      for (int64_t i = 0; i < list->lCount; ++i)
        listed |= std::memcmp(&list->pRects[i], &r, sizeof r) == 0;
      const int32_t got = KNT_DoTransform(k.h, &v, rnd(0, 1) ? &d : nullptr, &r);
      calls += got == 0;
      if (mode <= 2) {
        EXPECT_EQ(got, 0) << tag;
      } else {
        EXPECT_TRUE(got == 0 || (got == 2 && !listed)) << tag << " got " << got;
      }
    }
  }
  EXPECT_GT(calls, 200);
}

// An RGB view has only the generic path, which needs a destination that the slender warp never
// passes: refused with 2 and left as it was. Formats without any path change nothing and pass.
TEST(KntDoTransform, SlenderFaceOnViewsWithoutAYuvLayout) {
  Frame f(0x601, pattern_yuv(kSide, kSide));
  const auto pts = points_for(1);
  const struct { uint32_t format; int32_t want; } rows[] = {
      {0x201, 2}, {0x204, 2}, {0x101, 2}, {0x105, 2}, {0x401, 0}, {0x604, 0}};
  for (const auto& r : rows) {
    Handle k(1, 2, 80, 0);
    QVL_RECT rc;
    ASSERT_TRUE(WholeFaceRegion(k, f, pts, 1, &rc));
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 13);
    const auto before = px;
    QSVL_OFFSCREEN v{};
    v.u32PixelArrayFormat = r.format;
    v.i32Width = w;
    v.i32Height = h;
    v.ppu8Plane[0] = px.data();
    v.pi32Pitch[0] = 3 * w;
    EXPECT_EQ(KNT_DoTransform(k.h, &v, nullptr, &rc), r.want) << std::hex << r.format;
    EXPECT_EQ(px, before) << std::hex << r.format;
  }
}

// An RGB view or destination needs plane 0 and a pitch that holds a row of three-byte pixels:
// either missing is refused with 2 before anything is written.
TEST(KntDoTransform, RgbViewsNeedPlaneZeroAndARowsPitch) {
  Frame f(0x601, pattern_yuv(kSide, kSide));
  const auto pts = points_for(1);
  Handle k(1, 2, 80, 0);
  QVL_RECT rc;
  ASSERT_TRUE(WholeFaceRegion(k, f, pts, 1, &rc));
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  std::vector<uint8_t> src(static_cast<size_t>(w) * h * 3), dst(src.size(), 0);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 13);
  auto view = [&](std::vector<uint8_t>& px) {
    QSVL_OFFSCREEN v{};
    v.u32PixelArrayFormat = 0x201;
    v.i32Width = w, v.i32Height = h;
    v.ppu8Plane[0] = px.data(), v.pi32Pitch[0] = 3 * w;
    return v;
  };
  const struct { const char* name; bool onDst, noPlane; } rows[] = {
      {"view without plane 0", false, true}, {"view pitch short", false, false},
      {"destination without plane 0", true, true}, {"destination pitch short", true, false}};
  for (const auto& r : rows) {
    QSVL_OFFSCREEN sv = view(src), dv = view(dst);
    QSVL_OFFSCREEN& cut = r.onDst ? dv : sv;
    if (r.noPlane) cut.ppu8Plane[0] = nullptr;
    else cut.pi32Pitch[0] = 3 * w - 3;
    const auto before = src;
    EXPECT_EQ(KNT_DoTransform(k.h, &sv, &dv, &rc), 2) << r.name;
    EXPECT_EQ(src, before) << r.name;
    EXPECT_EQ(dst, std::vector<uint8_t>(dst.size(), 0)) << r.name;
  }
}

// With a destination view the RGB slender warp has one: the region is warped into it, as the
// generic path warps a copy of the view (in mode 0 a copy with the eyes already enlarged, which
// the in-place call leaves before refusing the slender step), and the source view is only read.
TEST(KntDoTransform, SlenderFaceOfAnRgbViewWarpsIntoADestination) {
  Frame f(0x601, pattern_yuv(kSide, kSide));
  for (uint32_t fmt : {0x201u, 0x204u, 0x101u, 0x105u})
    for (int64_t mode : {0, 1}) {
      const std::string tag = std::to_string(fmt) + " mode " + std::to_string(mode);
      const auto pts = points_for(mode);
      Handle k(mode, 2, 80, 100);
      QVL_RECT rc;
      ASSERT_TRUE(WholeFaceRegion(k, f, pts, mode, &rc)) << tag;
      const int w = rc.right - rc.left, h = rc.bottom - rc.top, bpp = fmt < 0x200 ? 2 : 3;
      auto view = [&](std::vector<uint8_t>& px) {
        QSVL_OFFSCREEN v{};
        v.u32PixelArrayFormat = fmt;
        v.i32Width = w;
        v.i32Height = h;
        v.ppu8Plane[0] = px.data();
        v.pi32Pitch[0] = bpp * w;
        return v;
      };
      std::vector<uint8_t> src(static_cast<size_t>(w) * h * bpp), dst(src.size(), 0);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < bpp * w; ++x)
          src[static_cast<size_t>(y) * bpp * w + x] = static_cast<uint8_t>(3 * x + 5 * y + (x * y) % 7);
      // Reference: the in-place call (eyes only), then the generic path from a copy of that.
      std::vector<uint8_t> eyes = src;
      QSVL_OFFSCREEN ev = view(eyes);
      ASSERT_EQ(KNT_DoTransform(k.h, &ev, nullptr, &rc), 2) << tag;
      std::vector<uint8_t> want = eyes;
      QSVL_OFFSCREEN wv = view(want);
      KntModelState* m = k.h->model;
      kntInitSharpChin(k.h->levelA, m);
      m->update = kntUpdateValueSharpChin;
      ASSERT_EQ(kntCallForModel(nullptr, m, &m->face, &ev, &wv, bpp, 1, 2, k.h->levelA, fmt), 0) << tag;
      ASSERT_NE(want, src) << tag;

      const auto before = src;
      QSVL_OFFSCREEN sv = view(src), dv = view(dst);
      EXPECT_EQ(KNT_DoTransform(k.h, &sv, &dv, &rc), 0) << tag;
      EXPECT_EQ(src, before) << tag << ": the source view is only read";
      EXPECT_EQ(dst, want) << tag;
    }
}

// The eye step hands each eye's temporary to the model runner as destination, so on an RGB view
// the bubble runs through the generic path: the eyes change, the rest of the view does not, and
// the call succeeds (the slender step is not run in mode 2).
TEST(KntDoTransform, EyesOfAnRgbViewWarpThroughTheGenericPath) {
  Frame f(0x601, pattern_yuv(kSide, kSide));
  const auto pts = points_for(2);
  Handle k(2, 2, 100, 0);
  QVL_RECT face{0, 0, kSide, kSide};
  const int64_t levels[2] = {100, 0};
  KntRegionList* list = nullptr;
  ASSERT_EQ(KNT_GetTransformRegion(k.h, f.img(), &face, 1, pts.data(), 16, 2, levels, &list), 0);
  const QVL_RECT rc = list->pRects[0];
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < 3 * w; ++x) px[static_cast<size_t>(y) * 3 * w + x] = static_cast<uint8_t>(x + 4 * y);
  const auto before = px;
  QSVL_OFFSCREEN v{};
  v.u32PixelArrayFormat = 0x201;
  v.i32Width = w;
  v.i32Height = h;
  v.ppu8Plane[0] = px.data();
  v.pi32Pitch[0] = 3 * w;
  ASSERT_EQ(KNT_DoTransform(k.h, &v, nullptr, &rc), 0);
  int changedInEyes = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool eye = inside(list->pRects[1], rc.left + x, rc.top + y) || inside(list->pRects[2], rc.left + x, rc.top + y);
      const size_t i = (static_cast<size_t>(y) * w + x) * 3;
      const bool same = std::equal(px.begin() + i, px.begin() + i + 3, before.begin() + i);
      if (!eye) {
        ASSERT_TRUE(same) << x << "," << y;
      } else {
        changedInEyes += !same;
      }
    }
  EXPECT_GT(changedInEyes, 20);
}

// A region whose pairs are all anchors moves nothing: the warp writes exactly the source's pixels
// over its written area (columns 2 .. xe - 1; rows 3 to the last grid row, one row less for
// planar and semi-planar layouts) and leaves the rest of the destination alone.
TEST(KntExpressionWarp, AnchorsOnlyCopyTheWrittenAreaExactly) {
  const uint32_t formats[] = {0x501, 0x506, 0x601, 0x605, 0x603, 0x801, 0x802, 0x803};
  const struct { int w, h; } sizes[] = {{40, 30}, {42, 31}, {10, 9}, {6, 20}, {8, 6}};
  for (uint32_t fmt : formats)
    for (const auto& sz : sizes) {
      Frame src(fmt, pattern_yuv(sz.w, sz.h)), dst(fmt, constant_yuv(sz.w, sz.h, 0, 0, 0));
      KntPointPair pairs[4] = {{3, 3, 3, 3, nullptr}, {sz.w / 2, sz.h / 2, sz.w / 2, sz.h / 2, nullptr},
                               {sz.w - 3, 4, sz.w - 3, 4, nullptr}, {5, sz.h - 2, 5, sz.h - 2, nullptr}};
      for (int i = 0; i < 3; ++i) pairs[i].next = &pairs[i + 1];
      KntExpRegion region{QVL_RECT{0, 0, sz.w, sz.h}, &pairs[0], nullptr, nullptr};
      KntTransformState ts{};
      kntInitTransform(&ts, src.img(), dst.img(), 0, 0);
      EXPECT_EQ(kntDoTransform(nullptr, &ts, &region), 1);
      const int xe = (sz.w - 3) & ~1;
      const bool packed = fmt < 0x600;
      const int lastGrid = 3 + ((sz.h - 6) / 2) * 2;
      const int lastRow = sz.h - 3 < 3 ? 2 : (packed ? lastGrid : lastGrid - 1);
      const std::string tag = std::to_string(fmt) + " " + std::to_string(sz.w) + "x" + std::to_string(sz.h);
      for (int y = 0; y < sz.h; ++y)
        for (int x = 0; x < sz.w; ++x) {
          const bool written = x >= 2 && x < xe && y >= 3 && y <= lastRow;
          ASSERT_EQ(dst.luma(x, y), written ? src.luma(x, y) : 0) << tag << " at " << x << "," << y;
          if (dst.u(x, y) != 0) {
            ASSERT_EQ(dst.u(x, y), src.u(x, y)) << tag << " at " << x << "," << y;
          }
          if (dst.v(x, y) != 0) {
            ASSERT_EQ(dst.v(x, y), src.v(x, y)) << tag << " at " << x << "," << y;
          }
        }
    }
}

// Pairs millions of pixels away have no weight, as pairs a few thousand pixels away already have:
// the warp comes out exactly as without them. Their distances are 2^22 px from the grid node
// (4, 3), where an unbounded square of the Q15 offsets would wrap to nearly 0 and give the pair
// all the weight. Each pair would move content by 5 px.
TEST(KntExpressionWarp, PairsFarBeyondTheRegionHaveNoWeight) {
  constexpr int kFar = 1 << 22;
  KntPointPair anchor{12, 8, 12, 8, nullptr};
  KntPointPair across{9 - kFar, 3, 4 - kFar, 3, &anchor}, above{4, 8 - kFar, 4, 3 - kFar, &anchor};
  // Vertical lines 2048 px long beside the node, the source line 5 px to the right.
  KntLinePair beside{{{9 - kFar, -1000}, {9 - kFar, 1048}}, {{4 - kFar, -1000}, {4 - kFar, 1048}}, nullptr};
  const struct { const char* name; KntPointPair* points; KntLinePair* lines; } rows[] = {
      {"point pair far left", &across, nullptr},
      {"point pair far above", &above, nullptr},
      {"line pair far left", &anchor, &beside},
  };
  const int w = 24, h = 16;
  for (uint32_t fmt : {0x501u, 0x601u, 0x801u}) {
    Frame src(fmt, pattern_yuv(w, h));
    Frame plain(fmt, constant_yuv(w, h, 0, 0, 0));
    KntExpRegion bare{QVL_RECT{0, 0, w, h}, &anchor, nullptr, nullptr};
    KntTransformState ts{};
    kntInitTransform(&ts, src.img(), plain.img(), 0, 0);
    ASSERT_EQ(kntDoTransform(nullptr, &ts, &bare), 1);
    for (const auto& r : rows) {
      Frame got(fmt, constant_yuv(w, h, 0, 0, 0));
      KntExpRegion region{QVL_RECT{0, 0, w, h}, r.points, r.lines, nullptr};
      KntTransformState t2{};
      kntInitTransform(&t2, src.img(), got.img(), 0, 0);
      ASSERT_EQ(kntDoTransform(nullptr, &t2, &region), 1);
      EXPECT_EQ(got.bytes(), plain.bytes()) << r.name << " in " << std::hex << fmt;
    }
  }
}

namespace {

// The source position of a destination position (Q15), worked out step by step from the
// inverse-distance rule: point pairs, line pairs and the four borders of an x0 .. w, 0 .. h view.
struct WarpReference {
  struct Point { int64_t qx, qy, dx, dy; };
  struct Line { int64_t P[2], Q[2], Ps[2], dirX, dirY, nX, nY, snX, snY, sdX, sdY; };
  std::vector<Point> points;
  std::vector<Line> lines;
  int64_t w, h;

  static int64_t inverse(int64_t q) { return (q < 32768 || q > 0x3FFFFF) ? KNT_Inverse(q) : inverseTable[q >> 12]; }
  static int64_t dist(int64_t ax, int64_t ay) {
    return (((ax >> 5) * (ax >> 5)) >> 15) + 128 + (((ay >> 5) * (ay >> 5)) >> 15);
  }
  void point(const KntPointPair& p) {
    points.push_back({int64_t{p.dx} << 15, int64_t{p.dy} << 15, int64_t{p.sx} - p.dx, int64_t{p.sy} - p.dy});
  }
  void line(const KntLinePair& l) {
    Line q{};
    q.P[0] = int64_t{l.dst[0].x} << 15, q.P[1] = int64_t{l.dst[0].y} << 15;
    q.Q[0] = int64_t{l.dst[1].x} << 15, q.Q[1] = int64_t{l.dst[1].y} << 15;
    q.Ps[0] = int64_t{l.src[0].x} << 15, q.Ps[1] = int64_t{l.src[0].y} << 15;
    const int64_t ax = q.Q[0] - q.P[0], ay = q.Q[1] - q.P[1];
    const int64_t len = KNT_LENTH(ax, ay), s = (((ay >> 3) * (ay >> 3)) >> 15) + (((ax >> 3) * (ax >> 3)) >> 15);
    q.dirX = KNT_Divide(ax, s) >> 2, q.dirY = KNT_Divide(ay, s) >> 2;
    q.nX = KNT_Divide(-ay, len), q.nY = KNT_Divide(ax, len);
    const int64_t bx = (int64_t{l.src[1].x} - l.src[0].x) << 15, by = (int64_t{l.src[1].y} - l.src[0].y) << 15;
    const int64_t slen = KNT_LENTH(bx, by);
    q.snX = KNT_Divide(-by, slen), q.snY = KNT_Divide(bx, slen);
    q.sdX = bx >> 15, q.sdY = by >> 15;
    lines.push_back(q);
  }
  void at(int64_t x, int64_t y, int64_t* X, int64_t* Y) const {
    int64_t W = 0, Sx = 0, Sy = 0;
    for (const Point& p : points) {
      const int64_t wt = inverse(dist(x - p.qx, y - p.qy));
      W += wt, Sx += p.dx * wt, Sy += p.dy * wt;
    }
    for (const Line& l : lines) {
      const int64_t ex = (x - l.P[0]) >> 15, ey = (y - l.P[1]) >> 15;
      const int64_t u = (ey * l.dirY + ex * l.dirX) >> 4, v = ey * l.nY + ex * l.nX;
      const int64_t Xs = l.Ps[0] + u * l.sdX + ((v * l.snX) >> 15), Ys = l.Ps[1] + u * l.sdY + ((v * l.snY) >> 15);
      const int64_t q = u < 0 ? dist(x - l.P[0], y - l.P[1])
                              : u >= 32769 ? dist(x - l.Q[0], y - l.Q[1]) : (((v >> 5) * (v >> 5)) >> 15) + 128;
      const int64_t wt = inverse(q);
      W += wt, Sx += ((Xs - x) >> 15) * wt, Sy += ((Ys - y) >> 15) * wt;
    }
    int64_t B = 2052;
    for (int64_t d : {x >> 15, ((w << 15) - x) >> 15, y >> 15, ((h << 15) - y) >> 15})
      if (d < 256) B += weightTable[d];
    *X = x + KNT_Divide(Sx, W + B), *Y = y + KNT_Divide(Sy, W + B);
  }
};

int bilinear(const Frame& f, int w, int h, int64_t X, int64_t Y) {
  const int c = static_cast<int>(X >> 15), r = static_cast<int>(Y >> 15);
  const int64_t fx = X & 0x7fff, fy = Y & 0x7fff;
  auto at = [&](int x, int y) -> int64_t { return f.luma(std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1)); };
  const int64_t top = (at(c + 1, r) - at(c, r)) * fx + at(c, r) * 32768;
  const int64_t bottom = (at(c + 1, r + 1) - at(c, r + 1)) * fx + at(c, r + 1) * 32768;
  return static_cast<int>((top + (((bottom - top) * fy) >> 15)) >> 15);
}

}  // namespace

// Every written luma is the bilinear sample at its source position: on the 2-px grid the weighted
// displacement of point pairs and slanted line pairs near and far (the look-up range of the
// inverse included), between grid columns and rows the mean of the two grid neighbours.
TEST(KntExpressionWarp, WrittenLumaSamplesTheWeightedSourcePosition) {
  const int w = 120, h = 90;
  KntPointPair far{100, 70, 96, 74, nullptr}, near{40, 30, 44, 27, &far};
  KntLinePair steep{{{80, 20}, {95, 60}}, {{84, 22}, {97, 63}}, nullptr};
  KntLinePair slant{{{20, 60}, {50, 45}}, {{22, 57}, {52, 44}}, &steep};
  WarpReference ref;
  ref.w = w, ref.h = h;
  for (const KntPointPair* p = &near; p; p = p->next) ref.point(*p);
  for (const KntLinePair* l = &slant; l; l = l->next) ref.line(*l);
  for (uint32_t fmt : {0x501u, 0x601u, 0x801u}) {
    Frame src(fmt, pattern_yuv(w, h)), dst(fmt, constant_yuv(w, h, 0, 0, 0));
    KntExpRegion region{QVL_RECT{0, 0, w, h}, &near, &slant, nullptr};
    KntTransformState ts{};
    kntInitTransform(&ts, src.img(), dst.img(), 0, 0);
    ASSERT_EQ(kntDoTransform(nullptr, &ts, &region), 1);
    const int xe = (w - 3) & ~1, lastGrid = 3 + ((h - 6) / 2) * 2, lastRow = fmt < 0x600 ? lastGrid : lastGrid - 1;
    auto grid = [&](int x, int y, int64_t* X, int64_t* Y) { ref.at(int64_t{x} << 15, int64_t{y} << 15, X, Y); };
    auto column = [&](int x, int y, int64_t* X, int64_t* Y) {
      if (!(x & 1)) return grid(x, y, X, Y);
      int64_t aX, aY, bX, bY;
      grid(x - 1, y, &aX, &aY), grid(x + 1, y, &bX, &bY);
      *X = (aX + bX) >> 1, *Y = (aY + bY) >> 1;
    };
    int moved = 0;
    for (int y = 3; y <= lastRow; ++y)
      for (int x = 2; x < xe; ++x) {
        int64_t X, Y;
        if (y & 1) {
          column(x, y, &X, &Y);
        } else {
          int64_t aX, aY, bX, bY;
          column(x, y - 1, &aX, &aY), column(x, y + 1, &bX, &bY);
          X = (aX + bX) >> 1, Y = (aY + bY) >> 1;
        }
        moved += X != int64_t{x} << 15 || Y != int64_t{y} << 15;
        ASSERT_EQ(dst.luma(x, y), bilinear(src, w, h, X, Y)) << std::hex << fmt << std::dec << " at " << x << "," << y;
      }
    EXPECT_GT(moved, w * h / 2) << std::hex << fmt;
  }
}

// A refused region build leaves the handle as the last good one left it: a host may still warp
// the regions it was given. All points on one spot are refused (every group degenerate) on the
// same frame, or on a frame of another size; the highlight then paints where it painted before.
TEST(KntDoTransform, RefusedRegionBuildLeavesTheEarlierRegionsAsTheyWere) {
  // The face upright, and rolled by 20 degrees about the frame's centre (the highlight then works
  // in the turned frame, which the frame's size and the roll place).
  const auto upright = points_for(5);
  std::vector<QVL_POINT> rolled(upright);
  const double c = std::cos(20 * 3.14159265358979 / 180), s = std::sin(20 * 3.14159265358979 / 180);
  for (QVL_POINT& p : rolled) {
    const double x = p.x - kSide / 2, y = p.y - kSide / 2;
    p = QVL_POINT{static_cast<int32_t>(std::lround(kSide / 2 + x * c - y * s)),
                  static_cast<int32_t>(std::lround(kSide / 2 + x * s + y * c))};
  }
  const std::vector<QVL_POINT> spot(95, QVL_POINT{70, 40});
  const std::vector<QVL_POINT> face16(kFace16, kFace16 + 16);
  struct Refusal {
    const char* name;
    int side;
    const std::vector<QVL_POINT>* points;
    int64_t count;
  };
  const Refusal rows[] = {{"degenerate points", kSide, &spot, 95},
                          {"degenerate points on a larger frame", 2 * kSide, &spot, 95},
                          {"sixteen points in mode 5 on a larger frame", 2 * kSide, &face16, 16}};
  const QVL_RECT face{0, 0, kSide, kSide};
  const int64_t levels[2] = {90, 0};
  // Regions built for pts, then (with a refusal) a refused build, then every region highlighted
  // in place: the frame's luma.
  auto highlighted = [&](uint32_t fmt, const std::vector<QVL_POINT>& pts, const Refusal* refusal) {
    Frame work(fmt, pattern_yuv(kSide, kSide));
    Handle k(5, 2, 90, 0);
    KntRegionList* list = nullptr;
    EXPECT_EQ(KNT_GetTransformRegion(k.h, work.img(), &face, 1, pts.data(), 95, 5, levels, &list), 0);
    if (!list) return std::vector<uint8_t>{};
    const int64_t n = list->lCount;
    if (refusal) {
      Frame other(fmt, pattern_yuv(refusal->side, refusal->side));
      KntRegionList* refused = nullptr;
      EXPECT_EQ(KNT_GetTransformRegion(k.h, other.img(), &face, 1, refusal->points->data(), refusal->count, 5,
                                       levels, &refused),
                2);
      EXPECT_EQ(refused, nullptr);
    }
    for (int64_t i = 0; i < n; ++i) {
      const QVL_RECT r = list->pRects[i];
      QSVL_OFFSCREEN v = view_of(work.img(), r);
      EXPECT_EQ(KNT_DoTransform(k.h, &v, nullptr, &r), 0);
    }
    kntReleaseExpRegion(nullptr, k.h->face);
    return work.luma_plane();
  };
  for (uint32_t fmt : {0x501u, 0x601u})
    for (const auto* pts : {&upright, static_cast<const std::vector<QVL_POINT>*>(&rolled)}) {
      const auto want = highlighted(fmt, *pts, nullptr);
      ASSERT_NE(want, Frame(fmt, pattern_yuv(kSide, kSide)).luma_plane());
      for (const Refusal& row : rows) {
        const std::string tag = std::to_string(fmt) + (pts == &rolled ? " rolled, " : " upright, ") + row.name;
        const auto got = highlighted(fmt, *pts, &row);
        int wrong = 0;
        for (size_t i = 0; i < want.size(); ++i) wrong += got[i] != want[i];
        EXPECT_EQ(wrong, 0) << tag;
      }
    }
}


// A region build that runs short of memory is refused like any other: the regions of the last
// good build stay with the handle and warp as they did. (The smile's region is built, then the
// highlight's, which needs more memory, is refused at every room the pool can leave it.)
TEST(KntDoTransform, RegionBuildShortOfMemoryLeavesTheEarlierRegions) {
  const std::vector<QVL_POINT> p16(kFace16, kFace16 + 16);
  const auto p95 = points_for(5);
  const QVL_RECT face{0, 0, kSide, kSide};
  const int64_t levels[2] = {90, 0};
  // The smile region warped in place after `before` ran on the handle (unless it built others).
  auto warped = [&](Pool& pool, auto before, int32_t* rc) {
    Frame work(0x601, pattern_yuv(kSide, kSide));
    KntContext* h = nullptr;
    EXPECT_EQ(KNT_Init(pool.handle(), 3, 2, &h), 0);
    KntRegionList* list = nullptr;
    EXPECT_EQ(KNT_GetTransformRegion(h, work.img(), &face, 1, p16.data(), 16, 3, levels, &list), 0);
    if (!list || list->lCount < 1) {
      KNT_UnInit(h);
      return std::vector<uint8_t>{};
    }
    const QVL_RECT r = list->pRects[0];
    *rc = before(h, work);
    QSVL_OFFSCREEN v = view_of(work.img(), r);
    if (*rc != KNT_OK) {
      EXPECT_EQ(KNT_DoTransform(h, &v, nullptr, &r), 0);
    }
    KNT_UnInit(h);
    return work.luma_plane();
  };
  Pool pool(1 << 20);
  int32_t rc = 0;
  const auto want = warped(pool, [](KntContext*, Frame&) { return -1; }, &rc);
  ASSERT_NE(want, Frame(0x601, pattern_yuv(kSide, kSide)).luma_plane());
  int refused = 0, lost = 0;
  for (uint64_t room = 64; rc != KNT_OK && room < 65536; room += 8) {
    const auto got = warped(
        pool,
        [&](KntContext* h, Frame& work) {
          void* hog = MMemAlloc(pool.handle(), pool.largestFree() - room);
          KntRegionList* again = nullptr;
          const int32_t r = KNT_GetTransformRegion(h, work.img(), &face, 1, p95.data(), 95, 5, levels, &again);
          MMemFree(pool.handle(), hog);
          return r;
        },
        &rc);
    if (rc == KNT_ERR_MEMORY) ++refused, lost += got != want;
  }
  EXPECT_EQ(rc, KNT_OK) << "the highlight's regions never fitted";
  EXPECT_GT(refused, 0);
  EXPECT_EQ(lost, 0) << "of " << refused << " refused builds";
}
