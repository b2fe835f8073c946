// Matting internals at the edges of their inputs: plane depths the labelling and rotations
// cannot address, host rectangles and points at the 32-bit limits, histogram totals, class
// counts and box sizes at the 64-bit limits, and max-flow counters and capacities at the top.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "matting/vmskd_internal.h"
#include "matting/vmskd_math.h"
#include "norvale/vmskd.h"
#include "norvale/vmskd_older.h"

using nce::vmskd::PlanePtr;

namespace {

void block(VmskdPlane* p, int x0, int y0, int x1, int y1, uint8_t v) {  // inclusive corners, byte planes
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) p->rows[y][x] = v;
}

std::vector<uint8_t> bytesOf(const VmskdPlane* p) {
  std::vector<uint8_t> v;
  for (int64_t y = 0; y < p->height; ++y) v.insert(v.end(), p->rows[y], p->rows[y] + p->width);
  return v;
}

// ---- Labelling ----

TEST(MattingLabelLimits, RefusesPlanesThatAreNot32BitPixels) {
  struct Case {
    int64_t inDepth, labelDepth;
    int32_t rc;
  };
  const Case cases[] = {{8, 32, VMSKD_ERR_VALUE}, {16, 32, VMSKD_ERR_VALUE}, {32, 8, VMSKD_ERR_VALUE},
                        {32, 16, VMSKD_ERR_VALUE}, {32, 32, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "input depth " << c.inDepth << ", label depth " << c.labelDepth);
    PlanePtr in(nullptr, 64, 8, c.inDepth, 1), labels(nullptr, 64, 8, c.labelDepth, 1);
    ASSERT_TRUE(in && labels);
    if (c.inDepth == 32)
      for (int y = 2; y < 6; ++y)
        for (int x = 2; x < 6; ++x) reinterpret_cast<int32_t*>(in->rows[y])[x] = 255;
    VmskdRegion* regions = nullptr;
    EXPECT_EQ(qfvideomskd_Connectivity_labeling2(nullptr, in.get(), 0, labels.get(), &regions), c.rc);
    EXPECT_EQ(regions != nullptr, c.rc > 0);
    MMemFree(nullptr, regions);
  }
  // The hole filling labels its plane the same way: an 8-bit plane is refused, never filled.
  PlanePtr bytes(nullptr, 64, 8, 8, 1);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(qfvideomskd_Region_Filling(nullptr, bytes.get(), 0), VMSKD_ERR_VALUE);
  EXPECT_EQ(bytesOf(bytes.get()), std::vector<uint8_t>(64 * 8, 0));
}

// ---- Region filter: the point array is read only when it holds the type's count ----

TEST(MattingRegionFilterLimits, PointsShorterThanTheirTypeCountAsMissing) {
  struct Case {
    int64_t type, count;
  };
  const Case cases[] = {{1, 4}, {2, 16}, {1, 95}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " with " << c.count << " points");
    PlanePtr m(nullptr, 32, 32, 8, 1), ref(nullptr, 32, 32, 8, 1);
    ASSERT_TRUE(m && ref);
    for (VmskdPlane* p : {m.get(), ref.get()}) {
      block(p, 4, 4, 19, 19, 255);
      block(p, 22, 8, 24, 8, 255);  // a short run the points' zone would decide about
    }
    std::vector<QVL_POINT> pts(static_cast<size_t>(c.count), QVL_POINT{10, 10});  // exact size: overruns show
    const VmskdFace face{{2, 2, 25, 25}, 0, c.count, pts.data()};
    const VmskdFace noPoints{{2, 2, 25, 25}, 0, 0, nullptr};
    ASSERT_EQ(qfvideomskd_Region_Filter(nullptr, m.get(), 1, c.type, &face), VMSKD_OK);
    ASSERT_EQ(qfvideomskd_Region_Filter(nullptr, ref.get(), 1, c.type, &noPoints), VMSKD_OK);
    EXPECT_EQ(bytesOf(m.get()), bytesOf(ref.get()));
  }
}

// ---- Host rectangles and points at the 32-bit limits ----

TEST(MattingHostRectangles, RegionFilterTakesRectanglesAndPointsAtThe32BitLimits) {
  // The main region (4..19) is the first region; a piece of area 30 sits under it (22..26 x
  // 22..27) and is kept or erased by the rules of each mode.
  std::vector<QVL_POINT> far(16, QVL_POINT{10, 30});
  far[3].x = INT32_MAX;
  far[5].y = INT32_MIN;
  struct Case {
    const char* what;
    VmskdFace face;
    int64_t mode, type;
    bool pieceKept;
  };
  const Case cases[] = {
      {"capture, rectangle as wide as the 32-bit range", {{INT32_MIN, 0, INT32_MAX, 100}, 0, 0, nullptr}, 1, 0, true},
      {"main region only, right edge at the 32-bit minimum", {{0, 0, INT32_MIN, 30}, 0, 0, nullptr}, 0, 0, false},
      {"video, bottom edge at the 32-bit minimum", {{0, 0, 30, INT32_MIN}, 0, 0, nullptr}, 2, 0, true},
      {"16 points reaching both 32-bit limits", {{2, 2, 25, 25}, 0, 16, far.data()}, 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlanePtr m(nullptr, 32, 32, 8, 1), want(nullptr, 32, 32, 8, 1);
    ASSERT_TRUE(m && want);
    block(m.get(), 4, 4, 19, 19, 255);
    block(m.get(), 22, 22, 26, 27, 255);
    block(want.get(), 4, 4, 19, 19, 255);
    if (c.pieceKept) block(want.get(), 22, 22, 26, 27, 255);
    ASSERT_EQ(qfvideomskd_Region_Filter(nullptr, m.get(), c.mode, c.type, &c.face), VMSKD_OK);
    EXPECT_EQ(bytesOf(m.get()), bytesOf(want.get()));
  }
}

// Points mirrored about a 64-bit image side land where the side puts them, held to the 32-bit
// range instead of wrapping.
TEST(MattingHostRectangles, PointRotationHoldsMirroredPointsToThe32BitRange) {
  struct Case {
    int64_t roll, w, h;
    QVL_POINT in, out;
  };
  const Case cases[] = {
      {180, 10, 6, {2, 1}, {7, 4}},
      {90, 10, 6, {2, 1}, {4, 2}},
      {270, 10, 6, {2, 1}, {1, 7}},
      {180, INT64_MAX, 6, {-6, 1}, {INT32_MAX, 4}},
      {180, INT64_MIN, INT64_MIN, {5, 5}, {INT32_MIN, INT32_MIN}},
      {90, INT64_MAX, INT64_MAX, {3, INT32_MIN}, {INT32_MAX, 3}},
      {270, int64_t{1} << 33, 6, {7, 5}, {5, INT32_MAX}},
      {180, -(int64_t{1} << 33), 6, {INT32_MAX, 0}, {INT32_MIN, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "roll " << c.roll << ", " << c.w << " x " << c.h);
    QVL_POINT p[2] = {c.in, {-9, -9}};
    ASSERT_EQ(qfvideomskd_RotatePts(p, 1, c.roll, c.w, c.h), VMSKD_OK);
    EXPECT_EQ(p[0].x, c.out.x);
    EXPECT_EQ(p[0].y, c.out.y);
    EXPECT_EQ(p[1].x, -9);  // only n points
  }
}

TEST(MattingHostRectangles, ShapeAndHeadFiltersTakeRectanglesAtThe32BitLimits) {
  {
    // A rectangle as wide as the 32-bit range: every run in rows 0..t + h/10 is shorter than w / 6.
    PlanePtr m(nullptr, 16, 16, 8, 1), out(nullptr, 16, 16, 8, 1);
    block(m.get(), 2, 0, 5, 0, 255);
    block(m.get(), 2, 8, 5, 8, 255);
    const QVL_RECT f{INT32_MIN, 0, INT32_MAX, 10};
    ASSERT_EQ(qfvideomskd_Shape_filter(m.get(), &f, out.get()), VMSKD_OK);
    PlanePtr want(nullptr, 16, 16, 8, 1);
    block(want.get(), 2, 8, 5, 8, 255);
    EXPECT_EQ(bytesOf(out.get()), bytesOf(want.get()));
  }
  {
    PlanePtr m(nullptr, 32, 32, 8, 1), out(nullptr, 32, 32, 8, 1);
    block(m.get(), 4, 4, 19, 19, 255);
    const QVL_RECT f{0, INT32_MIN, 30, INT32_MAX};
    int64_t left = -1, right = -1;
    ASSERT_EQ(qfvideomskd_Head_Region_Filter(nullptr, m.get(), &f, out.get(), &left, &right), VMSKD_OK);
    EXPECT_EQ(left, 4);
    EXPECT_EQ(right, 19);
  }
  {
    // Below a rectangle as wide as the range, the whole width of rows bottom .. bottom + 2h/3
    // takes the region's colour (a flat image: every pixel matches).
    PlanePtr img(nullptr, 16, 16, 8, 3), m(nullptr, 16, 16, 8, 1);
    block(m.get(), 4, 4, 9, 9, 255);
    const QVL_RECT f{INT32_MIN, 0, INT32_MAX, 10};
    ASSERT_EQ(qfvideomskd_ExtendRegionLocal_ByGauss(img.get(), m.get(), 1.0f, &f), VMSKD_OK);
    PlanePtr want(nullptr, 16, 16, 8, 1);
    block(want.get(), 4, 4, 9, 9, 255);
    block(want.get(), 0, 10, 15, 14, 255);
    EXPECT_EQ(bytesOf(m.get()), bytesOf(want.get()));
  }
}

TEST(MattingHostRectangles, BandRefinementHoldsShiftedFacesToThe32BitRange) {
  // Shifted into the band's frame, a face edge past the 32-bit minimum behaves as one at it.
  auto run = [](int32_t faceLeft, std::vector<uint8_t>* out) {
    std::vector<uint8_t> yuyv(64 * 64 * 2, 120), md(64 * 64, 0);
    for (int y = 16; y < 48; ++y)
      for (int x = 16; x < 48; ++x) md[y * 64 + x] = 255;
    VmskdImage img{};
    img.format = VMSKD_FMT_YUYV, img.width = 64, img.height = 64, img.plane[0] = yuyv.data(), img.pitch[0] = 128;
    VmskdMask mask{};
    mask.data = md.data(), mask.pitch = 64, mask.width = 64, mask.height = 64;
    const QVL_RECT rect{8, 8, 56, 56};
    const VmskdFace face{{faceLeft, 10, 50, 50}, 0, 0, nullptr};
    const int32_t rc = qfvideomskd_FaceMatting_Band(nullptr, &img, &mask, &rect, &face);
    *out = md;
    return rc;
  };
  std::vector<uint8_t> past, atLimit;
  ASSERT_EQ(run(INT32_MIN + 8, &atLimit), VMSKD_OK);  // shifts to exactly INT32_MIN
  ASSERT_EQ(run(INT32_MIN + 2, &past), VMSKD_OK);
  EXPECT_EQ(past, atLimit);
}

// ---- Integer logarithm and the band cut on huge histogram totals ----

// The logarithm as first written, for n up to 2^62, where 2^k still has a 64-bit form.
float llogByLoop(int64_t n) {
  if (n < 2) return 0.0f;
  int k = 1;
  while (n > (int64_t{1} << k)) ++k;
  const int64_t idx = k <= 12 ? n * (int64_t{1} << (13 - k)) - 4096 : (n >> (k - 13)) - 4096;
  return static_cast<float>(std::fma(static_cast<double>(k - 1), 0.693147, g_VMSKD_dLN4096[idx]));
}

TEST(MattingNumericLimits, IntegerLogarithmCoversTheWhole64BitRange) {
  const int64_t upTo62[] = {0,          1,          2,          3,          4,          5,
                            4095,       4096,       4097,       8191,       1000000,    (int64_t{1} << 30) - 1,
                            int64_t{1} << 30,       (int64_t{1} << 30) + 1, (int64_t{1} << 40) + 12345,
                            (int64_t{1} << 62) - 1, int64_t{1} << 62};
  for (int64_t n : upTo62) EXPECT_EQ(nce::vmskd::LLOG(n), llogByLoop(n)) << n;
  for (int64_t n : {(int64_t{1} << 62) + 1, INT64_MAX - 1, INT64_MAX})
    EXPECT_NEAR(nce::vmskd::LLOG(n), std::log(static_cast<double>(n)), 1e-3) << n;
}

TEST(MattingNumericLimits, BandCutReturnsOnHugeHistogramTotals) {
  uint8_t px[4 * 12] = {};
  VmskdImage crop{};
  crop.format = VMSKD_FMT_BGR, crop.width = 4, crop.height = 4, crop.plane[0] = px, crop.pitch[0] = 12;
  PlanePtr tri(nullptr, 4, 4, 8, 1), out(nullptr, 4, 4, 8, 1);
  tri->rows[1][1] = 128;
  int64_t f[8] = {1, 1, 1, 1, 1, 1, 1, 1}, b[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  const VmskdHist2 hist{2, INT64_MAX, 5, f, b};
  EXPECT_EQ(qfvideomskd_Grabcuts_video(nullptr, &crop, tri.get(), &hist, out.get()), VMSKD_OK);
}

// ---- Max flow ----

TEST(MaxFlowLimits, CountersStopAtTheTopInsteadOfWrapping) {
  Fgraph g;
  ASSERT_EQ(qfvideomskd_Alloc_Fgraph(nullptr, &g, 2, 2), VMSKD_OK);
  const int32_t a = qfvideomskd_Add_Node(&g), b = qfvideomskd_Add_Node(&g);
  qfvideomskd_Set_t_Weight(&g, a, 10, 0);
  qfvideomskd_Set_t_Weight(&g, b, 0, 10);
  qfvideomskd_Add_Edge(&g, a, b, 4, 4);
  // As after 2^31 - 1 further edges: the next one reaches the top of the counter.
  g.arcCount = UINT32_MAX - 1;
  for (int k = 0; k < 3; ++k) {
    qfvideomskd_Add_Edge(&g, b, a, 7, 7);
    ASSERT_EQ(g.arcCount, UINT32_MAX) << k;
  }
  EXPECT_EQ(g.arcs[0].next, -1);
  EXPECT_EQ(g.arcs[0].residual, 4);
  EXPECT_EQ(g.nodes[a].first, 0);
  EXPECT_EQ(g.nodes[b].first, 1);
  ASSERT_EQ(qfvideomskd_MaxFlow(nullptr, &g), VMSKD_OK);
  EXPECT_EQ(g.flow, 4);
  EXPECT_EQ(qfvideomskd_NodeInSink(&g, a), 0);
  EXPECT_EQ(qfvideomskd_NodeInSink(&g, b), 1);
  // The node counter likewise: the nodes made stay valid.
  g.nodeCount = UINT32_MAX;
  EXPECT_EQ(qfvideomskd_Add_Node(&g), -1);
  EXPECT_EQ(g.nodeCount, UINT32_MAX);
  EXPECT_EQ(qfvideomskd_Set_t_Weight(&g, a, 1, 0), VMSKD_OK);
  qfvideomskd_Free_Fgraph(nullptr, &g);
}

TEST(MaxFlowLimits, CapacitiesAndFlowSaturateAtTheTop) {
  struct TWeight {
    int64_t s, t;
  };
  struct Case {
    const char* what;
    std::vector<TWeight> calls;
    int64_t residual, flow;
  };
  const Case cases[] = {
      {"source capacity added twice", {{INT64_MAX, 0}, {INT64_MAX, 0}}, INT64_MAX, 0},
      {"sink capacity added twice", {{0, INT64_MAX}, {0, INT64_MAX}}, -INT64_MAX, 0},
      {"both terminals full twice", {{INT64_MAX, INT64_MAX}, {INT64_MAX, INT64_MAX}}, 0, INT64_MAX},
      {"ordinary capacities", {{5, 3}, {1, 4}}, -1, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fgraph g;
    ASSERT_EQ(qfvideomskd_Alloc_Fgraph(nullptr, &g, 1, 0), VMSKD_OK);
    const int32_t n = qfvideomskd_Add_Node(&g);
    for (const TWeight& w : c.calls) ASSERT_EQ(qfvideomskd_Set_t_Weight(&g, n, w.s, w.t), VMSKD_OK);
    EXPECT_EQ(g.nodes[n].residual, c.residual);
    EXPECT_EQ(g.flow, c.flow);
    ASSERT_EQ(qfvideomskd_MaxFlow(nullptr, &g), VMSKD_OK);
    EXPECT_EQ(g.flow, c.flow);
    qfvideomskd_Free_Fgraph(nullptr, &g);
  }
  // A full edge between full terminals: the flow and the reverse arc stop at the top.
  Fgraph g;
  ASSERT_EQ(qfvideomskd_Alloc_Fgraph(nullptr, &g, 2, 2), VMSKD_OK);
  const int32_t a = qfvideomskd_Add_Node(&g), b = qfvideomskd_Add_Node(&g);
  qfvideomskd_Set_t_Weight(&g, a, INT64_MAX, 0);
  qfvideomskd_Set_t_Weight(&g, b, 0, INT64_MAX);
  qfvideomskd_Add_Edge(&g, a, b, INT64_MAX, INT64_MAX);
  ASSERT_EQ(qfvideomskd_MaxFlow(nullptr, &g), VMSKD_OK);
  EXPECT_EQ(g.flow, INT64_MAX);
  EXPECT_EQ(g.arcs[0].residual, 0);
  EXPECT_EQ(g.arcs[1].residual, INT64_MAX);
  qfvideomskd_Free_Fgraph(nullptr, &g);
}

// ---- Rotations ----

TEST(MattingRotateLimits, RefusesPlanesWhosePixelsAreNotWholeBytes) {
  struct Case {
    int64_t depth, channels;
    bool accepted;
  };
  const Case cases[] = {{1, 1, false}, {4, 1, false}, {12, 1, false}, {4, 2, true}, {8, 1, true}, {12, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "depth " << c.depth << ", channels " << c.channels);
    PlanePtr in(nullptr, 100, 5, c.depth, c.channels), map(nullptr, 3, 3, 32, 2);
    ASSERT_TRUE(in && map && in->data);
    VmskdPlane* out = nullptr;
    VmskdPlane* newMap = nullptr;
    EXPECT_EQ(qfvideomskd_RotateImgClockwise(nullptr, in.get(), 30, &out, &newMap), c.accepted ? VMSKD_OK : VMSKD_ERR_NULL);
    EXPECT_EQ(qfvideomskd_ReRotateImg(nullptr, map.get(), in.get(), &out), c.accepted ? VMSKD_OK : VMSKD_ERR_NULL);
    EXPECT_EQ(qfvideomskd_rotate_clockwise_90(nullptr, in.get(), &out), c.accepted ? VMSKD_OK : VMSKD_ERR_VALUE);
    EXPECT_EQ(qfvideomskd_rotate_clockwise_180(nullptr, in.get(), &out), c.accepted ? VMSKD_OK : VMSKD_ERR_VALUE);
    EXPECT_EQ(qfvideomskd_rotate_unclockwise_90(nullptr, in.get(), &out), c.accepted ? VMSKD_OK : VMSKD_ERR_VALUE);
    qfvideomskd_ReleaseImg(nullptr, &out);
    qfvideomskd_ReleaseImg(nullptr, &newMap);
  }
}

// ---- K-means class counts ----

TEST(MattingKmeansLimits, RefusesClassCountsBeyond32Bits) {
  PlanePtr img(nullptr, 4, 4, 8, 3), mask(nullptr, 4, 4, 8, 1), labels(nullptr, 4, 4, 8, 1);
  block(mask.get(), 0, 0, 3, 3, 255);
  int32_t centres[6] = {};
  for (int64_t k : {int64_t{INT32_MAX} + 1, int64_t{1} << 40, INT64_MAX / 3 + 1, INT64_MAX}) {
    SCOPED_TRACE(k);
    EXPECT_EQ(qfvideomskd_KmeansInitial(nullptr, img.get(), k, centres), VMSKD_ERR_VALUE);
    EXPECT_EQ(qfvideomskd_KmeansInitial_local(nullptr, img.get(), mask.get(), k, centres), VMSKD_ERR_VALUE);
    EXPECT_EQ(qfvideomskd_KmeansNew(nullptr, img.get(), k, labels.get()), VMSKD_ERR_VALUE);
    EXPECT_EQ(qfvideomskd_kmeansNew_local(nullptr, img.get(), mask.get(), k, labels.get()), VMSKD_ERR_VALUE);
  }
  EXPECT_EQ(qfvideomskd_KmeansInitial(nullptr, img.get(), 2, centres), VMSKD_OK);
}

// ---- Rolled size ----

TEST(MattingRolledSizeLimits, ExtentsStayWithinTheNonNegative64BitRange) {
  struct Case {
    int64_t w, h, roll, ow, oh;
  };
  const Case cases[] = {
      {101, 51, 0, 100, 50},
      {101, 51, 90, 50, 100},
      {101, 51, 45, 106, 106},
      {INT64_MAX, 3, 0, INT64_MAX, 2},
      {INT64_MIN, 3, 0, INT64_MAX, 2},
      {INT64_MAX, INT64_MAX, 45, INT64_MAX, INT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " roll " << c.roll);
    int64_t ow = -1, oh = -1;
    ASSERT_EQ(qfvideomskd_GetRolledSize(c.w, c.h, c.roll, &ow, &oh), VMSKD_OK);
    EXPECT_EQ(ow, c.ow);
    EXPECT_EQ(oh, c.oh);
  }
}

}  // namespace
