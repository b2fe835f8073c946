// Members beyond the matting road: older labelling and pickers, blocks, region resize and
// decimation, and the extractor's worker entry and NV21 decimation.
#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "matting/qse_internal.h"
#include "norvale/qse.h"
#include "norvale/vmskd.h"

namespace {

struct Plane {
  VmskdPlane* p;
  Plane(int64_t w, int64_t h, int64_t depth = 8) : p(qfvideomskd_CreateImg(nullptr, w, h, depth, 1)) {}
  ~Plane() { qfvideomskd_ReleaseImg(nullptr, &p); }
  template <class T = uint8_t>
  T& at(int64_t x, int64_t y) { return reinterpret_cast<T*>(p->rows[y])[x]; }
  template <class T = uint8_t>
  void rect(int x0, int y0, int x1, int y1, std::type_identity_t<T> v) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) at<T>(x, y) = v;
  }
};

TEST(MattingLegacyLabels, SixtyFourBitLabellingSumsColoursAndPickersKeepOneRegion) {
  Plane in(20, 12, 64), labels(20, 12, 32), same(20, 12, 32);
  in.rect<int64_t>(2, 2, 6, 5, 5);     // area 12, value 5
  in.rect<int64_t>(10, 3, 18, 10, 7);  // area 56, value 7
  same.rect<int32_t>(2, 2, 6, 5, 1);
  same.rect<int32_t>(10, 3, 18, 10, 1);
  VmskdRegion *r = nullptr, *r32 = nullptr;
  int64_t* colours = nullptr;
  ASSERT_EQ(qfvideomskd_Connectivity_labeling(nullptr, in.p, 0, labels.p, &r, &colours), 2);
  ASSERT_EQ(qfvideomskd_Connectivity_labeling2(nullptr, same.p, 0, labels.p, &r32), 2);
  for (int k = 0; k < 2; ++k)
    EXPECT_EQ((std::vector<int>{r[k].left, r[k].top, r[k].right, r[k].bottom, r[k].area}),
              (std::vector<int>{r32[k].left, r32[k].top, r32[k].right, r32[k].bottom, r32[k].area}));
  EXPECT_EQ((std::vector<int64_t>{colours[0], colours[1]}), (std::vector<int64_t>{12 * 5, 56 * 7}));
  qfvideomskd_JMemFree(nullptr, r), qfvideomskd_JMemFree(nullptr, r32), qfvideomskd_JMemFree(nullptr, colours);
  EXPECT_EQ(qfvideomskd_Connectivity_labeling(nullptr, same.p, 0, labels.p, &r, nullptr), -4002);  // 32-bit input

  ASSERT_EQ(qfvideomskd_Maxregion_labeling2(nullptr, in.p, 0), 2);
  EXPECT_EQ(in.at<int64_t>(3, 3), 0);
  EXPECT_EQ(in.at<int64_t>(12, 5), 7);

  // Two regions of areas 40 and 36 (no clear winner): the one near the reference wins when it
  // is within the distance, else the largest stays.
  struct Case {
    int64_t dist2;
    bool keepsRight;
  } cases[] = {{100, true}, {1, false}};
  for (const Case& c : cases) {
    Plane m(30, 12, 32);
    m.rect<int32_t>(2, 2, 10, 7, 255);   // 8 x 5 = 40, centre (5, 4)
    m.rect<int32_t>(18, 2, 24, 8, 255);  // 6 x 6 = 36, centre (20, 4)
    const QVL_RECT ref{16, 0, 26, 10};   // centre (21, 5)
    ASSERT_GT(qfvideomskd_Maxregion_labeling(nullptr, m.p, 0, &ref, c.dist2), 0);
    EXPECT_EQ(m.at<int32_t>(20, 4) == 255, c.keepsRight) << c.dist2;
    EXPECT_EQ(m.at<int32_t>(5, 4) == 255, !c.keepsRight) << c.dist2;
  }
}

TEST(MattingLegacyLabels, DiscClosingRunsAndPointRotation) {
  Plane m(21, 21);
  m.rect(7, 7, 15, 15, 255);
  m.at(10, 10) = 0;  // a one-pixel hole
  m.at(1, 1) = 9;    // nearer than 3 to the edge: untouched
  ASSERT_EQ(qfvideomskd_Region_Contact(nullptr, m.p), 0);
  EXPECT_EQ(m.at(10, 10), 255);
  EXPECT_EQ(m.at(1, 1), 9);
  EXPECT_EQ(m.at(7, 7), 255);
  EXPECT_EQ(m.at(6, 10), 0);

  // Row runs of at most 2 go; column runs reaching the last row stay.
  Plane r(8, 3);
  const uint8_t row[] = {0, 255, 255, 0, 255, 255, 255, 0};
  for (int y = 0; y < 3; ++y) std::memcpy(r.p->rows[y], row, 8);
  ASSERT_EQ(qfvideomskd_Line_Erase2(r.p, 2), 0);
  for (int y = 0; y < 3; ++y)
    EXPECT_EQ(std::vector<uint8_t>(r.p->rows[y], r.p->rows[y] + 8), (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 0}));
  Plane c(1, 4);
  c.at(0, 0) = c.at(0, 1) = c.at(0, 3) = 255;
  ASSERT_EQ(qfvideomskd_Line_Erase2(c.p, 2), 0);
  EXPECT_EQ((std::vector<int>{c.at(0, 0), c.at(0, 1), c.at(0, 3)}), (std::vector<int>{0, 0, 255}));

  QVL_POINT pts[2] = {{3, 1}, {0, 0}};
  ASSERT_EQ(qfvideomskd_RotatePts(pts, 2, 90, 10, 6), 0);
  EXPECT_EQ((std::vector<int>{pts[0].x, pts[0].y, pts[1].x, pts[1].y}), (std::vector<int>{4, 3, 5, 0}));
  EXPECT_EQ(qfvideomskd_RotatePts(nullptr, 1, 90, 10, 6), -4003);
}

// NV12 image of w x h with luma y * 16 + x and chroma pairs (100 + j, 200 + row).
struct Nv {
  std::vector<uint8_t> y, c;
  VmskdImage img{};
  Nv(int w, int h, uint64_t format = VMSKD_FMT_YUV420LP) : y(static_cast<size_t>(w) * h), c(static_cast<size_t>(w) * (h / 2)) {
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) y[r * w + x] = static_cast<uint8_t>(r * 16 + x);
    for (int r = 0; r < h / 2; ++r)
      for (int j = 0; j < w / 2; ++j) c[r * w + 2 * j] = static_cast<uint8_t>(100 + j), c[r * w + 2 * j + 1] = static_cast<uint8_t>(200 + r);
    img = VmskdImage{format, w, h, {y.data(), c.data()}, {w, w}};
  }
};

TEST(MattingLegacyImages, BlocksCopyEachChannelAndRefuseBadRectangles) {
  Nv nv(8, 4);
  VmskdBlock b{};
  const QVL_RECT luma{2, 1, 7, 3};
  ASSERT_EQ(qfvideomskd_BlockCreate(nullptr, &b, &luma), 0);
  EXPECT_EQ((std::vector<int64_t>{b.width, b.height, b.pitch}), (std::vector<int64_t>{5, 2, 8}));
  ASSERT_EQ(qfvideomskd_UpdateBlock(&nv.img, &b, 0, 1), 0);
  EXPECT_EQ(b.data[1 * b.pitch + 4], 1 * 16 + 16 + 6);  // image (6, 2)
  b.data[0] = 0;
  ASSERT_EQ(qfvideomskd_UpdateBlock(&nv.img, &b, 0, 0), 0);
  EXPECT_EQ(nv.y[1 * 8 + 2], 0);
  EXPECT_EQ(qfvideomskd_UpdateBlock(&nv.img, &b, 1, 1), -4000);  // 7 > 4 chroma pairs
  EXPECT_EQ(qfvideomskd_UpdateBlock(&nv.img, &b, 3, 1), -4002);
  b.width = 4;
  EXPECT_EQ(qfvideomskd_UpdateBlock(&nv.img, &b, 0, 1), -4000);  // width differs from the rectangle's
  qfvideomskd_BlockRelease(nullptr, &b);
  EXPECT_EQ(b.data, nullptr);

  const QVL_RECT chroma{1, 0, 4, 2};
  ASSERT_EQ(qfvideomskd_BlockCreate(nullptr, &b, &chroma), 0);
  ASSERT_EQ(qfvideomskd_UpdateBlock(&nv.img, &b, 1, 1), 0);
  EXPECT_EQ(b.data[2], 103);  // U of pair 3, row 0
  ASSERT_EQ(qfvideomskd_UpdateBlock(&nv.img, &b, 2, 1), 0);
  EXPECT_EQ(b.data[b.pitch], 201);  // V of chroma row 1
  VmskdImage yuyv = nv.img;
  yuyv.format = VMSKD_FMT_YUYV;
  EXPECT_EQ(qfvideomskd_UpdateBlock(&yuyv, &b, 1, 1), 0);  // other formats: nothing
  qfvideomskd_BlockRelease(nullptr, &b);

  VmskdBlock src{}, dst{};
  const QVL_RECT r4{0, 0, 4, 4}, r2{0, 0, 2, 2}, r3{0, 0, 2, 3};
  qfvideomskd_BlockCreate(nullptr, &src, &r4);
  qfvideomskd_BlockCreate(nullptr, &dst, &r2);
  for (int k = 0; k < 16; ++k) src.data[(k / 4) * src.pitch + k % 4] = static_cast<uint8_t>(k);
  ASSERT_EQ(qfvideomskd_BlockZoomOut_Simple(&src, &dst), 0);
  EXPECT_EQ((std::vector<int>{dst.data[0], dst.data[1], dst.data[dst.pitch], dst.data[dst.pitch + 1]}),
            (std::vector<int>{0, 2, 8, 10}));
  qfvideomskd_BlockRelease(nullptr, &dst);
  qfvideomskd_BlockCreate(nullptr, &dst, &r3);
  EXPECT_EQ(qfvideomskd_BlockZoomOut_Simple(&src, &dst), -4002);  // 4 / 2 != 4 / 3
  qfvideomskd_BlockRelease(nullptr, &dst);
  qfvideomskd_BlockRelease(nullptr, &src);
  qfvideomskd_BlockRelease(nullptr, nullptr);
}

TEST(MattingLegacyImages, RegionResizeDecimationAndNv21Zoom) {
  // Uniform YUYV source: sampled pairs keep the colour; the last pair and row are not written.
  std::vector<uint8_t> s(8 * 2 * 4, 0);
  for (size_t k = 0; k < s.size(); k += 4) s[k] = 60, s[k + 1] = 110, s[k + 2] = 70, s[k + 3] = 150;
  VmskdImage src{VMSKD_FMT_YUYV, 8, 4, {s.data()}, {16}};
  std::vector<uint8_t> d(8 * 2 * 4, 9);
  VmskdImage dst{VMSKD_FMT_YUYV, 8, 4, {d.data()}, {16}};
  const QVL_POINT tl{-3, 1}, br{7, 3};
  ASSERT_EQ(qfvideomskd_ImgResizeLoc(&src, &tl, &br, &dst), 0);
  EXPECT_EQ((std::vector<int>{d[0], d[1], d[2], d[3]}), (std::vector<int>{60, 110, 70, 150}));
  EXPECT_EQ(d[12], 9);  // pair 3 would need pair 4
  EXPECT_EQ(d[3 * 16], 9);
  VmskdImage bgr = dst;
  bgr.format = VMSKD_FMT_BGR;
  EXPECT_EQ(qfvideomskd_ImgResizeLoc(&src, &tl, &br, &bgr), -4003);

  std::vector<uint8_t> b(24 * 3, 0);  // 5 x 3 BGR with a wide pitch of 24
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) b[y * 24 + 3 * x] = static_cast<uint8_t>(10 * y + x);
  VmskdImage bsrc{VMSKD_FMT_BGR, 5, 3, {b.data()}, {24}};
  struct Case {
    int64_t factor;
    int32_t rc, w, h;
    std::vector<int> firstBytes;  // byte 0 of pixels (0,0), (1,0) and of (0, last row)
  } cases[] = {{2, 0, 2, 1, {0, 2, 0}}, {1, 0, 5, 3, {0, 1, 20}}, {0, -4002, 0, 0, {}}};
  for (const Case& c : cases) {
    VmskdImage out{};
    ASSERT_EQ(qfvideomskd_ImgDownSapling(nullptr, c.factor, &bsrc, &out), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ((std::vector<int>{out.width, out.height}), (std::vector<int>{c.w, c.h}));
      EXPECT_EQ((std::vector<int>{out.plane[0][0], out.plane[0][3], out.plane[0][(c.h - 1) * out.pitch[0]]}), c.firstBytes);
    }
    qfvideomskd_ImgRelease(nullptr, &out);
  }
  VmskdImage none{};
  EXPECT_EQ(qfvideomskd_ImgDownSapling(nullptr, 2, &src, &none), -4004);  // YUYV pixels are not 3 bytes

  Nv nv21(8, 4, VMSKD_FMT_YUV420VU), nv12(8, 4);
  VmskdImage small{};
  ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &small, VMSKD_FMT_YUV420VU, 4, 2), 0);
  ASSERT_EQ(nce::vmskd::_ZoomOut_NV21_SimpleIntegr(&nv21.img, &small, 2, 2), 0);
  EXPECT_EQ(small.plane[0][small.pitch[0] + 1], 2 * 16 + 2);
  EXPECT_EQ((std::vector<int>{small.plane[1][2], small.plane[1][3]}), (std::vector<int>{102, 200}));
  EXPECT_EQ(nce::vmskd::_ZoomOut_NV21_SimpleIntegr(&nv12.img, &small, 2, 2), -4004);
  EXPECT_EQ(nce::vmskd::_ZoomOut_NV21_SimpleIntegr(&nv21.img, &small, 3, 2), -4002);
  EXPECT_EQ(nce::vmskd::_ZoomOut_NV21_SimpleIntegr(nullptr, &small, 2, 2), -4003);
  qfvideomskd_ImgRelease(nullptr, &small);
}

TEST(MattingLegacyImages, WorkerEntryChecksItsBlock) {
  QseHandle* h = nullptr;
  ASSERT_EQ(QSE_Create(nullptr, &h), 0);
  QVL_RECT rects[2] = {{0, 0, 10, 10}, {10, 0, 20, 10}};
  int64_t rolls[2] = {0, 0};
  VmskdFaceList faces{rects, rolls, nullptr, 2};
  VmskdMask masks[2] = {};
  VmskdImage work{VMSKD_FMT_YUYV, 20, 10, {nullptr}, {40}};
  auto run = [&](QseHandle* hh, int64_t first, int64_t last) {
    int64_t w[8] = {0, reinterpret_cast<int64_t>(hh), reinterpret_cast<int64_t>(&faces), reinterpret_cast<int64_t>(masks),
                    reinterpret_cast<int64_t>(&work), first, last, 12345};
    EXPECT_EQ(nce::vmskd::_DealFace_Thread(w), nullptr);
    return w[7];
  };
  EXPECT_EQ(run(nullptr, 0, 1), -4003);
  EXPECT_EQ(run(h, 1, 0), -4002);
  EXPECT_EQ(run(h, 0, 2), -4002);   // past the face list
  EXPECT_EQ(run(h, 0, 1), -4003);   // the worker's own code: face mask without data
  faces.count = 21;
  EXPECT_EQ(run(h, 0, 1), -4008);
  QSE_Release(h);
}

}  // namespace

namespace {

TEST(MattingLegacyCuts, BandRefinementMovesTheMaskEdgeToTheColourEdge) {
  // Skin disc of radius 18 on a blue background; the mask's disc (radius 15) is too small.
  const int W = 60, H = 60;
  std::vector<uint8_t> px(static_cast<size_t>(2 * W) * H);
  auto inDisc = [](int x, int y, int r) { return (x - 30) * (x - 30) + (y - 30) * (y - 30) <= r * r; };
  for (int y = 0; y < H; ++y)
    for (int p = 0; p < W / 2; ++p) {
      uint8_t* q = &px[static_cast<size_t>(y) * 2 * W + 4 * p];
      const bool a = inDisc(2 * p, y, 18), b = inDisc(2 * p + 1, y, 18);
      q[0] = a ? 150 : 60, q[2] = b ? 150 : 60;
      q[1] = (a || b) ? 110 : 160, q[3] = (a || b) ? 155 : 100;
    }
  VmskdImage crop{VMSKD_FMT_YUYV, W, H, {px.data()}, {2 * W}};
  Plane mask(W, H), out(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) mask.at(x, y) = inDisc(x, y, 15) ? 255 : 0;
  ASSERT_EQ(qfvideomskd_Grabcuts_Iter(nullptr, &crop, mask.p, out.p), 0);
  EXPECT_EQ(out.at(30, 30), 255);
  EXPECT_EQ(out.at(30 + 17, 30), 255);  // in the band and in the skin disc
  EXPECT_EQ(out.at(30, 30 - 17), 255);
  EXPECT_EQ(out.at(30 + 17, 30 + 17), 0);
  EXPECT_EQ(out.at(2, 2), 0);

  Plane none(W, H);
  EXPECT_EQ(qfvideomskd_Grabcuts_Iter(nullptr, &crop, none.p, out.p), -4001);  // no face colour
  VmskdImage bgr = crop;
  bgr.format = VMSKD_FMT_BGR;
  EXPECT_EQ(qfvideomskd_Grabcuts_Iter(nullptr, &bgr, mask.p, out.p), -4004);
  EXPECT_EQ(qfvideomskd_Grabcuts_Iter(nullptr, &crop, nullptr, out.p), -4003);
}

}  // namespace

namespace {

TEST(MattingLegacyCuts, OlderTrimapsAndColourArrays) {
  // Half-width 4 is the road's band.
  Plane a(16, 12), b(16, 12);
  a.rect(3, 2, 11, 12, 255);  // touches the bottom edge
  b.rect(3, 2, 11, 12, 255);
  ASSERT_EQ(qfvideomskd__BandWidth3(nullptr, a.p), 0);
  ASSERT_EQ(qfvideomskd__BandWidth2(nullptr, b.p, 4), 0);
  for (int y = 0; y < 12; ++y) EXPECT_EQ(0, std::memcmp(a.p->rows[y], b.p->rows[y], 16)) << y;
  Plane c(9, 9);
  c.rect(1, 1, 8, 8, 255);
  ASSERT_EQ(qfvideomskd__BandWidth2(nullptr, c.p, 1), 0);
  EXPECT_EQ((std::vector<int>{c.at(0, 4), c.at(2, 4), c.at(3, 4), c.at(4, 4)}), (std::vector<int>{128, 128, 255, 255}));
  EXPECT_EQ(qfvideomskd__BandWidth2(nullptr, c.p, 9), -4002);

  Plane d(9, 9);
  d.rect(1, 1, 8, 8, 255);
  ASSERT_EQ(qfvideomskd__BandWidth(nullptr, d.p, 1), 0);
  EXPECT_EQ((std::vector<int>{d.at(0, 4), d.at(1, 4), d.at(2, 4), d.at(3, 4), d.at(4, 4)}),
            (std::vector<int>{0, 128, 128, 255, 255}));

  uint8_t *h1 = nullptr, *h2 = nullptr;
  ASSERT_EQ(qfvideomskd_Create_RGBHist(nullptr, &h1, &h2), 0);
  h1[32767] = h2[32767] = 1;  // both hold 32768 bytes
  qfvideomskd_Release_RGBHist(nullptr, &h1, &h2);
  EXPECT_EQ(h1, nullptr);
  EXPECT_EQ(qfvideomskd_Create_RGBHist(nullptr, nullptr, &h2), -4003);
}

// Each byte of a pair mixes the 2 x 2 neighbouring source pairs by the 8-bit fractions of its
// position: 4 source pairs into 3 give a step of 341 (1 + 85/256), so the fractions are 85 and 170.
TEST(MattingLegacyImages, RegionResizeMixesNeighbourPairsByTheirFractions) {
  std::vector<uint8_t> s(8 * 2 * 4, 0);
  for (int y = 0; y < 4; ++y)
    for (int j = 0; j < 4; ++j) {
      uint8_t* q = &s[static_cast<size_t>(y) * 16 + 4 * j];
      q[0] = q[2] = static_cast<uint8_t>(10 + 40 * j + 20 * y), q[1] = 110, q[3] = 150;
    }
  VmskdImage src{VMSKD_FMT_YUYV, 8, 4, {s.data()}, {16}};
  std::vector<uint8_t> d(6 * 2 * 4, 9);
  VmskdImage dst{VMSKD_FMT_YUYV, 6, 4, {d.data()}, {12}};
  const QVL_POINT tl{0, 0}, br{7, 3};
  ASSERT_EQ(qfvideomskd_ImgResizeLoc(&src, &tl, &br, &dst), 0);
  const struct {
    int pair, row, y;
  } cases[] = {{0, 0, 10}, {1, 0, 63}, {2, 0, 116}, {0, 1, 36}, {1, 1, 89}};
  for (const auto& c : cases) {
    const uint8_t* q = &d[static_cast<size_t>(c.row) * 12 + 4 * c.pair];
    EXPECT_EQ((std::vector<int>{q[0], q[1], q[2], q[3]}), (std::vector<int>{c.y, 110, c.y, 150}))
        << "pair " << c.pair << " row " << c.row;
  }
  EXPECT_EQ(d[3 * 12], 9);  // row 3 would need source row 4
}

// A missing block or rectangle is refused; a block of no width or height has nothing to zoom,
// even where both size ratios come out equal (0 / 4 and 2 / 4); and an empty block starting at
// the plane's right or bottom edge lies outside it.
TEST(MattingLegacyImages, BlocksRefuseMissingRecordsAndEmptySizes) {
  VmskdBlock b{};
  const QVL_RECT r{0, 0, 4, 4};
  EXPECT_EQ(qfvideomskd_BlockCreate(nullptr, &b, nullptr), VMSKD_ERR_NULL);
  EXPECT_EQ(qfvideomskd_BlockCreate(nullptr, nullptr, &r), VMSKD_ERR_NULL);
  std::vector<uint8_t> sd(16, 7), dd(16, 9);
  VmskdBlock dst{4, 4, 4, dd.data(), r};
  for (const auto& [w, h] : {std::pair<int64_t, int64_t>{0, 2}, {2, 0}}) {
    VmskdBlock src{w, h, 4, sd.data(), QVL_RECT{0, 0, int32_t(w), int32_t(h)}};
    EXPECT_EQ(qfvideomskd_BlockZoomOut_Simple(&src, &dst), VMSKD_ERR_VALUE) << w << " x " << h;
    EXPECT_EQ(dd, std::vector<uint8_t>(16, 9));
  }
  Nv nv(8, 4);
  for (const QVL_RECT edge : {QVL_RECT{8, 0, 8, 2}, QVL_RECT{0, 4, 2, 4}}) {
    VmskdBlock e{edge.right - edge.left, edge.bottom - edge.top, 4, sd.data(), edge};
    EXPECT_EQ(qfvideomskd_UpdateBlock(&nv.img, &e, 0, 1), -4000) << edge.left << "," << edge.top;
  }
}

}  // namespace
