// Calls handed one buffer as two operands (or an output over an input): the result is that of
// separate buffers, or the call is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "matting/vmskd_internal.h"
#include "norvale/vmskd.h"
#include "norvale/vmskd_older.h"

using nce::vmskd::PlanePtr;

namespace {

std::vector<uint8_t> bytesOf(const VmskdPlane* p) {
  std::vector<uint8_t> v;
  for (int64_t y = 0; y < p->height; ++y)
    v.insert(v.end(), p->rows[y], p->rows[y] + p->width * p->channels * p->depth / 8);
  return v;
}

VmskdPlane* randomPlane(int64_t w, int64_t h, unsigned seed) {
  VmskdPlane* p = qfvideomskd_CreateImg(nullptr, w, h, 8, 1);
  std::mt19937 rng(seed);
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) p->rows[y][x] = static_cast<uint8_t>(rng());
  return p;
}

// A mask subtracted from another, written over either operand, equals the result written to a
// third mask.
TEST(MattingSharedOperands, MaskSubIntoEitherOperandMatchesSeparateOutput) {
  const int W = 7, H = 5, pitch = 8;
  std::vector<uint8_t> a0(pitch * H), b0(pitch * H);
  std::mt19937 rng(11);
  for (auto& v : a0) v = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
  for (auto& v : b0) v = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng());
  auto mask = [&](std::vector<uint8_t>& buf) { return VmskdMask{buf.data(), pitch, W, H, 1, 1, 6, 4}; };
  std::vector<uint8_t> a = a0, b = b0, d(pitch * H, 0);
  VmskdMask ma = mask(a), mb = mask(b), md = mask(d);
  qfvideomskd_MaskSub(&ma, &mb, &md);
  for (int into = 0; into < 2; ++into) {
    SCOPED_TRACE(into == 0 ? "into a" : "into b");
    std::vector<uint8_t> a2 = a0, b2 = b0;
    VmskdMask ma2 = mask(a2), mb2 = mask(b2);
    qfvideomskd_MaskSub(&ma2, &mb2, into == 0 ? &ma2 : &mb2);
    const std::vector<uint8_t>& out = into == 0 ? a2 : b2;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) EXPECT_EQ(out[y * pitch + x], d[y * pitch + x]) << x << "," << y;
  }
}

// A plane copied onto itself stays as it was.
TEST(MattingSharedOperands, CopyImg2OntoItselfKeepsThePlane) {
  VmskdPlane* p = randomPlane(9, 6, 3);
  const std::vector<uint8_t> before = bytesOf(p);
  ASSERT_EQ(qfvideomskd_CopyImg2(nullptr, p, p), VMSKD_OK);
  ASSERT_NE(p->data, nullptr);
  EXPECT_EQ(bytesOf(p), before);
  qfvideomskd_ReleaseImg(nullptr, &p);
}

// A turn whose output is its own input replaces the plane by the turned one.
TEST(MattingSharedOperands, TurnIntoItsOwnInputMatchesSeparateOutput) {
  using Turn = int32_t (*)(MHandle, const VmskdPlane*, VmskdPlane**);
  const Turn turns[] = {qfvideomskd_rotate_clockwise_90, qfvideomskd_rotate_clockwise_180,
                        qfvideomskd_rotate_unclockwise_90};
  for (Turn turn : turns) {
    VmskdPlane* in = randomPlane(7, 4, 5);
    VmskdPlane* sep = nullptr;
    ASSERT_EQ(turn(nullptr, in, &sep), VMSKD_OK);
    ASSERT_EQ(turn(nullptr, in, &in), VMSKD_OK);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->width, sep->width);
    EXPECT_EQ(bytesOf(in), bytesOf(sep));
    qfvideomskd_ReleaseImg(nullptr, &in);
    qfvideomskd_ReleaseImg(nullptr, &sep);
  }
}

TEST(MattingSharedOperands, FreeRotationIntoItsOwnInputMatchesSeparateOutput) {
  VmskdPlane* in = randomPlane(12, 9, 7);
  VmskdPlane *sep = nullptr, *sepMap = nullptr, *map = nullptr;
  ASSERT_EQ(qfvideomskd_RotateImgClockwise(nullptr, in, 30, &sep, &sepMap), VMSKD_OK);
  ASSERT_EQ(qfvideomskd_RotateImgClockwise(nullptr, in, 30, &in, &map), VMSKD_OK);
  EXPECT_EQ(bytesOf(in), bytesOf(sep));
  EXPECT_EQ(bytesOf(map), bytesOf(sepMap));
  // Turned back over the rotated plane itself.
  VmskdPlane* back = nullptr;
  ASSERT_EQ(qfvideomskd_ReRotateImg(nullptr, sepMap, sep, &back), VMSKD_OK);
  ASSERT_EQ(qfvideomskd_ReRotateImg(nullptr, sepMap, sep, &sep), VMSKD_OK);
  EXPECT_EQ(bytesOf(sep), bytesOf(back));
  for (VmskdPlane** p : {&in, &sep, &sepMap, &map, &back}) qfvideomskd_ReleaseImg(nullptr, p);
}

// Bands are marked while the source's neighbours are read: an output over the source is
// refused, and the source stays as it was.
TEST(MattingSharedOperands, MaskBandIntoItsSourceIsRefused) {
  const int W = 12, H = 10, pitch = 12;
  std::vector<uint8_t> a(pitch * H, 0);
  for (int y = 3; y < 7; ++y)
    for (int x = 3; x < 8; ++x) a[y * pitch + x] = 255;
  const std::vector<uint8_t> before = a;
  VmskdMask m{a.data(), pitch, W, H, 0, 0, 0, 0};
  // The output starting one row into the source still overlaps it.
  VmskdMask shifted{a.data() + pitch, pitch, W, H - 1, 0, 0, 0, 0};
  const QVL_RECT r{0, 0, W, H};
  EXPECT_EQ(qfvideomskd_MskBandRegion(&m, &m, 1, 255, 128), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_MskBandRegion_loc(&m, &m, &r, 1, 255, 255), VMSKD_ERR_VALUE);
  VmskdMask shortSrc{a.data(), pitch, W, H - 1, 0, 0, 0, 0};
  EXPECT_EQ(qfvideomskd_MskBandRegion(&shortSrc, &shifted, 1, 255, 128), VMSKD_ERR_VALUE);
  EXPECT_EQ(a, before);
  // A separate output is still banded.
  std::vector<uint8_t> o(pitch * H, 0);
  VmskdMask mo{o.data(), pitch, W, H, 0, 0, 0, 0};
  ASSERT_EQ(qfvideomskd_MskBandRegion(&m, &mo, 1, 255, 128), VMSKD_OK);
  EXPECT_EQ(o[3 * pitch + 3], 128);
}

// Foreground and background counts in one array would be mixed: every builder refuses it and
// leaves the counts alone.
TEST(MattingSharedOperands, ColourHistogramsIntoOneCountArrayAreRefused) {
  using Build = int32_t (*)(const VmskdImage*, const VmskdPlane*, uint8_t, uint8_t, VmskdHist3*, VmskdHist3*);
  struct Case {
    const char* name;
    Build build;
    uint64_t format;
  } cases[] = {
      {"Hist_YUYV_TriLinear", qfvideomskd_Hist_YUYV_TriLinear, VMSKD_FMT_YUYV},
      {"Hist_YUYV", qfvideomskd_Hist_YUYV, VMSKD_FMT_YUYV},
      {"Histo_BGR_TriLinear", qfvideomskd_Histo_BGR_TriLinear, VMSKD_FMT_BGR},
      {"Histo_BGR", qfvideomskd_Histo_BGR, VMSKD_FMT_BGR},
      {"CalcHistogram", qfvideomskd_CalcHistogram, VMSKD_FMT_YUYV},
  };
  std::vector<uint8_t> px(8 * 3 * 4);
  std::mt19937 rng(1);
  for (auto& v : px) v = static_cast<uint8_t>(rng());
  PlanePtr mask(nullptr, 8, 4, 8, 1);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) mask->rows[y][x] = (x + y) % 2 ? 255 : 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VmskdImage img{};
    img.format = c.format, img.width = 8, img.height = 4, img.plane[0] = px.data();
    img.pitch[0] = c.format == VMSKD_FMT_YUYV ? 16 : 24;
    VmskdHist3 f{4, 16, 16, 0, nullptr}, b{4, 16, 16, 0, nullptr};
    ASSERT_EQ(qfvideomskd_HistCreate(nullptr, &f), VMSKD_OK);
    ASSERT_EQ(qfvideomskd_HistCreate(nullptr, &b), VMSKD_OK);
    ASSERT_EQ(c.build(&img, mask.get(), 255, 0, &f, &b), VMSKD_OK);
    const std::vector<int64_t> fg(f.counts, f.counts + 1024);
    EXPECT_EQ(c.build(&img, mask.get(), 255, 0, &f, &f), VMSKD_ERR_VALUE);
    VmskdHist3 alias = f;  // a second record over the same counts
    EXPECT_EQ(c.build(&img, mask.get(), 255, 0, &f, &alias), VMSKD_ERR_VALUE);
    EXPECT_EQ(std::vector<int64_t>(f.counts, f.counts + 1024), fg);
    qfvideomskd_HistRelease(nullptr, &f);
    qfvideomskd_HistRelease(nullptr, &b);
  }
}

// The head filter's output keeps the mask as it was before its short runs were erased, also
// when the output is the mask itself.
TEST(MattingSharedOperands, HeadRegionFilterIntoItsMaskMatchesSeparateOutput) {
  const int W = 40, H = 40;
  PlanePtr m(nullptr, W, H, 8, 1), out(nullptr, W, H, 8, 1), same(nullptr, W, H, 8, 1);
  for (int y = 5; y < 35; ++y)
    for (int x = 8; x < 32; ++x) m->rows[y][x] = 255;
  for (int y = 20; y < 22; ++y)
    for (int x = 2; x < 5; ++x) m->rows[y][x] = 255;  // a run shorter than the erase length
  std::memcpy(same->data, m->data, static_cast<size_t>(m->size));
  const QVL_RECT f{8, 5, 32, 35};
  int64_t l = -1, r = -1, l2 = -1, r2 = -1;
  ASSERT_EQ(qfvideomskd_Head_Region_Filter(nullptr, m.get(), &f, out.get(), &l, &r), VMSKD_OK);
  ASSERT_EQ(qfvideomskd_Head_Region_Filter(nullptr, same.get(), &f, same.get(), &l2, &r2), VMSKD_OK);
  EXPECT_EQ(bytesOf(same.get()), bytesOf(out.get()));
  EXPECT_EQ(l2, l);
  EXPECT_EQ(r2, r);
}

// A face list is copied into an empty record, which is cleared first: copying a list onto
// itself is refused and leaves its faces in place.
TEST(MattingSharedOperands, FaceListCopiedOntoItselfIsRefusedAndKept) {
  QVL_RECT rects[2] = {{10, 20, 50, 60}, {100, 100, 140, 150}};
  int64_t rolls[2] = {0, 90};
  VmskdFaceList given{};
  given.count = 2, given.rects = rects, given.rolls = rolls;
  nce::vmskd::FaceListPtr list(nullptr);
  ASSERT_EQ(qfvideomskd_FaceinfoCpy(nullptr, &given, list.get()), VMSKD_OK);
  const QVL_RECT* before = list->rects;
  EXPECT_EQ(qfvideomskd_FaceinfoCpy(nullptr, list.get(), list.get()), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_FaceinfoResize(nullptr, list.get(), list.get(), 2.0f, 2.0f), VMSKD_ERR_VALUE);
  ASSERT_EQ(list->count, 2);
  EXPECT_EQ(list->rects, before);
  EXPECT_EQ(list->rects[1].right, 140);
  EXPECT_EQ(list->rolls[1], 90);
  // Into a separate record the resize still works.
  nce::vmskd::FaceListPtr half(nullptr);
  ASSERT_EQ(qfvideomskd_FaceinfoResize(nullptr, list.get(), half.get(), 2.0f, 2.0f), VMSKD_OK);
  EXPECT_EQ(half->rects[1].right, 70);
}

// The probability mask written over the previous mask equals the one written to a separate
// plane: the previous mask is read before the output is written.
TEST(MattingSharedOperands, ProbabilityMaskOverThePreviousMaskMatchesSeparateOutput) {
  auto rect = [](const PlanePtr& p, int x0, int y0, int x1, int y1, uint8_t v) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) p->rows[y][x] = v;
  };
  PlanePtr cur(nullptr, 50, 40, 8, 1), prev(nullptr, 50, 40, 8, 1), out(nullptr, 50, 40, 8, 1);
  rect(prev, 6, 5, 26, 35, 255);
  rect(cur, 20, 10, 30, 30, 255);
  rect(cur, 23, 15, 27, 19, 0);
  const QVL_RECT rows{0, 0, 50, 18};
  ASSERT_EQ(qfvideomskd__GetProbalMask_byPre(nullptr, cur.get(), prev.get(), &rows, out.get()), VMSKD_OK);
  ASSERT_EQ(out->rows[15][23], 128);  // a hole the shifted previous mask covers
  ASSERT_EQ(qfvideomskd__GetProbalMask_byPre(nullptr, cur.get(), prev.get(), &rows, prev.get()), VMSKD_OK);
  EXPECT_EQ(bytesOf(prev.get()), bytesOf(out.get()));
}

// Two-class k-means clears its output while it reads the region: one plane for both is
// refused before the region is touched.
TEST(MattingSharedOperands, KmeansOutputOverItsRegionIsRefusedAndKeepsTheRegion) {
  PlanePtr img(nullptr, 30, 12, 8, 3), region(nullptr, 30, 12, 8, 1);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 30; ++x)
      for (int k = 0; k < 3; ++k) img->rows[y][3 * x + k] = static_cast<uint8_t>(x < 12 ? 30 + k : 200 - k);
  std::memset(region->data, 255, static_cast<size_t>(region->size));
  const std::vector<uint8_t> before = bytesOf(region.get());
  EXPECT_EQ(qfvideomskd_Kmeans_local(img.get(), region.get(), region.get()), VMSKD_ERR_ARG);
  EXPECT_EQ(bytesOf(region.get()), before);
}

// A region resized over the image it is read from would read rows already written: the call
// is refused and the image kept.
TEST(MattingSharedOperands, RegionResizeOverItsSourceIsRefused) {
  std::vector<uint8_t> s(16 * 2 * 8);
  std::mt19937 rng(2);
  for (auto& v : s) v = static_cast<uint8_t>(rng());
  const std::vector<uint8_t> before = s;
  VmskdImage img{VMSKD_FMT_YUYV, 16, 8, {s.data()}, {32}};
  VmskdImage lower{VMSKD_FMT_YUYV, 16, 4, {s.data() + 4 * 32}, {32}};  // its bottom half
  const QVL_POINT tl{2, 2}, br{11, 6};
  EXPECT_EQ(qfvideomskd_ImgResizeLoc(&img, &tl, &br, &img), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_ImgResizeLoc(&img, &tl, &br, &lower), VMSKD_ERR_VALUE);
  EXPECT_EQ(s, before);
  std::vector<uint8_t> d(s.size(), 0);
  VmskdImage out{VMSKD_FMT_YUYV, 16, 8, {d.data()}, {32}};
  EXPECT_EQ(qfvideomskd_ImgResizeLoc(&img, &tl, &br, &out), VMSKD_OK);
}

// A crop made into its own source record would read the new, empty planes: refused, with the
// source kept. The BGR zoomed crop reads a zoomed copy and still works.
TEST(MattingSharedOperands, CropIntoItsOwnSourceRecordIsRefusedWhereItWouldReadTheNewPlanes) {
  struct Case {
    uint64_t format;
    bool zoom, refused;
  } cases[] = {
      {VMSKD_FMT_YUYV, false, true}, {VMSKD_FMT_BGR, false, true},  {VMSKD_FMT_YUYV, true, true},
      {VMSKD_FMT_YUV420LP, true, true}, {VMSKD_FMT_YUV420VU, true, true}, {VMSKD_FMT_BGR, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << (c.zoom ? " zoom" : " rect"));
    nce::vmskd::ImagePtr img(nullptr), sep(nullptr);
    ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, img.get(), c.format, 16, 8), VMSKD_OK);
    std::mt19937 rng(3);
    for (int64_t i = 0; i < int64_t{img->pitch[0]} * 8; ++i) img->plane[0][i] = static_cast<uint8_t>(rng());
    if (img->plane[1])
      for (int64_t i = 0; i < int64_t{img->pitch[1]} * 4; ++i) img->plane[1][i] = static_cast<uint8_t>(rng());
    const QVL_RECT r{2, 2, 10, 6};
    auto crop = [&](const VmskdImage* from, VmskdImage* to) {
      return c.zoom ? qfvideomskd_ImgLocZoom(nullptr, from, &r, to, 1.0f) : qfvideomskd_ImgLocRect(nullptr, from, &r, to);
    };
    ASSERT_EQ(crop(img.get(), sep.get()), VMSKD_OK);
    const VmskdImage before = *img.get();
    const std::vector<uint8_t> bytes(img->plane[0], img->plane[0] + int64_t{img->pitch[0]} * 8);
    if (c.refused) {
      EXPECT_EQ(crop(img.get(), img.get()), VMSKD_ERR_VALUE);
      EXPECT_EQ(img->plane[0], before.plane[0]);
      EXPECT_EQ(std::vector<uint8_t>(img->plane[0], img->plane[0] + int64_t{img->pitch[0]} * 8), bytes);
    } else {
      VmskdImage self = *img.get();  // a second record over img's plane, which img still frees
      ASSERT_EQ(crop(&self, &self), VMSKD_OK);
      ASSERT_EQ(self.width, sep->width);
      for (int y = 0; y < self.height; ++y)
        EXPECT_EQ(std::memcmp(self.plane[0] + y * self.pitch[0], sep->plane[0] + y * sep->pitch[0], 3 * self.width), 0);
      qfvideomskd_ImgRelease(nullptr, &self);
    }
  }
}

TEST(MattingSharedOperands, DecimationIntoItsOwnSourceRecordIsRefused) {
  nce::vmskd::ImagePtr img(nullptr);
  ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, img.get(), VMSKD_FMT_BGR, 8, 6), VMSKD_OK);
  std::memset(img->plane[0], 90, static_cast<size_t>(int64_t{img->pitch[0]} * 6));
  const uint8_t* plane = img->plane[0];
  EXPECT_EQ(qfvideomskd_ImgDownSapling(nullptr, 2, img.get(), img.get()), VMSKD_ERR_VALUE);
  EXPECT_EQ(img->plane[0], plane);
  EXPECT_EQ(img->width, 8);
  EXPECT_EQ(img->plane[0][0], 90);
}

}  // namespace
