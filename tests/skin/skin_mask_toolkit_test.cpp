// The mask toolkit members outside the mask road, against brute-force references on random
// masks, and the colour-seed reduction per source format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "common/sweep_random.h"
#include "qdm_fixture.h"
#include "skin/qdm_internal.h"

namespace {

using namespace qdmtest;

OwnedMask RandomBlobs(int w, int h, unsigned seed, uint8_t value = 200) {
  OwnedMask o(w, h);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) o.at(x, y) = (rng() % 100) < 45 ? value : 0;
  return o;
}

// Reference labelling: 4-connected components of pixels equal to `value`.
struct Component {
  int pixels = 0;
  QVL_RECT box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
};
std::vector<Component> Reference(OwnedMask& o, uint8_t value, std::vector<int>* label = nullptr) {
  const int w = int(o.m.i64Width), h = int(o.m.i64Height);
  std::vector<int> lab(size_t(w) * h, -1);
  std::vector<Component> out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (o.at(x, y) != value || lab[size_t(y) * w + x] >= 0) continue;
      Component c;
      std::vector<std::pair<int, int>> st{{x, y}};
      lab[size_t(y) * w + x] = int(out.size());
      while (!st.empty()) {
        auto [px, py] = st.back();
        st.pop_back();
        ++c.pixels;
        c.box = QVL_RECT{std::min(c.box.left, px), std::min(c.box.top, py), std::max(c.box.right, px + 1),
                         std::max(c.box.bottom, py + 1)};
        const int nb[4][2] = {{px - 1, py}, {px + 1, py}, {px, py - 1}, {px, py + 1}};
        for (auto& q : nb)
          if (q[0] >= 0 && q[0] < w && q[1] >= 0 && q[1] < h && o.at(q[0], q[1]) == value &&
              lab[size_t(q[1]) * w + q[0]] < 0)
            lab[size_t(q[1]) * w + q[0]] = int(out.size()), st.push_back({q[0], q[1]});
      }
      out.push_back(c);
    }
  if (label) *label = lab;
  return out;
}

std::vector<std::tuple<int, int, int, int, int>> Key(const std::vector<Component>& cs) {
  std::vector<std::tuple<int, int, int, int, int>> k;
  for (const Component& c : cs) k.emplace_back(c.pixels, c.box.left, c.box.top, c.box.right, c.box.bottom);
  std::sort(k.begin(), k.end());
  return k;
}

TEST(MaskToolkitExtra, RegionsMatchAReferenceLabelling) {
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    OwnedMask o = RandomBlobs(37, 29, seed);
    const std::vector<Component> ref = Reference(o, 200);
    std::vector<DM31_MASKRGN> regions(1000);
    int64_t n = int64_t(regions.size());
    ASSERT_EQ(DM31GetAllConnectRgn(nullptr, &o.m, 200, regions.data(), &n), 0);
    std::vector<Component> got;
    for (int64_t i = 0; i < n; ++i) {
      Component c;
      c.pixels = int(regions[i].i64Pixels), c.box = regions[i].rcBox;
      got.push_back(c);
    }
    EXPECT_EQ(Key(got), Key(ref)) << seed;
    // The labelling itself: one root per component, equal labels exactly within a component,
    // border flags on the components that touch the edge.
    std::vector<uint16_t> labels(37 * 29);
    std::vector<uint32_t> table(DM31_LABEL_MAX);
    std::vector<int> refLab;
    Reference(o, 200, &refLab);
    const DM31_MASKCOLOR c = DM31MaskColor(o.buf.data(), 37, 29, o.m.i64Pitch, nullptr, 200, labels.data(), table.data(),
                                           DM31_LABEL_MAX);
    ASSERT_EQ(c.i32Code, 0);
    EXPECT_EQ(c.i64Regions, int64_t(ref.size()));
    std::map<int, uint16_t> seen;
    for (size_t i = 0; i < labels.size(); ++i) {
      if (refLab[i] < 0) {
        EXPECT_EQ(labels[i], 0);
        continue;
      }
      auto [it, fresh] = seen.emplace(refLab[i], labels[i]);
      EXPECT_EQ(it->second, labels[i]);
      if (fresh) {
        const Component& rc = ref[refLab[i]];
        const bool border = rc.box.left == 0 || rc.box.top == 0 || rc.box.right == 37 || rc.box.bottom == 29;
        EXPECT_EQ((table[labels[i]] & DM31_LABEL_BORDER) != 0, border);
        EXPECT_EQ(int(table[labels[i]] >> 16), rc.pixels);
      }
    }
  }
}

TEST(MaskToolkitExtra, SeedFillsCoverTheSeedsComponent) {
  OwnedMask o = RandomBlobs(41, 23, 7);
  std::vector<int> lab;
  const std::vector<Component> ref = Reference(o, 200, &lab);
  // The largest component and one of its pixels.
  const int big = int(std::max_element(ref.begin(), ref.end(), [](auto& a, auto& b) { return a.pixels < b.pixels; }) - ref.begin());
  const int at = int(std::find(lab.begin(), lab.end(), big) - lab.begin()), sx = at % 41, sy = at / 41;
  OwnedMask a = o, b = o;
  a.m.pu8Data = a.buf.data(), b.m.pu8Data = b.buf.data();
  EXPECT_EQ(DM31MaskFillBySeed(nullptr, &a.m, sx, sy, nullptr, 200, nullptr, 77), ref[big].pixels);
  EXPECT_EQ(a.m.rcValid.left, ref[big].box.left);
  EXPECT_EQ(a.m.rcValid.bottom, ref[big].box.bottom);
  std::vector<QVL_POINT> stack(41 * 23);
  EXPECT_EQ(DM31MaskFillBySeed_ScanLine_Spec(&b.m, sx, sy, 200, 77, stack.data(), 41 * 23), ref[big].pixels);
  EXPECT_EQ(a.buf, b.buf);  // both replaced exactly the component
  for (size_t i = 0; i < lab.size(); ++i) EXPECT_EQ(a.at(int(i % 41), int(i / 41)) == 77, lab[i] == big);
  EXPECT_EQ(DM31MaskFillBySeed_ScanLine_Spec(&b.m, sx, sy, 200, 77, stack.data(), 41 * 23), 0);  // seed no longer 200
  // Whichever pixel seeds it, the fill covers the whole of a solid 6 x 5 block, inside a valid
  // rectangle that starts away from the origin.
  for (int y = 2; y < 7; ++y)
    for (int x = 3; x < 9; ++x) {
      OwnedMask s(12, 9);
      for (int yy = 2; yy < 7; ++yy)
        for (int xx = 3; xx < 9; ++xx) s.at(xx, yy) = 200;
      s.m.rcValid = QVL_RECT{3, 2, 9, 7};
      EXPECT_EQ(DM31MaskFillBySeed(nullptr, &s.m, x, y, nullptr, 200, nullptr, 77), 30) << x << "," << y;
      for (int yy = 2; yy < 7; ++yy)
        for (int xx = 3; xx < 9; ++xx) EXPECT_EQ(s.at(xx, yy), 77) << "seed " << x << "," << y << " at " << xx << "," << yy;
    }
  // Whole-rectangle forms.
  EXPECT_EQ(DM31MaskFill(&b.m, nullptr, 77, nullptr, 5), ref[big].pixels);
  ASSERT_EQ(DM31MaskFill_Spec(&b.m, 5, 200), 0);
  EXPECT_EQ(b.buf, o.buf);
}

TEST(MaskToolkitExtra, MorphologyAgainstBruteForce) {
  OwnedMask o(19, 17);
  std::mt19937 rng(5);
  for (auto& v : o.buf) v = uint8_t(rng());
  for (int64_t size : {3, 4, 5}) {
    const int r = int(size / 2);
    OwnedMask d(19, 17), e(19, 17);
    ASSERT_EQ(DM31MaskDilate(nullptr, &o.m, &d.m, size), 0);
    ASSERT_EQ(DM31MaskErode(nullptr, &o.m, &e.m, size), 0);
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 19; ++x) {
        uint8_t hi = o.at(x, y), lo = hi;
        if (x >= r && x < 19 - r && y >= r && y < 17 - r)
          for (int j = -r; j <= r; ++j)
            for (int i = -r; i <= r; ++i) hi = std::max(hi, o.at(x + i, y + j)), lo = std::min(lo, o.at(x + i, y + j));
        EXPECT_EQ(d.at(x, y), hi);
        EXPECT_EQ(e.at(x, y), lo);
      }
  }
  OwnedMask c(19, 17);
  // Arm 0 is the plain copy.
  for (int r : {0, 1, 2}) {
    ASSERT_EQ(DM31MaskErod_Cross(nullptr, &o.m, &c.m, r), 0) << r;
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 19; ++x) {
        uint8_t want = 0;
        if (x >= r && x < 19 - r && y >= r && y < 17 - r) {
          want = o.at(x, y);
          for (int k = 1; k <= r; ++k)
            want = std::min({want, o.at(x - k, y), o.at(x + k, y), o.at(x, y - k), o.at(x, y + k)});
        }
        EXPECT_EQ(c.at(x, y), want) << "arm " << r << " at " << x << "," << y;
      }
  }
  EXPECT_EQ(DM31MaskErod_Cross(nullptr, nullptr, &c.m, 2), DM31_ERR_ARG);
  EXPECT_EQ(DM31MaskErod_Cross(nullptr, &o.m, &c.m, -1), DM31_ERR_ARG);
}

TEST(MaskToolkitExtra, SmallMembersWorkedValues) {
  const uint8_t line[6] = {0, 5, 9, 3, 9, 0};
  EXPECT_EQ(DM31MaskLineRange(line, 6, 5), (5u << 16) | 1u);
  EXPECT_EQ(DM31MaskLineRange(line, 6, 10), 6u);  // none: first = n, last = 0
  // Range: the bounding box, a right or bottom edge at the size pulled in by one.
  OwnedMask r(8, 6);
  r.at(2, 1) = 1, r.at(7, 3) = 9;
  DM31MaskRange(&r.m);
  EXPECT_EQ(r.m.rcValid.left, 2);
  EXPECT_EQ(r.m.rcValid.top, 1);
  EXPECT_EQ(r.m.rcValid.right, 7);
  EXPECT_EQ(r.m.rcValid.bottom, 4);
  // Zoom: Q16 nearest steps, every destination pixel written.
  OwnedMask big(4, 4), small(2, 2, 77);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) big.at(x, y) = uint8_t(10 * y + x);
  ASSERT_EQ(DM31MaskZoomOut(&big.m, &small.m), 0);
  EXPECT_EQ(small.at(0, 0), 0);
  EXPECT_EQ(small.at(1, 0), 2);
  EXPECT_EQ(small.at(0, 1), 20);
  EXPECT_EQ(small.at(1, 1), 22);
  small.m.i64Width = 0;
  EXPECT_EQ(DM31MaskZoomOut(&big.m, &small.m), DM31_ERR_ARG);
  // Sub, union and intersection per pixel.
  OwnedMask a(3, 1), b(3, 1), d(3, 1);
  a.at(0, 0) = 100, a.at(1, 0) = 50, a.at(2, 0) = 30;
  b.at(0, 0) = 0, b.at(1, 0) = 20, b.at(2, 0) = 40;
  ASSERT_EQ(DM31MaskSub(&a.m, &b.m, &d.m), 0);
  EXPECT_EQ(d.buf[0], 100);
  EXPECT_EQ(d.buf[1], 30);
  EXPECT_EQ(d.buf[2], 0);
  ASSERT_EQ(DM31MaskUnion(&a.m, &b.m, &d.m), 0);
  EXPECT_EQ(d.buf[0], 100);
  EXPECT_EQ(d.buf[2], 40);
  DM31MaskIntersect(&a.m, &b.m, &d.m);
  EXPECT_EQ(d.buf[0], 0);
  EXPECT_EQ(d.buf[1], 20);
  EXPECT_EQ(d.buf[2], 30);
  b.m.rcValid = QVL_RECT{1, 0, 1, 1};  // empty: the destination is cleared
  DM31MaskIntersect(&a.m, &b.m, &d.m);
  EXPECT_EQ(d.buf[1], 0);
  d.buf[1] = 77;
  b.m.pu8Data = nullptr;  // an operand without pixels is refused: the destination keeps its bytes
  DM31MaskIntersect(&a.m, &b.m, &d.m);
  EXPECT_EQ(d.buf[1], 77);
  b.m.pu8Data = b.buf.data();
  // Union-find keeps the smaller root.
  uint32_t table[8] = {0, 1, 1, 3, 3, 5, 6, 7};
  EXPECT_EQ(_DM31UnionFindMerge(table, 4, 2), 1u);
  EXPECT_EQ(table[3] & DM31_LABEL_PARENT, 1u);
  EXPECT_EQ(table[4] & DM31_LABEL_PARENT, 1u);
  // Lines along the longer axis, and the hull of four corners drawn as a square outline.
  OwnedMask l(9, 9);
  _DM31MaskDrawLine(l.buf.data(), l.m.i64Pitch, 0, 0, 8, 3, nullptr, 1);
  EXPECT_EQ(std::count(l.buf.begin(), l.buf.end(), 1), 9);
  EXPECT_EQ(l.at(8, 3), 1);
  OwnedMask h(9, 9);
  h.at(1, 1) = h.at(7, 1) = h.at(1, 7) = h.at(7, 7) = 9;
  ASSERT_EQ(DM31MaskConvex(&h.m, 9, nullptr), 0);
  for (int k = 1; k <= 7; ++k) EXPECT_TRUE(h.at(k, 1) == 9 && h.at(k, 7) == 9 && h.at(1, k) == 9 && h.at(7, k) == 9) << k;
  EXPECT_EQ(h.at(4, 4), 0);
}

// The toolkit members at their limits: an empty mask, a label table that fills up, a plane
// too large for 16-bit counts, a pool too small for the work buffers, a value not present.
TEST(MaskToolkitExtra, LimitsAndShortMemory) {
  OwnedMask none(9, 5);
  none.m.rcValid = QVL_RECT{1, 1, 4, 4};
  DM31MaskRange(&none.m);
  EXPECT_EQ(none.m.rcValid.right, 0);
  EXPECT_EQ(none.m.rcValid.bottom, 0);
  // A checkerboard of single pixels: every pixel a region of its own.
  OwnedMask board(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) board.at(x, y) = (x + y) % 2 ? 0 : 7;
  std::vector<uint16_t> labels(64, 0xFFFF);
  std::vector<uint32_t> table(10, 0);
  const DM31_MASKCOLOR c = DM31MaskColor(board.buf.data(), 8, 8, board.m.i64Pitch, nullptr, 7, labels.data(),
                                         table.data(), int64_t(table.size()));
  EXPECT_EQ(c.i32Code, DM31_ERR_SIZE) << "the table filled up";
  EXPECT_EQ(c.i64Labels, 9);
  EXPECT_EQ(c.i64Regions, 9);
  int labelled = 0;
  for (int i = 0; i < 64; ++i) {
    if (board.buf[size_t(i / 8) * board.m.i64Pitch + i % 8] == 0) {
      EXPECT_EQ(labels[i], 0) << i;
    } else if (labels[i] != 0) {
      ++labelled;
      EXPECT_EQ(table[labels[i]] >> 16, 1u) << "one pixel per region";
    }
  }
  EXPECT_EQ(labelled, 9);
  std::vector<uint8_t> huge(256 * 257, 7);
  std::vector<uint16_t> hugeLabels(huge.size());
  EXPECT_EQ(DM31MaskColor(huge.data(), 256, 257, 256, nullptr, 7, hugeLabels.data(), table.data(), 10).i32Code,
            DM31_ERR_SIZE);
  EXPECT_EQ(DM31MaskColor(nullptr, 8, 8, 8, nullptr, 7, labels.data(), table.data(), 10).i32Code, DM31_ERR_ARG);
  // Work buffers from a pool too small for them: no region, nothing filled.
  alignas(8) static uint8_t tiny[256];
  MHandle pool = MMemMgrCreate(tiny, sizeof tiny);
  DM31_MASKRGN regions[4];
  int64_t count = 4;
  EXPECT_EQ(DM31GetAllConnectRgn(pool, &board.m, 7, regions, &count), DM31_ERR_MEMORY);
  EXPECT_EQ(count, 0);
  const std::vector<uint8_t> before = board.buf;
  EXPECT_EQ(DM31MaskFillBySeed(pool, &board.m, 0, 0, nullptr, 7, nullptr, 9), 0);
  EXPECT_EQ(board.buf, before);
  // A value no pixel holds: no hull drawn.
  EXPECT_EQ(DM31MaskConvex(&board.m, 200, nullptr), 0);
  EXPECT_EQ(board.buf, before);
}

// DM31ReduceImage per source format on a small gradient picture.
TEST(ReduceImage, SampledOrAveragedPerSourceFormat) {
  Yuv444 p;
  p.w = 8, p.h = 4;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      p.y.push_back(uint8_t(16 * y + 2 * x)), p.u.push_back(uint8_t(100 + 4 * x + y)), p.v.push_back(uint8_t(150 - x));
    }
  struct Case {
    uint32_t index;
    int x, y;       // output pixel at scale 2
    uint32_t want;  // Y << 16 | U << 8 | V
  };
  // YUYV and the planar forms sample pixel (2x, 2y) with its pair's / sample's chroma.
  for (const Case& k : {Case{QDM_IDX_YUYV, 1, 1, uint32_t((36 << 16) | (110 << 8) | 148)},
                        Case{QDM_IDX_YUV420LP, 1, 1, uint32_t((36 << 16) | (110 << 8) | 148)},
                        Case{QDM_IDX_YUV420Planar, 2, 0, uint32_t((8 << 16) | (116 << 8) | 146)},
                        Case{QDM_IDX_YUV422Planar, 3, 1, uint32_t((44 << 16) | (126 << 8) | 144)}}) {
    Frame f(k.index, p);
    DM31_IMG s = QDM_TransToInteriorImgFmt(f.img()), d{};
    ASSERT_EQ(DM31ImgCreate(nullptr, &d, DM31_FMT_YUV, 4, 2), 0);
    DM31ReduceImage(&s, &d, 2, 2);
    EXPECT_EQ(DM31ImgGetPixel(&d, k.x, k.y), k.want) << k.index;
    DM31ImgRelease(nullptr, &d);
  }
  // YUYV into YUYV: each luma the mean of its 2 x 2 block, the pair's chroma the mean over
  // the pairs of both blocks.
  Frame f(QDM_IDX_YUYV, p);
  DM31_IMG s = QDM_TransToInteriorImgFmt(f.img()), d{};
  ASSERT_EQ(DM31ImgCreate(nullptr, &d, DM31_FMT_YUYV, 4, 2), 0);
  DM31ReduceImage(&s, &d, 2, 2);
  const uint8_t* o = d.pu8Data + d.i32Pitch;  // output row 1: source rows 2 and 3
  EXPECT_EQ(o[0], (32 + 34 + 48 + 50) / 4);
  EXPECT_EQ(o[2], (36 + 38 + 52 + 54) / 4);
  EXPECT_EQ(o[1], (102 + 110 + 103 + 111) / 4);  // U of pairs 0 and 1 in rows 2 and 3
  EXPECT_EQ(o[3], (150 + 148 + 150 + 148) / 4);
  DM31ImgRelease(nullptr, &d);
  DM31ImgCreate(nullptr, &d, DM31_FMT_YUYV, 8, 4);
  DM31ReduceImage(&s, &d, 1, 1);  // a plain copy
  for (int y = 0; y < 4; ++y)
    EXPECT_TRUE(std::equal(d.pu8Data + y * d.i32Pitch, d.pu8Data + y * d.i32Pitch + 16, s.pu8Data + y * s.i32Pitch));
  DM31ImgRelease(nullptr, &d);
}

// A destination larger than src / (sx, sy) is filled only where the source has whole blocks: the
// averaged YUYV rows and the sampled positions used to be read past the source, and a step
// whose products pass 64 bits wrapped back into it.
TEST(ReduceImage, DestinationsLargerThanTheSourceAllowsAreFilledOnlyOverTheSource) {
  struct Case {
    uint32_t srcFmt, dstFmt;
    int64_t sx, sy;
    int srcW, srcH, dstW, dstH;
    int fillW, fillH;  // the part of dst the source covers
  } cases[] = {
      {DM31_FMT_YUYV, DM31_FMT_YUYV, 2, 2, 8, 4, 8, 4, 4, 2},
      {DM31_FMT_YUYV, DM31_FMT_YUYV, 1, 3, 6, 7, 6, 7, 6, 2},
      {DM31_FMT_YUV, DM31_FMT_YUV, 2, 2, 5, 4, 4, 4, 2, 2},
      {DM31_FMT_YUV, DM31_FMT_YUV, int64_t{1} << 62, 1, 4, 2, 4, 2, 0, 0},
  };
  for (const Case& c : cases) {
    DM31_IMG src{}, dst{};
    ASSERT_EQ(DM31ImgCreate(nullptr, &src, c.srcFmt, c.srcW, c.srcH), 0);
    for (int y = 0; y < c.srcH; ++y) std::memset(src.pu8Data + y * src.i32Pitch, 90, size_t(src.i32Pitch));
    ASSERT_EQ(DM31ImgCreate(nullptr, &dst, c.dstFmt, c.dstW, c.dstH), 0);
    const int bpp = c.dstFmt == DM31_FMT_YUV ? 3 : 2;
    for (int y = 0; y < c.dstH; ++y) std::memset(dst.pu8Data + y * dst.i32Pitch, 7, size_t(dst.i32Pitch));
    DM31ReduceImage(&src, &dst, c.sx, c.sy);
    for (int y = 0; y < c.dstH; ++y)
      for (int b = 0; b < c.dstW * bpp; ++b) {
        const bool covered = y < c.fillH && b < c.fillW * bpp;
        EXPECT_EQ(dst.pu8Data[y * dst.i32Pitch + b], covered ? 90 : 7)
            << std::hex << c.srcFmt << std::dec << " " << c.sx << "x" << c.sy << " at byte " << b << ", row " << y;
      }
    DM31ImgRelease(nullptr, &dst);
    DM31ImgRelease(nullptr, &src);
  }
}

// The other source forms of DM31ReduceImage at random block sizes and odd output widths:
// UYVY and Y1VY0U averaged over the block, the RGB forms sampled and converted, any other
// code sampled as it reads; an odd last column of a packed source is not written.
TEST(ReduceImage, AveragedConvertedAndPlainFormsAtRandomScales) {
  SweepRandom rnd(71);
  const uint32_t formats[] = {DM31_FMT_UYVY, DM31_FMT_Y1VY0U, DM31_FMT_RGB, DM31_FMT_BGR, DM31_FMT_RGB565,
                              DM31_FMT_YUV444Planar, DM31_FMT_YUV};
  for (int round = 0; round < 140; ++round) {
    const uint32_t f = formats[round % 7];
    const int sx = 1 << rnd(0, 2), sy = 1 << rnd(0, 2), w = rnd(1, 9), h = rnd(1, 6);
    DM31_IMG src{}, dst{};
    ASSERT_EQ(DM31ImgCreate(nullptr, &src, f, int64_t(w) * sx + rnd(0, 3), int64_t(h) * sy + rnd(0, 3)), 0);
    for (int y = 0; y < src.i32Height; ++y)
      for (int x = 0; x < src.i32Width; ++x) DM31ImgSetPixel(&src, x, y, uint32_t(rnd(0, 0xFFFFFF)));
    ASSERT_EQ(DM31ImgCreate(nullptr, &dst, DM31_FMT_YUV, w, h), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) DM31ImgSetPixel(&dst, x, y, 0xA5A5A5);
    DM31ReduceImage(&src, &dst, sx, sy);
    const bool packed = f == DM31_FMT_UYVY || f == DM31_FMT_Y1VY0U;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t want;
        if (packed && (w & 1) && x == w - 1) {
          want = 0xA5A5A5;
        } else if (packed) {
          int64_t s[3] = {0, 0, 0};
          for (int j = 0; j < sy; ++j)
            for (int i = 0; i < sx; ++i) {
              const uint32_t p = DM31ImgGetPixel(&src, int64_t(x) * sx + i, int64_t(y) * sy + j);
              s[0] += p >> 16 & 0xFF, s[1] += p >> 8 & 0xFF, s[2] += p & 0xFF;
            }
          const int64_t n = int64_t(sx) * sy;
          want = uint32_t(s[0] / n << 16 | s[1] / n << 8 | s[2] / n);
        } else {
          uint32_t c = DM31ImgGetPixel(&src, int64_t(x) * sx, int64_t(y) * sy);
          if (f == DM31_FMT_BGR) c = (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
          if (f == DM31_FMT_RGB || f == DM31_FMT_BGR || f == DM31_FMT_RGB565) DM31RGB2YUV(c, &c);
          want = c;
        }
        ASSERT_EQ(DM31ImgGetPixel(&dst, x, y), want) << std::hex << f << std::dec << " scale " << sx << "x" << sy
                                                     << " out " << w << "x" << h << " at " << x << "," << y;
      }
    DM31ImgRelease(nullptr, &src);
    DM31ImgRelease(nullptr, &dst);
  }
}

}  // namespace

namespace {

using namespace qdmtest;

TEST(ColourSeedExtra, BlockMeanGridAndItsColourBox) {
  Frame skin(QDM_IDX_YUYV, Flat(64, 64, 150, 110, 155)), blue(QDM_IDX_YUYV, Flat(64, 64, 90, 160, 120));
  DM31_IMG s = QDM_TransToInteriorImgFmt(skin.img()), g = QDM_TransToInteriorImgFmt(blue.img());
  DM31_SEEDLIST seeds{};
  const QVL_RECT face{0, 0, 64, 64};
  ASSERT_EQ(DM31GenerateSeeds(&s, &face, &seeds, 2), 0);
  EXPECT_EQ(seeds.n, 12 * 12);  // step 4, two steps of margin on every side
  EXPECT_EQ(seeds.colour[0], (150u << 16) | (110u << 8) | 155u);
  EXPECT_EQ(seeds.pos[0], 8);
  EXPECT_EQ(DM31GenerateSeeds(&g, &face, &seeds, 2), DM31_ERR_NOSEED);
  const QVL_RECT tiny{10, 10, 10, 30};
  EXPECT_EQ(DM31GenerateSeeds(&s, &tiny, &seeds, 2), 0);  // no grid: no error, no seed
  EXPECT_EQ(seeds.n, 0);
}

// An RGB image: each sample is the rounded mean of its 4 x 4 block in RGB, converted to YUV.
TEST(ColourSeedExtra, RgbGridSamplesAreConvertedToYuv) {
  uint32_t rgb = 0, yuv = 0;
  DM31YUV2RGB((150u << 16) | (110u << 8) | 155u, &rgb);
  DM31RGB2YUV(rgb, &yuv);
  DM31_IMG im{};
  ASSERT_EQ(DM31ImgCreate(nullptr, &im, DM31_FMT_RGB, 64, 64), 0);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) DM31ImgSetPixel(&im, x, y, rgb);
  DM31_SEEDLIST seeds{};
  const QVL_RECT face{0, 0, 64, 64};
  EXPECT_EQ(DM31GenerateSeeds(&im, &face, &seeds, 2), 0);
  EXPECT_EQ(seeds.n, 12 * 12);
  EXPECT_EQ(seeds.colour[0], yuv);
  EXPECT_EQ(seeds.colour[143], yuv);
  DM31ImgRelease(nullptr, &im);
}

// The grid's colour box, 75 <= U <= 140, 128 <= V <= 189, U <= V and Y >= 32, on each of its edges.
TEST(ColourSeedExtra, ColourBoxEdges) {
  struct Case {
    uint8_t y, u, v;
    bool seed;
  };
  const Case cases[] = {{150, 75, 150, true},  {150, 74, 150, false},  {150, 140, 189, true}, {150, 141, 189, false},
                        {150, 110, 128, true}, {150, 110, 127, false}, {150, 110, 190, false}, {150, 110, 100, false},
                        {150, 135, 135, true}, {150, 135, 134, false}, {32, 110, 155, true},   {31, 110, 155, false}};
  const QVL_RECT face{0, 0, 64, 64};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "Y " << int{k.y} << " U " << int{k.u} << " V " << int{k.v});
    Frame f(QDM_IDX_YUYV, Flat(64, 64, k.y, k.u, k.v));
    const DM31_IMG im = QDM_TransToInteriorImgFmt(f.img());
    DM31_SEEDLIST seeds{};
    EXPECT_EQ(DM31GenerateSeeds(&im, &face, &seeds, 2), k.seed ? 0 : DM31_ERR_NOSEED);
    EXPECT_EQ(seeds.n, k.seed ? 12 * 12 : 0);
  }
}

// The box marked over four points: min <= x < max and min <= y < max, cut to the plane.
TEST(ColourSeedExtra, PointsBoxIsHalfOpenAndCutToThePlane) {
  struct Case {
    const char* what;
    QVL_POINT p[4];
    QVL_RECT want;
  };
  const Case cases[] = {
      {"inside", {{2, 1}, {5, 1}, {5, 3}, {2, 3}}, {2, 1, 5, 3}},
      {"corners in any order", {{4, 4}, {1, 2}, {3, 5}, {2, 3}}, {1, 2, 4, 5}},
      {"before the plane", {{-3, -2}, {4, 0}, {0, 2}, {1, 1}}, {0, 0, 4, 2}},
      {"past the plane", {{6, 5}, {12, 9}, {7, 6}, {8, 7}}, {6, 5, 8, 6}},
      {"no area", {{3, 3}, {3, 3}, {3, 3}, {3, 3}}, {0, 0, 0, 0}},
  };
  constexpr int W = 8, H = 6, P = 10;  // two bytes of padding per row
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<uint8_t> plane(P * H, 0);
    EXPECT_EQ(DM31FillPointsBox(k.p, plane.data(), P, W, H), 0);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < P; ++x) {
        const bool in = x >= k.want.left && x < k.want.right && y >= k.want.top && y < k.want.bottom;
        EXPECT_EQ(plane[y * P + x], in ? 255 : 0) << x << "," << y;
      }
  }
}

TEST(ColourSeedExtra, MedianColourAndSeedFiltering) {
  const uint32_t colours[4] = {(10u << 16) | (100u << 8) | 150u, (50u << 16) | (101u << 8) | 151u,
                               (30u << 16) | (102u << 8) | 200u, (40u << 16) | (140u << 8) | 152u};
  const uint32_t mid = DM31MidColor(nullptr, colours, 4);
  EXPECT_EQ((mid >> 8) & 0xFF, 102u);  // bin 25 (100..103) stands for 102
  EXPECT_EQ(mid & 0xFF, 150u);         // bin 37 (148..151)
  const uint32_t y = (mid >> 16) & 0xFF;
  EXPECT_TRUE(y == 30 || y == 40) << y;
  // Ten seeds at growing distance from the colour: nine stay; with a wide spacing one.
  {
    DM31_SEEDLIST s{};
    const uint32_t ref = (150u << 16) | (110u << 8) | 150u;
    for (int i = 0; i < 10; ++i) s.colour[i] = (150u << 16) | (110u << 8) | uint32_t(150 + i), s.pos[2 * i] = int16_t(i);
    s.n = 10;
    DM31_SEEDLIST wide = s, spaced = s;
    ASSERT_EQ(DM31FilterSeeds(nullptr, ref, &s, 0), 0);
    EXPECT_EQ(s.n, 9);
    EXPECT_EQ(s.key[8], 4 * 8 * 8);
    ASSERT_EQ(DM31FilterSeeds(nullptr, ref, &wide, 1000), 0);
    EXPECT_EQ(wide.n, 1);
    EXPECT_EQ(wide.pos[0], 0);  // the first seed is at key 0, at least 0 x spacing: it stays
    // Spacing 50: the k-th seed kept is the next whose key (4 i^2) reaches 50 k. The kept seeds
    // move up in order, each with its own position, colour and key.
    for (int i = 0; i < 10; ++i) spaced.pos[2 * i + 1] = int16_t(100 + i);
    ASSERT_EQ(DM31FilterSeeds(nullptr, ref, &spaced, 50), 0);
    const int kept[] = {0, 4, 5, 7, 8};
    ASSERT_EQ(spaced.n, 5);
    for (int j = 0; j < 5; ++j) {
      const int i = kept[j];
      EXPECT_EQ(spaced.pos[2 * j], i) << j;
      EXPECT_EQ(spaced.pos[2 * j + 1], 100 + i) << j;
      EXPECT_EQ(spaced.colour[j] & 0xFF, uint32_t(150 + i)) << j;
      EXPECT_EQ(spaced.key[j], 4 * i * i) << j;
    }
  }
  // Bright seeds from the last one within key 512 on are moved up behind it, and the entry after
  // them stays as well: of ten bright seeds, nine pass the cut and the tenth is kept with them.
  {
    DM31_SEEDLIST s{};
    const uint32_t ref = (250u << 16) | (110u << 8) | 150u;
    for (int i = 0; i < 10; ++i) s.colour[i] = (250u << 16) | (110u << 8) | uint32_t(150 + i), s.pos[2 * i] = int16_t(i);
    s.n = 10;
    ASSERT_EQ(DM31FilterSeeds(nullptr, ref, &s, 0), 0);
    EXPECT_EQ(s.n, 10);
    EXPECT_EQ(s.pos[2 * 9], 9);
    DM31_SEEDLIST one{};
    one.colour[0] = ref, one.n = 1;
    ASSERT_EQ(DM31FilterSeeds(nullptr, ref, &one, 0), 0);
    EXPECT_EQ(one.n, 1);
  }
}

TEST(ColourSeedExtra, MoveFaceMaskKeepsTheCentralComponent) {
  OwnedMask src(40, 40), dst(40, 40);
  for (int y = 15; y < 25; ++y)
    for (int x = 15; x < 25; ++x) src.at(x, y) = 200;  // around the centre
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) src.at(x, y) = 200;  // far corner
  const QVL_RECT face{10, 10, 30, 30};
  ASSERT_EQ(DM31MoveFaceMask(nullptr, &src.m, &dst.m, &face), 0);
  EXPECT_EQ(dst.at(20, 20), 200);
  EXPECT_EQ(dst.at(1, 1), 0);
  EXPECT_EQ(dst.m.rcValid.left, 15);
  EXPECT_EQ(dst.m.rcValid.bottom, 25);
  OwnedMask none(40, 40);
  EXPECT_EQ(DM31MoveFaceMask(nullptr, &none.m, &dst.m, &face), -1003);
}

TEST(ColourSeedExtra, CumulativeRgbHistogramsOfTheCentralHalf) {
  Frame f(QDM_IDX_YUYV, Flat(64, 64, 128, 128, 128));
  DM31_IMG im = QDM_TransToInteriorImgFmt(f.img());
  const QVL_RECT face{0, 0, 64, 64};
  std::vector<int64_t> a(768), b(768);
  ASSERT_EQ(DM31GetTheRGBHisto(nullptr, &im, &face, a.data()), 0);
  ASSERT_EQ(DM31FaceRectRGBCumHisto(nullptr, &im, &face, b.data()), 0);
  uint32_t rgb = 0;
  DM31YUV2RGB((128u << 16) | (128u << 8) | 128u, &rgb);
  const int r = int((rgb >> 16) & 0xFF);
  EXPECT_EQ(a[255], 32 * 32);  // the central half, every pixel (under 128 x 128)
  EXPECT_EQ(a[r], 32 * 32);
  if (r > 0) {
    EXPECT_EQ(a[r - 1], 0);
  }
  EXPECT_EQ(a, b);
}

}  // namespace
