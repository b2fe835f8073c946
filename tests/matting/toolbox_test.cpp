// Planes, masks, histograms, zooms, face lists, fills, labelling and the image cut's costs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "matting/vmskd_internal.h"
#include "matting_test_util.h"
#include "norvale/vmskd.h"

namespace {

struct Plane {
  VmskdPlane* p;
  Plane(int64_t w, int64_t h, int64_t depth = 8, int64_t ch = 1) : p(qfvideomskd_CreateImg(nullptr, w, h, depth, ch)) {}
  ~Plane() { qfvideomskd_ReleaseImg(nullptr, &p); }
  uint8_t& at(int64_t x, int64_t y) { return p->rows[y][x]; }
  void fill(uint8_t v) { std::memset(p->data, v, static_cast<size_t>(p->size)); }
};

TEST(MattingPlanes, PitchesAndConversions) {
  Plane a(5, 2, 8, 3), b(3, 1, 32, 1);
  EXPECT_EQ(a.p->pitch, 16);
  EXPECT_EQ(a.p->size, 32);
  EXPECT_EQ(b.p->pitch, 12);
  Plane m(3, 1);
  reinterpret_cast<int32_t*>(b.p->data)[0] = 256;
  reinterpret_cast<int32_t*>(b.p->data)[1] = 255;
  qfvideomskd_I32to_U1(b.p, m.p);
  EXPECT_EQ(m.at(0, 0), 0);
  EXPECT_EQ(m.at(1, 0), 255);
  VmskdMask mk{};
  ASSERT_EQ(qfvideomskd_MaskCreate(nullptr, &mk, 6, 4), 0);
  EXPECT_EQ(mk.pitch, 8);
  qfvideomskd_MaskSet(&mk, 0);
  QVL_RECT r;
  qfvideomskd_MskBound(&mk, 128, &r);
  EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{0, 0, 0, 0}));
  mk.data[3 * 8 + 2] = 200;
  mk.data[3 * 8 + 5] = 200;
  EXPECT_EQ(qfvideomskd_MaskCenter(&mk, 100), (int64_t{3} << 32) | 3);
  qfvideomskd_MskBound(&mk, 128, &r);
  EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{2, 3, 5, 3}));
  qfvideomskd_MaskRelease(nullptr, &mk);
}

TEST(MattingPlanes, BoxFilterMatchesBruteForceAndTruncatesTheReciprocal) {
  for (int r : {1, 2, 4}) {
    Plane u(20, 15);
    u.fill(255);
    ASSERT_EQ(qfvideomskd_AverageFilter_Fast(nullptr, u.p, r), 0);
    EXPECT_EQ(u.at(10, 7), 254) << r;
    EXPECT_EQ(u.at(0, 0), 255);
  }
  std::mt19937 rng(3);
  Plane a(23, 17), ref(23, 17);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 23; ++x) a.at(x, y) = ref.at(x, y) = static_cast<uint8_t>(rng());
  ASSERT_EQ(qfvideomskd_AverageFilter_Fast(nullptr, a.p, 3), 0);
  for (int y = 3; y < 14; ++y)
    for (int x = 3; x < 20; ++x) {
      int64_t s = 0;
      for (int yy = y - 3; yy <= y + 3; ++yy)
        for (int xx = x - 3; xx <= x + 3; ++xx) s += ref.at(xx, yy);
      EXPECT_EQ(a.at(x, y), (s * (65536 / 49)) >> 16);
    }
}

TEST(MattingPlanes, MorphologyEdgeCases) {
  Plane lone(9, 9);
  lone.at(4, 4) = 255;
  qfvideomskd_SmoothBinaryImg(nullptr, lone.p, 2, 1, 100, 130);
  EXPECT_EQ(lone.at(4, 4), 0);
  Plane hole(9, 9);
  hole.fill(255);
  hole.at(4, 4) = 0;
  qfvideomskd_SmoothBinaryImg(nullptr, hole.p, 2, 1, 100, 130);
  EXPECT_EQ(hole.at(4, 4), 255);
  Plane close(8, 8);
  close.fill(255);
  close.at(3, 3) = 0;
  ASSERT_EQ(qfvideomskd_CloseOperation3(nullptr, close.p, 1), 0);
  EXPECT_EQ(close.at(3, 3), 255);
  EXPECT_EQ(close.at(0, 0), 255);
  // A closing gives a rectangle back as it was, on every side, with its inner hole filled.
  for (int r : {1, 2}) {
    Plane block(16, 16);
    for (int y = 4; y < 11; ++y)
      for (int x = 5; x < 12; ++x) block.at(x, y) = 255;
    block.at(8, 7) = 0;
    ASSERT_EQ(qfvideomskd_CloseOperation3(nullptr, block.p, r), 0);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        ASSERT_EQ(block.at(x, y), (x >= 5 && x < 12 && y >= 4 && y < 11) ? 255 : 0) << "radius " << r << " at " << x << ", " << y;
  }
  for (int width : {4, 5}) {
    Plane bar(12, 12);
    for (int y = 0; y < 12; ++y)
      for (int x = 3; x < 3 + width; ++x) bar.at(x, y) = 255;
    ASSERT_EQ(qfvideomskd_Erosion_cross(nullptr, bar.p, 2), 0);
    int left = 0;
    for (int x = 0; x < 12; ++x) left += bar.at(x, 6) == 255;
    EXPECT_EQ(left, width == 4 ? 0 : 1);
  }
  // On a 7 x 7 mask the arm-3 closing reaches the centre pixel only.
  VmskdMask m{};
  ASSERT_EQ(qfvideomskd_MaskCreate(nullptr, &m, 7, 7), 0);
  qfvideomskd_MaskSet(&m, 255);
  m.data[3 * m.pitch + 3] = 0;
  m.data[0] = 0;
  ASSERT_EQ(qfvideomskd_MaskClose_Cross(nullptr, &m, 3), 0);
  EXPECT_EQ(m.data[3 * m.pitch + 3], 255);
  EXPECT_EQ(m.data[0], 0);
  qfvideomskd_MaskRelease(nullptr, &m);
}

TEST(MattingImages, TrilinearVoteNeedsPowerOfTwoWidths) {
  std::vector<int64_t> counts(4 * 16 * 16, 0);
  VmskdHist3 ok{4, 16, 16, 0, counts.data()}, bad{3, 16, 16, 0, counts.data()};
  const int64_t peak = nce::vmskd::_HistVoteTriLinear(100u << 16 | 100u << 8 | 100u, counts.data(), 255, &ok);
  int64_t sum = 0;
  for (int64_t c : counts) sum += c;
  EXPECT_GT(peak, 0);
  EXPECT_LE(sum, 255);
  EXPECT_GE(sum, 247);  // only the truncation of the eight shares is lost
  std::fill(counts.begin(), counts.end(), 0);
  EXPECT_EQ(nce::vmskd::_HistVoteTriLinear(0x646464u, counts.data(), 255, &bad), 0);
  // Component 2 at 3 with width 16: only the upper centre 8 (bin 0) gets 11/16 of the weight.
  std::vector<int64_t> c2(4 * 16 * 16, 0);
  nce::vmskd::_HistVoteTriLinear(32u << 16 | 8u << 8 | 3u, c2.data(), 1 << 14, &ok);
  EXPECT_EQ(c2[0], (1 << 14) * 11 / 16);
}

TEST(MattingImages, CreateCropZoomAndFaceLists) {
  VmskdImage img{};
  EXPECT_EQ(qfvideomskd_ImgCreate(nullptr, &img, 64, 10, 6), VMSKD_ERR_FORMAT);
  EXPECT_EQ(img.format, 64u);
  EXPECT_EQ(img.width, 10);
  VmskdImage y{};
  ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &y, VMSKD_FMT_YUYV, 10, 4), 0);
  EXPECT_EQ(y.pitch[0], 20);
  for (int i = 0; i < y.pitch[0] * 4; ++i) y.plane[0][i] = static_cast<uint8_t>(i);
  VmskdImage c{};
  QVL_RECT r23{2, 0, 3, 2}, r34{3, 0, 4, 2}, outside{-5, -5, 40, 40};
  EXPECT_EQ(qfvideomskd_ImgLocRect(nullptr, &y, &r23, &c), VMSKD_ERR_VALUE);
  ASSERT_EQ(qfvideomskd_ImgLocRect(nullptr, &y, &r34, &c), 0);
  EXPECT_EQ(c.width, 2);
  EXPECT_EQ(c.plane[0][0], y.plane[0][4]);
  qfvideomskd_ImgRelease(nullptr, &c);
  ASSERT_EQ(qfvideomskd_ImgLocRect(nullptr, &y, &outside, &c), 0);  // clipped to the source
  EXPECT_EQ(c.width, 10);
  EXPECT_EQ(c.height, 4);
  qfvideomskd_ImgRelease(nullptr, &c);
  qfvideomskd_ImgRelease(nullptr, &y);
  qfvideomskd_ImgRelease(nullptr, &c);  // a second release does nothing

  QVL_POINT pts[16] = {};
  pts[0] = {10, 50}, pts[3] = {20, 50}, pts[4] = {40, 50}, pts[7] = {50, 50};
  VmskdOutline ol{pts, 16};
  QVL_RECT rects[2] = {{-3, 5, 101, 60}, {0, 0, 10, 10}};
  int64_t rolls[2] = {33, 33};
  VmskdOutline outs[2] = {ol, {nullptr, 5}};
  VmskdFaceList src{rects, rolls, outs, 2}, dst{};
  ASSERT_EQ(qfvideomskd_FaceinfoCpy(nullptr, &src, &dst), 0);
  ASSERT_EQ(qfvideomskd_FaceinfoAdjust(&dst, 100, 100), 0);
  EXPECT_EQ(dst.rolls[0], 0);
  EXPECT_EQ(dst.rolls[1], 33);  // no points: keeps its roll
  EXPECT_EQ(dst.rects[0].left, 0);
  EXPECT_EQ(dst.rects[0].right, 99);
  for (int k : {0, 3}) dst.outlines[0].points[k].y = 80;  // left eye below the right one
  qfvideomskd_FaceinfoAdjust(&dst, 100, 100);
  EXPECT_GT(dst.rolls[0], 0);
  EXPECT_LT(dst.rolls[0], 90);
  qfvideomskd_FaceinfoRelease(nullptr, &dst);
  VmskdFaceList half{};
  ASSERT_EQ(qfvideomskd_FaceinfoResize(nullptr, &src, &half, 2.0f, 2.0f), 0);
  EXPECT_EQ(half.rects[0].left, -2);
  EXPECT_EQ(half.rects[0].right, 50);
  qfvideomskd_FaceinfoRelease(nullptr, &half);
  QVL_RECT t;
  QVL_RECT far{200, 0, 300, 10};
  qfvideomskd_TransformRect(&far, &t, 100, 100, 0, 0, 1.0f);
  EXPECT_EQ(t.left, 99);
  EXPECT_EQ(t.right, 100);
}

// A copy needs faces, and rectangles for them; a rescaled copy of a list without faces is an
// empty list with no arrays, while faces without rectangles are refused by both.
TEST(MattingImages, FaceListCopiesOfEmptyAndIncompleteLists) {
  QVL_RECT rect{4, 6, 20, 30};
  struct Case {
    bool resize;
    int64_t count;
    QVL_RECT* rects;
    float scale;
    int32_t rc;
  };
  const Case cases[] = {
      {false, 0, &rect, 1.0f, VMSKD_ERR_NO_FACE},  {false, 0, nullptr, 1.0f, VMSKD_ERR_NO_FACE},
      {false, -3, &rect, 1.0f, VMSKD_ERR_NO_FACE}, {false, 1, nullptr, 1.0f, VMSKD_ERR_NO_RECTS},
      {true, 0, &rect, 2.0f, VMSKD_OK},            {true, 0, nullptr, 2.0f, VMSKD_OK},
      {true, -3, &rect, 2.0f, VMSKD_OK},           {true, 1, nullptr, 2.0f, VMSKD_ERR_NO_RECTS},
      {true, 0, &rect, 0.0f, VMSKD_ERR_VALUE},     {true, 1, &rect, 2.0f, VMSKD_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.resize ? "resize" : "copy") << ", count " << c.count
                                    << (c.rects ? "" : ", no rectangles") << ", scale " << c.scale);
    int64_t roll = 90;
    const VmskdFaceList src{c.rects, &roll, nullptr, c.count};
    VmskdFaceList dst{};
    const int32_t rc = c.resize ? qfvideomskd_FaceinfoResize(nullptr, &src, &dst, c.scale, c.scale)
                                : qfvideomskd_FaceinfoCpy(nullptr, &src, &dst);
    EXPECT_EQ(rc, c.rc);
    if (rc != VMSKD_ERR_VALUE) {
      EXPECT_EQ(dst.count, c.count);
    }
    EXPECT_EQ(dst.rects != nullptr, rc == VMSKD_OK && c.count > 0);
    EXPECT_EQ(dst.rolls != nullptr, rc == VMSKD_OK && c.count > 0);
    EXPECT_EQ(dst.outlines, nullptr);
    if (dst.rects) {
      EXPECT_EQ((std::vector<int>{dst.rects[0].left, dst.rects[0].bottom}), (std::vector<int>{2, 15}));
    }
    qfvideomskd_FaceinfoRelease(nullptr, &dst);
  }
}

// Any positive scale is valid: a tiny one moves every face far out, held to 32 bits, without
// a float or integer overflow on the way.
TEST(MattingImages, FaceListResizeByTinyScales) {
  struct Case {
    QVL_RECT rect;
    float scale;
    QVL_RECT want;
  };
  const Case cases[] = {
      {{100, 100, 200, 200}, 1e-20f, {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}},
      {{-100, 0, 200, 1}, 1e-20f, {INT32_MIN, 0, INT32_MAX, INT32_MAX}},
      {{2000000000, 0, 2000000001, 1}, 1e-9f, {INT32_MAX, 0, INT32_MAX, 1000000000}},
      {{100, 100, 200, 200}, 0.5f, {200, 200, 400, 400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << c.scale << " left " << c.rect.left);
    QVL_RECT r = c.rect;
    const VmskdFaceList src{&r, nullptr, nullptr, 1};
    VmskdFaceList dst{};
    ASSERT_EQ(qfvideomskd_FaceinfoResize(nullptr, &src, &dst, c.scale, c.scale), VMSKD_OK);
    EXPECT_EQ((std::vector<int>{dst.rects[0].left, dst.rects[0].top, dst.rects[0].right, dst.rects[0].bottom}),
              (std::vector<int>{c.want.left, c.want.top, c.want.right, c.want.bottom}));
    qfvideomskd_FaceinfoRelease(nullptr, &dst);
  }
}

// The reductions from a large frame to its skin mask are not powers of two (16320 / 127, 24000 /
// 93, 9000 / 140): each face must land where it lies in the mask, not up to a quarter of the way
// back toward the origin.
TEST(MattingImages, FaceListResizeByLargeReductions) {
  struct Case {
    int32_t v;
    float scale;
    int32_t want;  // floor(v / scale)
  };
  const Case cases[] = {
      {12000, 16320.0f / 127.0f, 93}, {20000, 24000.0f / 93.0f, 77},
      {8000, 9000.0f / 140.0f, 124},  {-3000, 16320.0f / 127.0f, -24},
      {101, 2.0f, 50},                {-3, 2.0f, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "v " << c.v << " scale " << c.scale);
    QVL_RECT r{c.v, c.v, c.v, c.v};
    QVL_POINT pt{c.v, c.v};
    VmskdOutline ol{&pt, 1};
    const VmskdFaceList src{&r, nullptr, &ol, 1};
    VmskdFaceList dst{};
    ASSERT_EQ(qfvideomskd_FaceinfoResize(nullptr, &src, &dst, c.scale, c.scale), VMSKD_OK);
    EXPECT_EQ((std::vector<int>{dst.rects[0].left, dst.rects[0].bottom, dst.outlines[0].points[0].x}),
              (std::vector<int>{c.want, c.want, c.want}));
    qfvideomskd_FaceinfoRelease(nullptr, &dst);
  }
}

TEST(MattingFills, ShapesClipAndKeepTheirSide) {
  Plane p(40, 40);
  QVL_POINT c{0, 0};
  qfvideomskd_FillCircle(p.p, &c, 0, 9);
  EXPECT_EQ(p.at(0, 0), 9);
  EXPECT_EQ(p.at(1, 0), 0);
  qfvideomskd_FillCircle(p.p, &c, 3, 9);
  EXPECT_EQ(p.at(3, 0), 9);
  EXPECT_EQ(p.at(3, 3), 0);
  Plane e(40, 40);
  const QVL_POINT flat[3] = {{10, 20}, {20, 20}, {30, 20}};
  qfvideomskd_FillEllipse(e.p, flat, 7);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(e.at(x, y), 0);
  const QVL_POINT below[3] = {{10, 20}, {20, 28}, {30, 20}};
  qfvideomskd_FillEllipseHalf(e.p, below, 7);
  int filled = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      if (y <= 20) {
        ASSERT_EQ(e.at(x, y), 0) << x << "," << y;
      }
      filled += e.at(x, y) == 7;
    }
  EXPECT_GT(filled, 100);
}

TEST(MattingLabels, EightConnectedRegionsAndTheEdgeRows) {
  Plane in(12, 10, 32, 1), lab(12, 10, 32, 1);
  auto set = [&](int x, int y) { reinterpret_cast<int32_t*>(in.p->rows[y])[x] = 255; };
  set(2, 2), set(3, 3), set(4, 4);  // diagonal chain: one region
  set(8, 2), set(8, 3);
  set(0, 5), set(5, 0);  // first column and first row: never labelled
  VmskdRegion* regs = nullptr;
  const int32_t n = qfvideomskd_Connectivity_labeling2(nullptr, in.p, 0, lab.p, &regs);
  ASSERT_EQ(n, 2);
  EXPECT_EQ((std::vector<int>{regs[0].left, regs[0].top, regs[0].right, regs[0].bottom, regs[0].area}),
            (std::vector<int>{2, 2, 4, 4, 3}));
  EXPECT_EQ(regs[0].cx, 3);
  EXPECT_EQ(regs[1].area, 2);
  MMemFree(nullptr, regs);
  // Hole filling: a hole in the 2-pixel margin stays, one farther in is filled.
  Plane f(14, 14, 32, 1);
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < 14; ++x) reinterpret_cast<int32_t*>(f.p->rows[y])[x] = 255;
  reinterpret_cast<int32_t*>(f.p->rows[1])[6] = 0;
  reinterpret_cast<int32_t*>(f.p->rows[6])[6] = 0;
  ASSERT_EQ(qfvideomskd_Region_Filling(nullptr, f.p, 0), 0);
  EXPECT_EQ(reinterpret_cast<int32_t*>(f.p->rows[1])[6], 0);
  EXPECT_EQ(reinterpret_cast<int32_t*>(f.p->rows[6])[6], 255);
}

TEST(MattingLabels, RegionFilterWithNoRegionStillClearsEdges) {
  Plane m(10, 10);
  m.at(0, 4) = 255;  // an edge pixel whose neighbour is empty
  VmskdFace face{{2, 2, 8, 8}, 0, 0, nullptr};
  ASSERT_EQ(qfvideomskd_Region_Filter(nullptr, m.p, 1, 0, &face), 0);
  EXPECT_EQ(m.at(0, 4), 0);
}

TEST(MattingCuts, TrimapWithoutBandKeepsItsKnownFace) {
  matting_test::YuvPlanes p = matting_test::syntheticFace(20, 16, 10, 8, 5, 5);
  matting_test::Frame f = matting_test::makeYuyv(p);
  Plane tri(20, 16), out(20, 16);
  for (int y = 4; y < 12; ++y)
    for (int x = 5; x < 15; ++x) tri.at(x, y) = 255;
  std::vector<int64_t> fg(32 * 32 * 32, 0), bg(32 * 32 * 32, 0);
  VmskdHist2 hist{32, 0, 0, fg.data(), bg.data()};
  ASSERT_EQ(qfvideomskd_Grabcuts_video(nullptr, &f.img, tri.p, &hist, out.p), 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(out.at(x, y), tri.at(x, y));
  VmskdHist2 wrongBins{16, 0, 0, fg.data(), bg.data()};
  EXPECT_EQ(qfvideomskd_Grabcuts_video(nullptr, &f.img, tri.p, &wrongBins, out.p), VMSKD_ERR_VALUE);
}

// A trimap that is all band gives every pixel a node: the histograms alone split a crop of two
// colours, the foreground colour (found only in the foreground counts) kept and the other cut.
TEST(MattingCuts, TrimapThatIsAllBandIsCutByTheHistograms) {
  const int W = 16, H = 8;
  std::vector<uint8_t> bytes(2 * W * H);
  for (int y = 0; y < H; ++y)
    for (int p = 0; p < W / 2; ++p) {
      uint8_t* q = &bytes[static_cast<size_t>(y) * 2 * W + 4 * p];
      const bool face = p < W / 4;
      q[0] = q[2] = face ? 150 : 50, q[1] = face ? 110 : 160, q[3] = face ? 150 : 100;
    }
  VmskdImage img{VMSKD_FMT_YUYV, W, H, {bytes.data()}, {2 * W}};
  Plane tri(W, H), out(W, H);
  tri.fill(128);
  std::vector<int64_t> fg(32 * 32 * 32, 0), bg(32 * 32 * 32, 0);
  fg[(150 >> 3) * 1024 + (110 >> 3) * 32 + (150 >> 3)] = 64;
  bg[(50 >> 3) * 1024 + (160 >> 3) * 32 + (100 >> 3)] = 64;
  const VmskdHist2 hist{32, 64, 64, fg.data(), bg.data()};
  ASSERT_EQ(qfvideomskd_Grabcuts_video(nullptr, &img, tri.p, &hist, out.p), 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_EQ(out.at(x, y), x < W / 2 ? 255 : 0) << x << ", " << y;
}

// The last pixel of an odd-width YUYV crop has its Y and U but no V byte in its row. The band cut
// reads that V as 0, as in the library's own crops (zeroed past the pixels), and not from the
// byte after the row: tight rows followed by other bytes cut as padded ones. The last column is
// black, so its links are weak and its colour alone decides it: found only in the foreground
// counts with V 0, only in the background counts with the V that follows the row.
TEST(MattingCuts, BandCutOfAnOddWidthReadsNoChromaPastItsRows) {
  const int W = 9, H = 4;
  auto crop = [&](int pitch, uint8_t after) {
    std::vector<uint8_t> bytes(static_cast<size_t>(pitch) * H + 4, after);
    for (int y = 0; y < H; ++y) {
      uint8_t* row = &bytes[static_cast<size_t>(y) * pitch];
      for (int p = 0; p < W / 2; ++p) row[4 * p] = row[4 * p + 2] = 150, row[4 * p + 1] = 110, row[4 * p + 3] = 150;
      row[2 * W - 2] = 0, row[2 * W - 1] = 110;
      for (int x = 2 * W; x < pitch; ++x) row[x] = 0;
    }
    return bytes;
  };
  std::vector<int64_t> fg(32 * 32 * 32, 0), bg(32 * 32 * 32, 0);
  fg[(150 >> 3) * 1024 + (110 >> 3) * 32 + (150 >> 3)] = 64;
  fg[(110 >> 3) * 32] = 64;
  bg[(110 >> 3) * 32 + (110 >> 3)] = 64;
  const VmskdHist2 hist{32, 128, 64, fg.data(), bg.data()};
  Plane tri(W, H);
  tri.fill(128);
  for (const int pitch : {2 * W, 2 * W + 2}) {
    std::vector<uint8_t> bytes = crop(pitch, 110);
    VmskdImage img{VMSKD_FMT_YUYV, W, H, {bytes.data()}, {pitch}};
    Plane out(W, H);
    ASSERT_EQ(qfvideomskd_Grabcuts_video(nullptr, &img, tri.p, &hist, out.p), 0);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) EXPECT_EQ(out.at(x, y), 255) << "pitch " << pitch << " at " << x << ", " << y;
  }
}

// A pixel of prior 0 gets no source capacity and 50 more sink, so it ends on the background
// even in the face's own colours. Lumas alternating by 60 in a checkerboard keep the links far
// below the terminal costs; the left half's prior is 255, the right half's 0.
TEST(MattingCuts, ImageCutPutsPriorZeroPixelsOnTheBackground) {
  const int W = 8, H = 6;
  std::vector<uint8_t> bytes(2 * W * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint8_t* q = &bytes[static_cast<size_t>(y) * 2 * W + 2 * x];
      q[0] = (x + y) % 2 ? 160 : 100, q[1] = x % 2 ? 150 : 110;
    }
  VmskdImage img{VMSKD_FMT_YUYV, W, H, {bytes.data()}, {2 * W}};
  Plane prior(W, H), out(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) prior.at(x, y) = x < W / 2 ? 255 : 0;
  ASSERT_EQ(qfvideomskd_Grabcuts_Img(nullptr, &img, prior.p, out.p), 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) EXPECT_EQ(out.at(x, y), x < W / 2 ? 255 : 0) << x << ", " << y;
}

TEST(MattingCuts, ImageCutRefusesGraphsAboveTheLimitBeforeAllocating) {
  VmskdImage img{VMSKD_FMT_YUYV, 800, 768, {reinterpret_cast<uint8_t*>(16)}, {1600}};
  Plane prior(800, 768), out(800, 768);
  EXPECT_EQ(qfvideomskd_Grabcuts_Img(nullptr, &img, prior.p, out.p), VMSKD_ERR_GRAPH_SIZE);
  EXPECT_EQ(qfvideomskd__BandWidth3(nullptr, Plane(4, 10).p), VMSKD_ERR_VALUE);
}

// The roll comes from the eye points the point count names (dy positive upward); any other
// positive count gives 270 and a face without points keeps its roll.
TEST(MattingImages, FaceRollFromEyePointsByPointCount) {
  const struct {
    int32_t count;
    QVL_POINT a, b;
    int64_t want;
  } cases[] = {{4, {20, 50}, {60, 50}, 0},   {4, {20, 50}, {22, 49}, 26},  // atan(1 / 2) = 26.6 degrees
               {16, {70, 40}, {30, 40}, 180}, {95, {50, 60}, {50, 20}, 90}, {95, {50, 20}, {50, 60}, 270},
               {5, {20, 50}, {60, 50}, 270},  {1, {20, 50}, {60, 50}, 270}, {17, {20, 50}, {60, 50}, 270},
               {0, {20, 50}, {60, 50}, 33},
               // dy < 0 to the right: r + 360; to the left (either sign of dy): r + 180.
               {4, {20, 49}, {22, 50}, 334}, {4, {22, 50}, {20, 49}, 154}, {4, {22, 49}, {20, 50}, 206}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " points, want " << c.want);
    std::vector<QVL_POINT> pts(96, QVL_POINT{50, 50});
    if (c.count == 16) pts[0] = pts[3] = c.a, pts[4] = pts[7] = c.b;
    else if (c.count == 95) pts[39] = pts[45] = c.a, pts[51] = pts[57] = c.b;
    else pts[0] = c.a, pts[1] = c.b;
    QVL_RECT rect{10, 10, 90, 90};
    int64_t roll = 33;
    VmskdOutline ol{pts.data(), c.count};
    VmskdFaceList l{&rect, &roll, &ol, 1};
    ASSERT_EQ(qfvideomskd_FaceinfoAdjust(&l, 100, 100), 0);
    EXPECT_EQ(roll, c.want);
  }
}

// A bin count of 0, or one above 256 (a bin width of 0), leaves no bin to vote into.
TEST(MattingImages, TrilinearVoteWithAnEmptyAxisAddsNothing) {
  const VmskdHist3 shapes[] = {{0, 16, 16, 0, nullptr}, {4, 0, 16, 0, nullptr}, {4, 16, 0, 0, nullptr},
                               {4, 16, 512, 0, nullptr}};
  for (const VmskdHist3& s : shapes) {
    std::vector<int64_t> counts(4 * 16 * 16, 0);
    EXPECT_EQ(nce::vmskd::_HistVoteTriLinear(100u << 16 | 100u << 8 | 100u, counts.data(), 255, &s), 0)
        << s.bins0 << " x " << s.bins1 << " x " << s.bins2;
    EXPECT_EQ(std::count(counts.begin(), counts.end(), 0), static_cast<long>(counts.size()));
  }
}

// Only outlines with a positive count and points are copied; the other entries stay empty.
TEST(MattingImages, FaceListCopiesSkipOutlinesWithoutPoints) {
  QVL_POINT pts[4] = {{10, 10}, {20, 10}, {12, 30}, {18, 30}};
  QVL_RECT rects[3] = {{0, 0, 40, 40}, {0, 0, 40, 40}, {0, 0, 40, 40}};
  VmskdOutline outs[3] = {{pts, 0}, {nullptr, 4}, {pts, 4}};
  VmskdFaceList src{rects, nullptr, outs, 3};
  for (const bool resize : {false, true}) {
    VmskdFaceList dst{};
    ASSERT_EQ(resize ? qfvideomskd_FaceinfoResize(nullptr, &src, &dst, 2.0f, 2.0f) : qfvideomskd_FaceinfoCpy(nullptr, &src, &dst), 0);
    for (int i : {0, 1}) {
      EXPECT_EQ(dst.outlines[i].points, nullptr) << i;
      EXPECT_EQ(dst.outlines[i].count, 0) << i;
    }
    ASSERT_EQ(dst.outlines[2].count, 4);
    EXPECT_EQ(dst.outlines[2].points[3].x, resize ? 9 : 18);
    qfvideomskd_FaceinfoRelease(nullptr, &dst);
  }
}

// The centre is the truncated mean over the whole plane, first row and column included.
TEST(MattingPlanes, MaskCentreCountsTheFirstRowAndColumn) {
  VmskdMask mk{};
  ASSERT_EQ(qfvideomskd_MaskCreate(nullptr, &mk, 6, 5), 0);
  const struct {
    std::vector<std::pair<int, int>> on;
    int64_t want;
  } cases[] = {{{{2, 0}, {5, 4}}, (int64_t{3} << 32) | 2},
               {{{0, 3}, {0, 4}}, (int64_t{0} << 32) | 3},
               {{{4, 0}, {4, 2}}, (int64_t{4} << 32) | 1}};
  for (const auto& c : cases) {
    qfvideomskd_MaskSet(&mk, 0);
    for (const auto& [x, y] : c.on) mk.data[y * mk.pitch + x] = 200;
    EXPECT_EQ(qfvideomskd_MaskCenter(&mk, 100), c.want) << c.on.size() << " pixels from " << c.on[0].first;
  }
  qfvideomskd_MaskRelease(nullptr, &mk);
}

// The image cut has links for BGR, YUV and YUYV crops only, takes its histograms from BGR and
// YUYV only, and needs face colour to divide by in YUYV; a BGR crop without any goes without
// the colour term.
TEST(MattingCuts, ImageCutCodesByFormatAndFaceColour) {
  std::vector<uint8_t> bytes(3 * 8 * 6, 120);
  Plane prior(8, 6), out(8, 6);
  prior.fill(255);
  const struct {
    uint32_t format;
    int32_t rc;
  } cases[] = {{VMSKD_FMT_BGR, VMSKD_OK},           {VMSKD_FMT_YUYV, VMSKD_OK},
               {VMSKD_FMT_YUV, VMSKD_ERR_VALUE},     {VMSKD_FMT_YUV420VU, VMSKD_ERR_FORMAT},
               {VMSKD_FMT_YUV420LP, VMSKD_ERR_FORMAT}, {64, VMSKD_ERR_FORMAT}};
  for (const auto& c : cases) {
    VmskdImage img{c.format, 8, 6, {bytes.data(), bytes.data()}, {24, 8}};
    EXPECT_EQ(qfvideomskd_Grabcuts_Img(nullptr, &img, prior.p, out.p), c.rc) << "format " << c.format;
  }
  VmskdImage yuyv{VMSKD_FMT_YUYV, 8, 6, {bytes.data()}, {16}};
  prior.fill(100);  // no known face pixel: no face colour
  EXPECT_EQ(qfvideomskd_Grabcuts_Img(nullptr, &yuyv, prior.p, out.p), VMSKD_ERR_ZERO_SCALE);
  VmskdImage bgr{VMSKD_FMT_BGR, 8, 6, {bytes.data()}, {24}};
  EXPECT_EQ(qfvideomskd_Grabcuts_Img(nullptr, &bgr, prior.p, out.p), VMSKD_OK);  // BGR: no colour term
}

// The band is a cross of half-length 4 around the region's edge pixels; only region pixels on
// the plane's own edges mark the five rows or columns next to that edge.
TEST(MattingCuts, BandMarksThePlaneEdgesOnlyFromRegionPixelsOnThem) {
  // The block's last row is the plane's last but one: its pixels there still see the empty row
  // below and mark their crosses.
  Plane inner(40, 23);
  for (int y = 10; y <= 21; ++y)
    for (int x = 14; x <= 25; ++x) inner.at(x, y) = 255;
  ASSERT_EQ(qfvideomskd__BandWidth3(nullptr, inner.p), 0);
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool cross = (y >= 10 && y <= 21 && x >= 10 && x <= 29) || (x >= 14 && x <= 25 && y >= 6);
      if (!cross) {
        ASSERT_EQ(inner.at(x, y), 0) << x << "," << y;
      }
    }
  EXPECT_EQ(inner.at(19, 15), 255);  // five from every edge pixel: still known face
  EXPECT_EQ(inner.at(19, 18), 128);  // reached only by the bottom edge's crosses
  // Blocks lying on the bottom row and on the left column: their pixels there have every
  // neighbour in the region, so only the border rule marks the five rows or columns.
  Plane bottom(24, 16), left(24, 16);
  for (int y = 2; y <= 15; ++y)
    for (int x = 6; x <= 17; ++x) bottom.at(x, y) = 255;
  for (int y = 1; y <= 14; ++y)
    for (int x = 0; x <= 11; ++x) left.at(x, y) = 255;
  ASSERT_EQ(qfvideomskd__BandWidth3(nullptr, bottom.p), 0);
  ASSERT_EQ(qfvideomskd__BandWidth3(nullptr, left.p), 0);
  EXPECT_EQ(bottom.at(12, 11), 128);
  EXPECT_EQ(bottom.at(12, 10), 255);
  EXPECT_EQ(left.at(4, 8), 128);
  EXPECT_EQ(left.at(5, 8), 255);
  // And on the top row and the right column.
  Plane top(24, 16), right(24, 16);
  for (int y = 0; y <= 13; ++y)
    for (int x = 6; x <= 17; ++x) top.at(x, y) = 255;
  for (int y = 1; y <= 14; ++y)
    for (int x = 12; x <= 23; ++x) right.at(x, y) = 255;
  ASSERT_EQ(qfvideomskd__BandWidth3(nullptr, top.p), 0);
  ASSERT_EQ(qfvideomskd__BandWidth3(nullptr, right.p), 0);
  for (int y = 0; y <= 4; ++y) EXPECT_EQ(top.at(12, y), 128) << y;
  EXPECT_EQ(top.at(12, 5), 255);
  for (int x = 19; x <= 23; ++x) EXPECT_EQ(right.at(x, 8), 128) << x;
  EXPECT_EQ(right.at(18, 8), 255);
}

// A missing mask, buffer or output record is refused and the output is left alone.
TEST(MattingPlanes, MaskBoundRefusesMissingRecords) {
  VmskdMask mk{};
  ASSERT_EQ(qfvideomskd_MaskCreate(nullptr, &mk, 6, 4), 0);
  qfvideomskd_MaskSet(&mk, 255);
  VmskdMask empty{nullptr, 8, 6, 4, 0, 0, 0, 0};
  QVL_RECT r{1, 2, 3, 4};
  EXPECT_EQ(qfvideomskd_MskBound(&mk, 128, nullptr), VMSKD_ERR_NULL);
  EXPECT_EQ(qfvideomskd_MskBound(nullptr, 128, &r), VMSKD_ERR_NULL);
  EXPECT_EQ(qfvideomskd_MskBound(&empty, 128, &r), VMSKD_ERR_NULL);
  EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{1, 2, 3, 4}));
  qfvideomskd_MaskRelease(nullptr, &mk);
}

// A missing output is refused, and the other output is left alone.
TEST(MattingImages, RolledSizeRefusesMissingOutputs) {
  int64_t w = 7, h = 9;
  EXPECT_EQ(qfvideomskd_GetRolledSize(100, 50, 30, &w, nullptr), VMSKD_ERR_NULL);
  EXPECT_EQ(qfvideomskd_GetRolledSize(100, 50, 30, nullptr, &h), VMSKD_ERR_NULL);
  EXPECT_EQ(w, 7);
  EXPECT_EQ(h, 9);
}

// Any bin count from 1 to 256 per axis is a shape: with 256 bins the index is the value itself.
TEST(MattingImages, PlainHistogramTakesAxesOfAll256Bins) {
  uint8_t bgr[8] = {10, 200, 30, 40, 7, 60, 0, 0};  // two pixels, pitch 8
  const VmskdImage img{VMSKD_FMT_BGR, 2, 1, {bgr}, {8}};
  Plane mask(2, 1);
  mask.fill(255);
  for (const VmskdHist3 shape : {VmskdHist3{256, 1, 1, 0, nullptr}, VmskdHist3{1, 256, 1, 0, nullptr}, VmskdHist3{1, 1, 256, 0, nullptr}}) {
    VmskdHist3 fg = shape, bg = shape;
    ASSERT_EQ(qfvideomskd_HistCreate(nullptr, &fg), 0);
    ASSERT_EQ(qfvideomskd_HistCreate(nullptr, &bg), 0);
    ASSERT_EQ(qfvideomskd_Histo_BGR(&img, mask.p, 255, 0, &fg, &bg), 0) << shape.bins0 << "x" << shape.bins1;
    const int axis = shape.bins0 == 256 ? 0 : shape.bins1 == 256 ? 1 : 2;
    EXPECT_EQ(fg.counts[bgr[axis]], 1) << axis;
    EXPECT_EQ(fg.counts[bgr[3 + axis]], 1) << axis;
    EXPECT_EQ(fg.total, 2);
    qfvideomskd_HistRelease(nullptr, &fg);
    qfvideomskd_HistRelease(nullptr, &bg);
  }
}

// A crop of any format other than BGR, YUV and YUYV succeeds and creates nothing.
TEST(MattingImages, CropOfOtherFormatsCreatesNothing) {
  std::vector<uint8_t> luma(8 * 4, 50), chroma(8 * 2, 128);
  for (const uint32_t format : {uint32_t{VMSKD_FMT_YUV420VU}, uint32_t{VMSKD_FMT_YUV420LP}, uint32_t{64}}) {
    const VmskdImage src{format, 8, 4, {luma.data(), chroma.data()}, {8, 8}};
    const QVL_RECT r{2, 0, 6, 4};
    VmskdImage dst{};
    EXPECT_EQ(qfvideomskd_ImgLocRect(nullptr, &src, &r, &dst), 0) << format;
    EXPECT_EQ(dst.plane[0], nullptr) << format;
    EXPECT_EQ(dst.width, 0) << format;
  }
}

}  // namespace
