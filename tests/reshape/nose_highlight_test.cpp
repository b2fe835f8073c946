// The highlight without a roll gives on an upright face what the driver's highlight gives, answers
// 3 for layouts it does not know and 0, leaving the frame alone, when its buffers cannot be had.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/outline95.h"
#include "frames.h"
#include "norvale/knt.h"
#include "norvale/mmem.h"
#include "reshape/knt_internal.h"

using namespace knt_test;
using namespace nce::reshape;

namespace {

// A mode-5 handle with the face's nose region built on frame f.
struct NoseFace {
  KntContext* h = nullptr;
  KntRegionList* regions = nullptr;
  explicit NoseFace(QSVL_OFFSCREEN* f, int64_t level = 100) {
    EXPECT_EQ(KNT_Init(nullptr, 5, 2, &h), 0);
    KNT_INTENSITY lv{level, 0};
    KNT_SetIntensity(h, &lv);
    const std::vector<QVL_POINT> p95 = outlines::Outline95From16(kFace16);
    const QVL_RECT face{30, 30, 130, 130};
    const int64_t levels[2] = {level, 0};
    EXPECT_EQ(KNT_GetTransformRegion(h, f, &face, 1, p95.data(), 95, 5, levels, &regions), 0);
  }
  ~NoseFace() { KNT_UnInit(h); }
  const QVL_RECT& rect() const { return regions->pRects[0]; }
  const KntExpRegion* region() const { return h->face->regions; }
};

// The transform state the driver prepares for the region view v of a mode-5 handle.
KntTransformState state_for(const KntContext* h, QSVL_OFFSCREEN* v, const QVL_RECT& r) {
  KntTransformState ts = *h->transform;
  kntInitTransformForNose(&ts, v, nullptr, r.left, r.top, h->frameWidth, h->frameHeight);
  ts.workWidth = h->workWidth;
  ts.workHeight = h->workHeight;
  return ts;
}

TEST(KntNoseHighlightWithoutRoll, MatchesTheDriversHighlightOnAnUprightFaceInEveryLayout) {
  for (uint32_t format : {0x501u, 0x506u, 0x601u, 0x605u, 0x603u, 0x801u, 0x802u, 0x803u}) {
    SCOPED_TRACE(format);
    Frame driven(format, pattern_yuv(kSide, kSide)), direct(format, pattern_yuv(kSide, kSide));
    const std::vector<uint8_t> original = driven.bytes();
    NoseFace face(driven.img());
    ASSERT_EQ(face.regions->lCount, 1);
    ASSERT_NE(face.region(), nullptr);
    EXPECT_EQ(face.h->roll, 0);
    QSVL_OFFSCREEN dv = view_of(driven.img(), face.rect());
    ASSERT_EQ(KNT_DoTransform(face.h, &dv, nullptr, &face.rect()), 0);
    ASSERT_NE(driven.bytes(), original) << "the highlight must change the frame for the comparison to mean anything";

    QSVL_OFFSCREEN v = view_of(direct.img(), face.rect());
    KntTransformState ts = state_for(face.h, &v, face.rect());
    EXPECT_EQ(kntDoNoseHighlight(nullptr, &ts, face.region()), 1);
    EXPECT_EQ(direct.bytes(), driven.bytes());
  }
}

TEST(KntNoseHighlightWithoutRoll, RefusesUnknownLayoutsAndReportsMemoryItCannotHave) {
  Frame f(0x601, pattern_yuv(kSide, kSide));
  NoseFace face(f.img());
  QSVL_OFFSCREEN v = view_of(f.img(), face.rect());
  const std::vector<uint8_t> original = f.bytes();
  for (int64_t format : {0x201, 0x204, 0x604, 0x101}) {
    KntTransformState ts = state_for(face.h, &v, face.rect());
    ts.format = format;
    EXPECT_EQ(kntDoNoseHighlight(nullptr, &ts, face.region()), 3) << std::hex << format;
  }
  EXPECT_EQ(f.bytes(), original);

  // Pools too small for the masks or for the fill's work array after them.
  const int64_t w = face.rect().right - face.rect().left, h = face.rect().bottom - face.rect().top;
  const size_t masks = static_cast<size_t>(2 * ((w + 3) & ~3) * h);
  for (size_t size : {size_t{256}, masks + 64}) {
    std::vector<uint8_t> buf(size);
    MHandle pool = MMemMgrCreate(buf.data(), buf.size());
    ASSERT_NE(pool, nullptr);
    const uint64_t before = GetMaxAllocMemSize(pool);
    KntTransformState ts = state_for(face.h, &v, face.rect());
    EXPECT_EQ(kntDoNoseHighlight(pool, &ts, face.region()), 0) << size;
    EXPECT_EQ(GetMaxAllocMemSize(pool), before) << size;
  }
  EXPECT_EQ(f.bytes(), original);

  // Pools that hold the masks and the work array but fall short in one of the blurs: 0 and the
  // frame untouched (no hard-edged masks painted), up to the first pool that gives the highlight
  // with all its buffers.
  Frame whole(0x601, pattern_yuv(kSide, kSide));
  QSVL_OFFSCREEN wv = view_of(whole.img(), face.rect());
  KntTransformState wts = state_for(face.h, &wv, face.rect());
  ASSERT_EQ(kntDoNoseHighlight(nullptr, &wts, face.region()), 1);
  const size_t work = static_cast<size_t>(std::max<int64_t>(w + 1, 24)) * sizeof(int64_t);
  int refused = 0;
  bool done = false;
  for (size_t size = masks + work; size < masks + work + (1u << 20) && !done; size += 16) {
    std::vector<uint8_t> buf(size);
    MHandle pool = MMemMgrCreate(buf.data(), buf.size());
    ASSERT_NE(pool, nullptr);
    const uint64_t before = GetMaxAllocMemSize(pool);
    KntTransformState ts = state_for(face.h, &v, face.rect());
    const int32_t rc = kntDoNoseHighlight(pool, &ts, face.region());
    EXPECT_EQ(GetMaxAllocMemSize(pool), before) << size;
    if (rc == 1) {
      EXPECT_TRUE(f.bytes() == whole.bytes()) << "first pool giving the highlight: " << size;
      done = true;
    } else {
      ASSERT_EQ(rc, 0) << size;
      ASSERT_TRUE(f.bytes() == original) << size;
      ++refused;
    }
  }
  EXPECT_TRUE(done);
  EXPECT_GT(refused, 0);
}

// The highlight is the blend through its two blurred masks, painted here with the image tools:
// the light polygon of points 0..5, the shade polygons of points 6..14 and 15..23 (list order),
// blurred with a third of the nose width, then luma blended towards the bright table and then
// towards the dark one.
TEST(KntNoseHighlightWithoutRoll, BlendsThroughTheBlurredLightAndShadePolygons) {
  for (int64_t level : {35, 100}) {
    Frame got(0x601, pattern_yuv(kSide, kSide));
    const std::vector<uint8_t> before = got.luma_plane();
    NoseFace face(got.img(), level);
    QSVL_OFFSCREEN v = view_of(got.img(), face.rect());
    KntTransformState ts = state_for(face.h, &v, face.rect());
    ASSERT_EQ(kntDoNoseHighlight(nullptr, &ts, face.region()), 1);

    const QVL_RECT r = face.region()->rect;
    const int64_t w = r.right - r.left, h = r.bottom - r.top, p = (w + 3) & ~3;
    std::vector<QVL_POINT> pts;
    for (const KntPointPair* q = face.region()->points; q; q = q->next) pts.push_back({q->sx - r.left, q->sy - r.top});
    ASSERT_EQ(pts.size(), 24u);
    std::vector<uint8_t> light(p * h, 0), shade(p * h, 0);
    std::vector<int64_t> work(w + 24);
    auto paint = [&](std::vector<uint8_t>& mask, int from, int n) {
      QVL_RECT box;
      qsfPolyBBox(&pts[from], n, &box);
      box.left = std::clamp<int32_t>(box.left, 0, w), box.right = std::clamp<int32_t>(box.right, 0, w);
      box.top = std::clamp<int32_t>(box.top, 0, h), box.bottom = std::clamp<int32_t>(box.bottom, 0, h);
      qsfPolyFill(mask.data(), p, &box, &pts[from], n, work.data(), -1, 255);
    };
    paint(light, 0, 6);
    paint(shade, 6, 9);
    paint(shade, 15, 9);
    const int64_t radius = std::max<int64_t>(ts.noseWidth / 3, 3);
    ASSERT_EQ(qdlGaussianBlurA(nullptr, light.data(), w, h, p, 0, light.data(), radius), 1);
    ASSERT_EQ(qdlGaussianBlurA(nullptr, shade.data(), w, h, p, 0, shade.data(), radius), 1);
    std::vector<uint8_t> want = before;
    uint8_t table[256];
    auto blend = [&](const std::vector<uint8_t>& mask) {
      for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
          const int m = mask[y * p + x];
          uint8_t& Y = want[(r.top + y) * kSide + r.left + x];
          if (m > 0) Y = static_cast<uint8_t>((table[Y] * m + Y * (255 - m)) >> 8);
        }
    };
    CalcLightTable(level * 40 / 50, 0, table);
    blend(light);
    CalcLightTable(-(level * 30 / 50), 0, table);
    blend(shade);
    EXPECT_NE(want, before);
    EXPECT_EQ(got.luma_plane(), want) << "level " << level;
  }
}

}  // namespace

// The highlight writes through the view it is given: with a view that stops short of the
// region's right and bottom edges, the view gets what the whole region's view gets and the frame
// beyond it stays as it was.
TEST(KntNoseHighlight, AViewShortOfItsRegionKeepsTheFrameBeyondIt) {
  for (int cut : {2, 7, 12}) {
    SCOPED_TRACE(cut);
    Frame whole(0x601, pattern_yuv(kSide, kSide)), part(0x601, pattern_yuv(kSide, kSide));
    const std::vector<uint8_t> original = part.luma_plane();
    NoseFace a(whole.img()), b(part.img());
    const QVL_RECT r = a.rect();
    QSVL_OFFSCREEN wv = view_of(whole.img(), r);
    KntTransformState wts = state_for(a.h, &wv, r);
    EXPECT_TRUE(kntDoNoseHighlightNew(nullptr, &wts, a.region(), 0));
    const QVL_RECT shorter{r.left, r.top, r.right - cut, r.bottom - cut};
    QSVL_OFFSCREEN pv = view_of(part.img(), shorter);
    KntTransformState pts = state_for(b.h, &pv, r);
    EXPECT_TRUE(kntDoNoseHighlightNew(nullptr, &pts, b.region(), 0));
    int changedBeyond = 0;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        const bool in = x >= shorter.left && x < shorter.right && y >= shorter.top && y < shorter.bottom;
        const size_t i = static_cast<size_t>(y) * kSide + x;
        if (in) {
          ASSERT_EQ(part.luma(x, y), whole.luma(x, y)) << x << "," << y;
        } else {
          ASSERT_EQ(part.luma(x, y), original[i]) << x << "," << y;
        }
        changedBeyond += !in && whole.luma(x, y) != original[i];
      }
    EXPECT_GT(changedBeyond, 0) << "the whole region's highlight must reach past the shorter view";
  }
}
