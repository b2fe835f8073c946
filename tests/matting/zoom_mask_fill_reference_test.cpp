// Zooms, image and mask copies, cross dilation and shape fills against brute-force references
// of their sampling and fill rules, on caller images whose rows are exactly as wide as their
// pixels (so a read or write past a row end of the last row leaves the buffer).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "common/sweep_random.h"
#include "matting/vmskd_math.h"
#include "norvale/mmem.h"
#include "norvale/vmskd.h"

namespace {

// Test image that owns its plane bytes in p0 and p1 while img only points into them. A copied Img
// would still point at the first one's vectors, so these objects are built in place and passed by
// reference.
struct Img {
  std::vector<uint8_t> p0, p1;
  VmskdImage img{};
  Img(uint64_t fmt, int w, int h, SweepRandom* rnd = nullptr) {
    const bool nv = fmt == VMSKD_FMT_YUV420LP || fmt == VMSKD_FMT_YUV420VU;
    // Rows have no padding: at width 5 a YUYV row takes 10 bytes, an NV luma row 5 and a 3-byte
    // format 15.
    const int pitch0 = fmt == VMSKD_FMT_YUYV ? 2 * w : nv ? w : 3 * w;
    p0.resize(static_cast<size_t>(pitch0) * h);
    // One chroma pair serves two columns and two rows, and odd leftovers have none: 5 x 3 gets one
    // chroma row of 4 bytes. A side of 1 leaves p1 empty.
    if (nv) p1.resize(static_cast<size_t>(w & ~1) * (h / 2));
    // Without a generator the planes are filled with zeros, which is what lets the tests tell that
    // a refused or unsupported call wrote nothing.
    for (auto* v : {&p0, &p1})
      for (auto& b : *v) b = rnd ? static_cast<uint8_t>((*rnd)(0, 255)) : 0;
    img.format = fmt, img.width = w, img.height = h;
    img.plane[0] = p0.data(), img.pitch[0] = pitch0;
    if (nv) img.plane[1] = p1.data(), img.pitch[1] = w & ~1;
  }
  // For plane 1, y counts chroma rows, so callers pass a luma row already halved.
  uint8_t* row(int plane, int64_t y) { return img.plane[plane] + y * img.pitch[plane]; }
};

// The lower bound wins when hi < lo: with no samples, hi = -1 and lo = 0 give 0.
int64_t clampI(int64_t v, int64_t lo, int64_t hi) { return std::max(lo, std::min(hi, v)); }

// Bilinear BGR zoom-out of the rule: 8-bit weights, the last row and column held at size - 2.
void refBilinear(Img& s, Img& d) {
  const int64_t SW = s.img.width, SH = s.img.height;
  for (int64_t y = 0; y < d.img.height; ++y) {
    // Source position in 1/256 of a row. Going from 5 rows to 2, y = 1 gives 640, that is row 2
    // with 128 left over, so rows 2 and 3 weigh 128 each.
    const int64_t sy = y * SH * 256 / d.img.height;
    // Row iy + 1 is read too, so iy stops at SH - 2. At equal sizes of 4, y = 3 gives sy = 768, iy
    // = 2 and weights 0 and 256, so the last row still comes out whole. The source needs at least
    // two rows, or iy would be -1.
    const int64_t iy = sy / 256 >= SH - 1 ? SH - 2 : sy / 256;
    const int64_t wy0 = (iy + 1) * 256 - sy, wy1 = sy - iy * 256;
    for (int64_t x = 0; x < d.img.width; ++x) {
      const int64_t sx = x * SW * 256 / d.img.width;
      const int64_t ix = sx / 256 >= SW - 1 ? SW - 2 : sx / 256;
      const int64_t wx0 = (ix + 1) * 256 - sx, wx1 = sx - ix * 256;
      for (int c = 0; c < 3; ++c) {
        auto p = [&](int64_t yy, int64_t xx) { return int64_t{s.row(0, yy)[3 * xx + c]}; };
        // The four weight products add up to 256 x 256 = 65536, so a flat area keeps its value;
        // the division truncates and does not round.
        d.row(0, y)[3 * x + c] = static_cast<uint8_t>(
            (p(iy, ix) * wy0 * wx0 + p(iy, ix + 1) * wy0 * wx1 + p(iy + 1, ix) * wy1 * wx0 + p(iy + 1, ix + 1) * wy1 * wx1) /
            65536);
      }
    }
  }
}

// Nearest zooms of the rule for BGR (16.16 steps) and YUYV (pairs from x0 and x1).
void refNearest(Img& s, Img& d) {
  // Steps are truncated, so the last sample stays inside the source: 5 -> 3 gives 109226, and the
  // columns taken are 0, 1 and 3.
  const int64_t stepX = s.img.width * 65536LL / d.img.width, stepY = s.img.height * 65536LL / d.img.height;
  for (int64_t y = 0; y < d.img.height; ++y) {
    const uint8_t* sr = s.row(0, (y * stepY) >> 16);
    uint8_t* dr = d.row(0, y);
    if (s.img.format == VMSKD_FMT_BGR) {
      for (int64_t x = 0; x < d.img.width; ++x) std::memcpy(dr + 3 * x, sr + 3 * ((x * stepX) >> 16), 3);
      continue;
    }
    // A pair is stored as Y0 U Y1 V. Each Y is sampled on its own, while U and V both come from
    // the pair holding x1. For 6 -> 4 the step is 98304, so j = 1 has x0 = 3 and x1 = 4: Y from
    // bytes 6 and 8, chroma from 9 and 11. An odd last destination column is left as it was.
    for (int64_t j = 0; j < d.img.width / 2; ++j) {
      const int64_t a = 2 * j * stepX, x0 = a >> 16, x1 = (a + stepX) >> 16;
      dr[4 * j] = sr[2 * x0];
      dr[4 * j + 1] = sr[4 * (x1 / 2) + 1];
      dr[4 * j + 2] = sr[2 * x1];
      dr[4 * j + 3] = sr[4 * (x1 / 2) + 3];
    }
  }
}

// NV zoom of the rule: 8.8 steps from 128, clamped; both chroma bytes copied.
void refNvSimple(Img& s, Img& d) {
  // Starting at 128 adds half a source pixel before the shift. For 4 -> 2 the step is 512, and the
  // positions 128 and 640 select columns 0 and 2.
  const int64_t stepX = s.img.width * 256LL / d.img.width, stepY = s.img.height * 256LL / d.img.height;
  for (int64_t y = 0; y < d.img.height; ++y)
    for (int64_t x = 0; x < d.img.width; ++x)
      d.row(0, y)[x] = s.row(0, clampI((128 + y * stepY) >> 8, 0, s.img.height - 1))[clampI((128 + x * stepX) >> 8, 0, s.img.width - 1)];
  // The chroma grid is walked with the luma steps, since both grids shrink by the same ratio, but
  // it is clamped to its own size, half the luma's rounded down.
  for (int64_t y = 0; y < d.img.height / 2; ++y)
    for (int64_t j = 0; j < d.img.width / 2; ++j) {
      const uint8_t* sr = s.row(1, clampI((128 + y * stepY) >> 8, 0, s.img.height / 2 - 1));
      const int64_t sj = clampI((128 + j * stepX) >> 8, 0, s.img.width / 2 - 1);
      d.row(1, y)[2 * j] = sr[2 * sj], d.row(1, y)[2 * j + 1] = sr[2 * sj + 1];
    }
}

// Takes every fx-th column and fy-th row without clamping, so the caller must ensure that the
// destination's sides times the factors fit the source. Chroma pairs are stepped by the same
// factors: at fx = 3, pair 1 comes from source pair 3, bytes 6 and 7.
void refNvIntegr(Img& s, Img& d, int64_t fx, int64_t fy) {
  for (int64_t y = 0; y < d.img.height; ++y)
    for (int64_t x = 0; x < d.img.width; ++x) d.row(0, y)[x] = s.row(0, y * fy)[x * fx];
  for (int64_t y = 0; y < d.img.height / 2; ++y)
    for (int64_t j = 0; j < d.img.width / 2; ++j)
      d.row(1, y)[2 * j] = s.row(1, y * fy)[2 * j * fx], d.row(1, y)[2 * j + 1] = s.row(1, y * fy)[2 * j * fx + 1];
}

TEST(MattingZoomReference, BilinearZoomOutMatchesTheWeightRule) {
  SweepRandom rnd(71);
  for (int round = 0; round < 60; ++round) {
    // The source sides start at 2 because refBilinear reads two neighbouring rows and columns.
    const int sw = rnd(2, 25), sh = rnd(2, 19);
    // Every sixth round keeps the size, a case that random sizes would seldom produce.
    const int dw = round % 6 == 0 ? sw : rnd(1, sw), dh = round % 6 == 0 ? sh : rnd(1, sh);
    Img s(VMSKD_FMT_BGR, sw, sh, &rnd), d(VMSKD_FMT_BGR, dw, dh), ref(VMSKD_FMT_BGR, dw, dh);
    refBilinear(s, ref);
    ASSERT_EQ(qfvideomskd_ImgZoomOut(&s.img, &d.img), 0);
    ASSERT_EQ(d.p0, ref.p0) << sw << "x" << sh << " -> " << dw << "x" << dh;
    // At equal sizes each position is a whole number of pixels, so a single sample carries the
    // full weight of 65536 and the result must equal the source, which checks the reference as
    // well.
    if (dw == sw && dh == sh) {
      ASSERT_EQ(d.p0, s.p0);  // equal sizes copy exactly
    }
  }
  // A destination larger than the source, a one-pixel source or another format: nothing.
  Img s(VMSKD_FMT_BGR, 4, 3, &rnd), big(VMSKD_FMT_BGR, 5, 3), one(VMSKD_FMT_BGR, 1, 1, &rnd), d1(VMSKD_FMT_BGR, 1, 1);
  // A fill of 42 shows an untouched destination more surely than zeros would. Three bytes is the
  // size p0 already has, so the vector keeps its buffer and img.plane[0] stays valid.
  d1.p0.assign(3, 42);
  EXPECT_EQ(qfvideomskd_ImgZoomOut(&s.img, &big.img), 0);
  EXPECT_EQ(big.p0, std::vector<uint8_t>(big.p0.size(), 0));
  EXPECT_EQ(qfvideomskd_ImgZoomOut(&one.img, &d1.img), 0);
  EXPECT_EQ(d1.p0, std::vector<uint8_t>(3, 42));
  // Two images of one format that this zoom does not handle return 0 with nothing written; only a
  // pair of differing formats, as s with y2 below, is an error.
  Img y(VMSKD_FMT_YUYV, 4, 3, &rnd), y2(VMSKD_FMT_YUYV, 2, 2);
  EXPECT_EQ(qfvideomskd_ImgZoomOut(&y.img, &y2.img), 0);
  EXPECT_EQ(y2.p0, std::vector<uint8_t>(y2.p0.size(), 0));
  EXPECT_EQ(qfvideomskd_ImgZoomOut(&s.img, &y2.img), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_ImgZoomOut(nullptr, &d1.img), VMSKD_ERR_NULL);
  EXPECT_EQ(qfvideomskd_ImgZoomOut(&s.img, nullptr), VMSKD_ERR_NULL);
}

TEST(MattingZoomReference, NearestAndIntegerZoomsMatchTheirSampling) {
  SweepRandom rnd(5);
  for (int round = 0; round < 80; ++round) {
    static const uint64_t kFormats[4] = {VMSKD_FMT_BGR, VMSKD_FMT_YUYV, VMSKD_FMT_YUV420LP, VMSKD_FMT_YUV420VU};
    const uint64_t fmt = kFormats[round % 4];
    // Must follow the order of kFormats, whose last two entries are the semi-planar formats.
    const bool nv = round % 4 >= 2;
    const int sw = rnd(2, 23), sh = rnd(2, 15);
    const int dw = rnd(1, sw), dh = rnd(1, sh);
    Img s(fmt, sw, sh, &rnd), d(fmt, dw, dh), ref(fmt, dw, dh);
    if (!nv) {
      refNearest(s, ref);
      ASSERT_EQ(qfvideomskd_ImgZoomOut_Simple(nullptr, &s.img, &d.img), 0);
      ASSERT_EQ(d.p0, ref.p0) << "Simple " << fmt << " " << sw << "x" << sh << " -> " << dw << "x" << dh;
      // A fresh destination is needed here: d already holds the right bytes, so a call that wrote
      // nothing would pass on it.
      Img d2(fmt, dw, dh);
      ASSERT_EQ(qfvideomskd_ImgZoomOut_SimpleIntegr(nullptr, &s.img, &d2.img, 3, 3), 0);  // factors ignored
      ASSERT_EQ(d2.p0, ref.p0);
      continue;
    }
    refNvSimple(s, ref);
    ASSERT_EQ(qfvideomskd_ImgZoomOut_Simple(nullptr, &s.img, &d.img), 0);
    ASSERT_EQ(d.p0, ref.p0) << "NV " << sw << "x" << sh << " -> " << dw << "x" << dh;
    ASSERT_EQ(d.p1, ref.p1) << "NV chroma " << sw << "x" << sh << " -> " << dw << "x" << dh;
    const int fx = rnd(1, 3), fy = rnd(1, 3);
    const int iw = std::max(1, sw / fx), ih = std::max(1, sh / fy);
    Img di(fmt, iw, ih), ri(fmt, iw, ih);
    // A source narrower than the factor still gets a side of 1, which breaks the precondition of
    // refNvIntegr: sw = 2 with fx = 3 gives iw = 1, and 1 x 3 > 2. Such rounds are skipped.
    if (iw * fx > sw || ih * fy > sh) continue;
    refNvIntegr(s, ri, fx, fy);
    ASSERT_EQ(qfvideomskd_ImgZoomOut_SimpleIntegr(nullptr, &s.img, &di.img, fx, fy), 0);
    ASSERT_EQ(di.p0, ri.p0) << "Integr " << sw << "x" << sh << " / " << fx << "," << fy;
    ASSERT_EQ(di.p1, ri.p1) << "Integr chroma " << sw << "x" << sh << " / " << fx << "," << fy;
  }
  // Steps whose product with a row or column lands 127/256 past a sample, where the 128 of
  // the rule rounds up to the next source row (11 -> 6: step 469, sample 3 at 5).
  for (const uint64_t fmt : {VMSKD_FMT_YUV420LP, VMSKD_FMT_YUV420VU})
    for (const auto& [sw, dw] : {std::pair{11, 6}, std::pair{17, 10}}) {
      // For 17 -> 10 the step is 435, and sample 5 sits at 128 + 2175 = 2303, which is row 8; a
      // start of 129 would give 2304 and row 9. Square images put rows and columns through the
      // same test.
      Img s(fmt, sw, sw, &rnd), d(fmt, dw, dw), ref(fmt, dw, dw);
      refNvSimple(s, ref);
      ASSERT_EQ(qfvideomskd_ImgZoomOut_Simple(nullptr, &s.img, &d.img), 0);
      EXPECT_EQ(d.p0, ref.p0) << "NV " << sw << " -> " << dw;
      EXPECT_EQ(d.p1, ref.p1) << "NV chroma " << sw << " -> " << dw;
    }
  // Format 32 does nothing; differing formats and nulls are refused.
  Img a(VMSKD_FMT_YUV, 4, 2, &rnd), b(VMSKD_FMT_YUV, 2, 2), c(VMSKD_FMT_BGR, 2, 2);
  EXPECT_EQ(qfvideomskd_ImgZoomOut_Simple(nullptr, &a.img, &b.img), 0);
  EXPECT_EQ(qfvideomskd_ImgZoomOut_SimpleIntegr(nullptr, &a.img, &b.img, 2, 1), 0);
  // One check covers both calls above, as neither may write to b.
  EXPECT_EQ(b.p0, std::vector<uint8_t>(b.p0.size(), 0));
  EXPECT_EQ(qfvideomskd_ImgZoomOut_Simple(nullptr, &a.img, &c.img), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_ImgZoomOut_SimpleIntegr(nullptr, &a.img, &c.img, 1, 1), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_ImgZoomOut_Simple(nullptr, nullptr, &c.img), VMSKD_ERR_NULL);
  EXPECT_EQ(qfvideomskd_ImgZoomOut_SimpleIntegr(nullptr, &a.img, nullptr, 1, 1), VMSKD_ERR_NULL);
  // Factors whose products with the destination's sides pass 64 bits are refused (they used to
  // wrap to a product that passed the check).
  Img n(VMSKD_FMT_YUV420VU, 64, 64, &rnd), n4(VMSKD_FMT_YUV420VU, 4, 4);
  // 4 x 2^62 is 2^64, which is 0 in 64 bits and would seem to fit the 64-pixel side. The second
  // call does the same for the rows.
  EXPECT_EQ(qfvideomskd_ImgZoomOut_SimpleIntegr(nullptr, &n.img, &n4.img, int64_t{1} << 62, 1), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_ImgZoomOut_SimpleIntegr(nullptr, &n.img, &n4.img, 1, int64_t{1} << 62), VMSKD_ERR_VALUE);
}

TEST(MattingZoomReference, ZoomsStayInsideSourcesWithoutPairsOrChroma) {
  // Odd YUYV sources zoomed up reach the unpaired last column, whose chroma comes from the
  // last pair; sources without a pair, a chroma pair or a chroma row cannot fill a destination
  // that has them and are refused with nothing written.
  struct Case {
    // Source and destination sizes with the code ImgZoomOut_Simple must return; several rows
    // enlarge the image despite the function's name.
    uint64_t fmt;
    int sw, sh, dw, dh;
    int32_t rc;
  };
  // For 5 -> 6 the step is 54613, and the third pair's x1 is 273065 >> 16 = 4, the column without
  // a partner. Its own pair would have V at byte 11 of a 10-byte row, so the chroma has to come
  // from the pair before it.
  const Case cases[] = {{VMSKD_FMT_YUYV, 5, 3, 6, 3, 0},
                        {VMSKD_FMT_YUYV, 3, 1, 8, 2, 0},
                        {VMSKD_FMT_YUYV, 7, 1, 7, 1, 0},
                        {VMSKD_FMT_YUYV, 1, 2, 4, 2, VMSKD_ERR_VALUE},
                        {VMSKD_FMT_YUYV, 0, 0, 2, 1, VMSKD_ERR_VALUE},
                        {VMSKD_FMT_YUV420LP, 1, 4, 4, 4, VMSKD_ERR_VALUE},
                        {VMSKD_FMT_YUV420VU, 4, 1, 4, 4, VMSKD_ERR_VALUE},
                        {VMSKD_FMT_YUV420LP, 3, 3, 6, 6, 0},
                        {VMSKD_FMT_YUV420LP, 1, 1, 1, 1, 0},
                        {VMSKD_FMT_YUV420LP, 4, 1, 4, 1, 0},  // a destination without a chroma row
                        {VMSKD_FMT_BGR, 1, 1, 3, 2, 0},
                        {VMSKD_FMT_BGR, 0, 3, 3, 2, VMSKD_ERR_VALUE},
                        {VMSKD_FMT_BGR, 3, 0, 3, 1, VMSKD_ERR_VALUE},
                        {VMSKD_FMT_YUV420VU, 4, 0, 4, 1, VMSKD_ERR_VALUE}};
  SweepRandom rnd(12);
  for (const Case& c : cases) {
    Img s(c.fmt, c.sw, c.sh, &rnd), d(c.fmt, c.dw, c.dh);
    ASSERT_EQ(qfvideomskd_ImgZoomOut_Simple(nullptr, &s.img, &d.img), c.rc) << c.fmt << " " << c.sw << "x" << c.sh;
    if (c.rc != 0) {
      // Img starts at zero, so any byte written to plane 0 before the refusal shows up here.
      EXPECT_EQ(d.p0, std::vector<uint8_t>(d.p0.size(), 0));
      continue;
    }
    if (c.fmt != VMSKD_FMT_YUYV) continue;
    for (int y = 0; y < c.dh; ++y)
      for (int j = 0; j < c.dw / 2; ++j) {
        // U and V must occur together in some source pair. This does not fix which pair, but it
        // catches chroma read from beyond the row or mixed from two pairs, unless the random bytes
        // happen to match.
        bool found = false;
        for (int sy = 0; sy < c.sh; ++sy)
          for (int p = 0; p < c.sw / 2; ++p)
            found |= d.row(0, y)[4 * j + 1] == s.row(0, sy)[4 * p + 1] && d.row(0, y)[4 * j + 3] == s.row(0, sy)[4 * p + 3];
        EXPECT_TRUE(found) << c.sw << "x" << c.sh << " pair " << j << " row " << y;
      }
  }
  // The crop-and-zoom forms refuse the same sources before they create anything.
  Img y1(VMSKD_FMT_YUYV, 1, 4, &rnd), n1(VMSKD_FMT_YUV420LP, 1, 4, &rnd);
  const QVL_RECT r{0, 0, 1, 4};
  VmskdImage out{};
  EXPECT_EQ(qfvideomskd_ImgLocZoom(nullptr, &y1.img, &r, &out, 0.25f), VMSKD_ERR_VALUE);
  EXPECT_EQ(out.plane[0], nullptr);
  EXPECT_EQ(qfvideomskd_ImgLocZoom(nullptr, &n1.img, &r, &out, 0.25f), VMSKD_ERR_VALUE);
  EXPECT_EQ(out.plane[0], nullptr);
  // A face box spanning the whole 32-bit range is sized in 64 bits and refused, not wrapped.
  const QVL_RECT huge{INT32_MIN, 0, INT32_MAX, 2};
  EXPECT_EQ(qfvideomskd_ImgLocZoom(nullptr, &n1.img, &huge, &out, 1.0f), VMSKD_ERR_VALUE);
  EXPECT_EQ(out.plane[0], nullptr);
}

// Gives a valid index, at most size - 1, where clampI(v, 0, size) used for a rectangle's edge may
// give size itself. For a size of 10, a right edge of 10 becomes 9 here. Sizes of 1 or less give
// 0.
int64_t clampCoordRef(int64_t v, int64_t size) { return v >= size ? (size <= 1 ? 0 : size - 1) : v < 0 ? 0 : v; }

TEST(MattingZoomReference, CropAndZoomSamplesTheRectangleByFormat) {
  SweepRandom rnd(3030);
  const float factors[] = {1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 0.5f, 0.75f};
  for (int round = 0; round < 90; ++round) {
    static const uint64_t kFormats[3] = {VMSKD_FMT_BGR, VMSKD_FMT_YUYV, VMSKD_FMT_YUV420VU};
    const uint64_t fmt = kFormats[round % 3];
    const int W = rnd(4, 31), H = rnd(4, 23);
    // BGR draws from the first five factors, those of 1 and above, because refBilinear describes
    // reduction only. A factor below 1 is checked for BGR after the loop.
    const float f = factors[rnd(0, fmt == VMSKD_FMT_BGR ? 4 : 6)];
    Img s(fmt, W, H, &rnd);
    QVL_RECT r{rnd(0, W - 2), rnd(0, H - 2), 0, 0};
    // Right and bottom lie at least one past left and top, so the rectangle starts out non-empty
    // and inside the image.
    r.right = rnd(r.left + 1, W), r.bottom = rnd(r.top + 1, H);
    // Half of the rounds of the other formats push the left, right and bottom edges up to 3 pixels
    // further out, which makes the clamping matter. Top stays inside.
    if (fmt != VMSKD_FMT_BGR && round % 2) r.left -= rnd(0, 3), r.right += rnd(0, 3), r.bottom += rnd(0, 3);
    VmskdImage d{};
    const int32_t rc = qfvideomskd_ImgLocZoom(nullptr, &s.img, &r, &d, f);
    if (fmt == VMSKD_FMT_BGR) {
      // Bilinear zoom of the whole image by 1 / f, then the crop of the rectangle over f.
      const int tw = static_cast<int>(W / f), th = static_cast<int>(H / f);
      Img t(fmt, tw, th);
      refBilinear(s, t);
      // Each edge is divided and truncated separately, so the width is not the rectangle's width
      // over f: edges 3 and 8 with f = 2 become 1 and 4, three columns, where 5 / 2 would give
      // two.
      const int l = static_cast<int>(r.left / f), tp = static_cast<int>(r.top / f);
      const int rr = std::min(tw, static_cast<int>(r.right / f)), bb = std::min(th, static_cast<int>(r.bottom / f));
      ASSERT_EQ(rc, 0);
      ASSERT_EQ(d.width, rr - l);
      ASSERT_EQ(d.height, bb - tp);
      // A rectangle inside one zoomed pixel has no width (edges 4 and 5 with f = 3 both become 1),
      // and then there are no bytes to compare.
      for (int y = 0; y < d.height && d.width > 0; ++y)
        ASSERT_EQ(std::memcmp(d.plane[0] + y * d.pitch[0], t.row(0, tp + y) + 3 * l, static_cast<size_t>(3 * d.width)), 0)
            << "BGR round " << round;
    } else if (fmt == VMSKD_FMT_YUYV) {
      const int64_t l = clampCoordRef(r.left, W), t = clampCoordRef(r.top, H);
      const int64_t rr = clampI(r.right, 0, W), bb = clampI(r.bottom, 0, H);
      // The YUYV size comes from the rectangle after clipping to the image, unlike NV below, which
      // sizes the rectangle as given.
      const int64_t w = static_cast<int64_t>((rr - l) / f), h = static_cast<int64_t>((bb - t) / f);
      if (w < 1 || h < 1) {
        EXPECT_EQ(rc, VMSKD_ERR_VALUE);
        continue;
      }
      ASSERT_EQ(rc, 0) << "YUYV round " << round;
      ASSERT_EQ(d.width, w);
      ASSERT_EQ(d.height, h);
      // The steps use edges held at the last index, not those that gave the size. With W = 10, a
      // rectangle of 0 to 10 and f = 1, the result has 10 columns but the step is 9 x 65536 / 10 =
      // 58982, so the last position is column 8. Using rr here would give other samples.
      const int64_t r2 = clampCoordRef(r.right, W), b2 = clampCoordRef(r.bottom, H);
      // ox rounds the left edge down to an even column so that sampling starts on a whole pair: a
      // left edge of 5 starts at 4.
      const int64_t stepX = (r2 - l) * 65536 / w, stepY = (b2 - t) * 65536 / h, ox = l & ~1;
      for (int64_t y = 0; y < h; ++y) {
        const uint8_t* sr = s.row(0, t + ((y * stepY) >> 16));
        const uint8_t* dr = d.plane[0] + y * d.pitch[0];
        for (int64_t j = 0; j < w / 2; ++j) {
          const int64_t a = 2 * j * stepX, x0 = ox + (a >> 16), x1 = ox + ((a + stepX) >> 16);
          ASSERT_EQ((std::vector<int>{dr[4 * j], dr[4 * j + 1], dr[4 * j + 2], dr[4 * j + 3]}),
                    (std::vector<int>{sr[2 * x0], sr[4 * (x1 / 2) + 1], sr[2 * x1], sr[4 * (x1 / 2) + 3]}))
              << "YUYV round " << round << " pair " << j << " row " << y;
        }
      }
    } else {
      // The size includes what lies outside the image, and each coordinate is clamped afterwards,
      // so edge pixels repeat. With left = -2, right = 4 and f = 1 the six columns come from 0, 0,
      // 0, 1, 2 and 3.
      const int64_t w = static_cast<int64_t>((r.right - r.left) / f), h = static_cast<int64_t>((r.bottom - r.top) / f);
      if (w < 1 || h < 1) continue;  // an empty crop
      ASSERT_EQ(rc, 0) << "NV round " << round;
      ASSERT_EQ(d.width, w);
      ASSERT_EQ(d.height, h);
      // The step comes from the factor itself, not from the ratio of the truncated sizes: 1.5
      // gives 384 and 0.75 gives 192.
      const int64_t step = static_cast<int64_t>(f * 256.0f);
      for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x)
          ASSERT_EQ(d.plane[0][y * d.pitch[0] + x], s.row(0, clampCoordRef(r.top + ((128 + y * step) >> 8), H))
                                                         [clampCoordRef(r.left + ((128 + x * step) >> 8), W)])
              << "NV round " << round;
      for (int64_t y = 0; y < h / 2; ++y)
        for (int64_t j = 0; j < w / 2; ++j) {
          // The rectangle's origin is halved for the chroma grid, but the step stays the same
          // because one chroma sample of the result also covers two pixels.
          const uint8_t* sr = s.row(1, clampI(r.top / 2 + ((128 + y * step) >> 8), 0, H / 2 - 1));
          const int64_t sj = clampI(r.left / 2 + ((128 + j * step) >> 8), 0, W / 2 - 1);
          const uint8_t* dc = d.plane[1] + y * d.pitch[1] + 2 * j;
          ASSERT_EQ(dc[0], sr[2 * sj]) << "NV chroma round " << round;
          ASSERT_EQ(dc[1], sr[2 * sj + 1]) << "NV chroma round " << round;
        }
    }
    qfvideomskd_ImgRelease(nullptr, &d);
  }
  // BGR with a factor below 1: the temporary is larger than the source, stays zero, and so
  // does the crop. Format 32 and a zero factor do nothing.
  Img s(VMSKD_FMT_BGR, 8, 6, &rnd);
  const QVL_RECT r{1, 1, 5, 4};
  VmskdImage d{};
  ASSERT_EQ(qfvideomskd_ImgLocZoom(nullptr, &s.img, &r, &d, 0.5f), 0);
  // With a factor of 0.5 the temporary is 16 x 12 and the rectangle's edges double to 2, 2, 10 and
  // 8, which leaves 8 x 6. The 24 in the loop below is 3 bytes times 8.
  ASSERT_EQ(d.width, 8);
  ASSERT_EQ(d.height, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 24; ++x) ASSERT_EQ(d.plane[0][y * d.pitch[0] + x], 0);
  qfvideomskd_ImgRelease(nullptr, &d);
  EXPECT_EQ(qfvideomskd_ImgLocZoom(nullptr, &s.img, &r, &d, 0.0f), VMSKD_ERR_VALUE);
  // YUV also has 3 bytes per pixel, so relabelling the image in place keeps its pitch and buffer
  // consistent.
  s.img.format = VMSKD_FMT_YUV;
  EXPECT_EQ(qfvideomskd_ImgLocZoom(nullptr, &s.img, &r, &d, 1.0f), 0);
  // d was released above, so a null plane here shows that neither the zero factor nor the
  // unhandled format created an image.
  EXPECT_EQ(d.plane[0], nullptr);
  EXPECT_EQ(qfvideomskd_ImgLocZoom(nullptr, nullptr, &r, &d, 1.0f), VMSKD_ERR_NULL);
  EXPECT_EQ(qfvideomskd_ImgLocZoom(nullptr, &s.img, nullptr, &d, 1.0f), VMSKD_ERR_NULL);
}

// Images of no row bytes (a width of 0, or the chroma of an NV image 1 pixel wide) own no
// plane for them: the copy touches nothing there (it handed null to memcpy).
TEST(MattingImageCopies, ImgCpyOfImagesWithoutRowBytes) {
  const struct { uint64_t fmt; int32_t w; } cases[] = {
      {VMSKD_FMT_YUV420VU, 1}, {VMSKD_FMT_YUV420LP, 1}, {VMSKD_FMT_BGR, 0}, {VMSKD_FMT_YUYV, 0}};
  for (const auto& c : cases) {
    VmskdImage a{}, b{};
    ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &a, c.fmt, c.w, 4), 0) << c.fmt;
    ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &b, c.fmt, c.w, 4), 0) << c.fmt;
    // A 1-pixel NV image has luma but no chroma, so the marker goes only where a plane exists, and
    // the loop below checks that the luma still arrived in every row.
    if (a.plane[0]) std::memset(a.plane[0], 77, static_cast<size_t>(a.pitch[0]) * 4);
    EXPECT_EQ(qfvideomskd_ImgCpy(&a, &b), 0) << c.fmt;
    if (b.plane[0]) {
      for (int y = 0; y < 4; ++y) EXPECT_EQ(b.plane[0][y * b.pitch[0]], 77) << c.fmt;
    }
    qfvideomskd_ImgRelease(nullptr, &a);
    qfvideomskd_ImgRelease(nullptr, &b);
  }
}

// Two BGR images of one size without row bytes (a width of 0 or below, no plane): the nearest
// zooms have nothing to copy (the equal-size row copy handed memcpy a wrapped byte count).
TEST(MattingImageCopies, NearestZoomsOfEqualImagesWithoutRowBytes) {
  const struct { int32_t w, h; } cases[] = {{0, 4}, {-1, 4}, {-1, 1}, {-7, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    // Planes and pitches are null and zero in both records, so copying even one byte would go
    // through a null pointer.
    VmskdImage a{VMSKD_FMT_BGR, c.w, c.h, {}, {}}, b = a;
    EXPECT_EQ(qfvideomskd_ImgZoomOut_Simple(nullptr, &a, &b), VMSKD_OK);
    EXPECT_EQ(qfvideomskd_ImgZoomOut_SimpleIntegr(nullptr, &a, &b, 1, 1), VMSKD_OK);
  }
}

TEST(MattingImageCopies, ImgCpyKeepsEachSidesPitchAndRefusesMismatches) {
  SweepRandom rnd(9);
  for (uint64_t fmt : {VMSKD_FMT_BGR, VMSKD_FMT_YUV, VMSKD_FMT_YUYV, VMSKD_FMT_YUV420LP, VMSKD_FMT_YUV420VU}) {
    // The tight rows of s are 15, 10 or 5 bytes, while the created image rounds them up to 16, 12
    // or 8. Using one side's pitch for both would shift every row after the first.
    Img s(fmt, 5, 3, &rnd);
    VmskdImage d{};
    ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &d, fmt, 5, 3), 0);  // pitches rounded up to 4
    ASSERT_EQ(qfvideomskd_ImgCpy(&s.img, &d), 0);
    for (int y = 0; y < 3; ++y)
      ASSERT_EQ(std::memcmp(d.plane[0] + y * d.pitch[0], s.row(0, y), static_cast<size_t>(s.img.pitch[0])), 0) << fmt;
    // A 5 x 3 NV image has a single chroma row of two pairs, hence the 4 bytes.
    if (!s.p1.empty()) {
      ASSERT_EQ(std::memcmp(d.plane[1], s.row(1, 0), 4), 0);
    }
    qfvideomskd_ImgRelease(nullptr, &d);
    EXPECT_EQ(d.plane[0], nullptr);
    EXPECT_EQ(d.plane[1], nullptr);
  }
  Img a(VMSKD_FMT_BGR, 4, 2, &rnd), b(VMSKD_FMT_YUV, 4, 2), c(VMSKD_FMT_BGR, 3, 2), e(VMSKD_FMT_BGR, 4, 2);
  // Differing formats have their own code here, where the zooms answer VMSKD_ERR_VALUE.
  EXPECT_EQ(qfvideomskd_ImgCpy(&a.img, &b.img), VMSKD_ERR_FORMAT);
  EXPECT_EQ(qfvideomskd_ImgCpy(&a.img, &c.img), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_ImgCpy(nullptr, &c.img), VMSKD_ERR_NULL);
  EXPECT_EQ(qfvideomskd_ImgCpy(&a.img, nullptr), VMSKD_ERR_NULL);
  a.img.format = e.img.format = 64;  // a format it does not copy
  EXPECT_EQ(qfvideomskd_ImgCpy(&a.img, &e.img), 0);
  EXPECT_EQ(e.p0, std::vector<uint8_t>(e.p0.size(), 0));
}

TEST(MattingImageCopies, TransfersBetweenPackedAndSemiPlanarLayouts) {
  // An odd last row of a 4:2:0 image has no chroma row of its own: it takes the one above,
  // instead of being left black.
  SweepRandom rnd(21);
  for (int h : {4, 5})
    for (uint64_t sf : {VMSKD_FMT_YUYV, VMSKD_FMT_YUV420LP, VMSKD_FMT_YUV420VU})
      for (uint64_t df : {VMSKD_FMT_YUYV, VMSKD_FMT_YUV}) {
        // Equal formats take the plain copy path, which is checked further down.
        if (sf == df) continue;
        const int w = 6;
        Img s(sf, w, h, &rnd), d(df, w, h);
        ASSERT_EQ(qfvideomskd_ImgTrans(&s.img, &d.img), 0);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            int Y, U, V;
            if (sf == VMSKD_FMT_YUYV) {
              // Both pixels of a pair share U and V at bytes 1 and 3; their Y values are at bytes
              // 0 and 2.
              const uint8_t* q = s.row(0, y) + 4 * (x / 2);
              Y = q[2 * (x & 1)], U = q[1], V = q[3];
            } else {
              // With h = 5 there are two chroma rows, and y = 4 would ask for row 2; the minimum
              // holds it at row 1. Format VMSKD_FMT_YUV420VU stores V before U, so the two indices
              // swap.
              const uint8_t* c = s.row(1, std::min(y / 2, h / 2 - 1)) + 2 * (x / 2);
              Y = s.row(0, y)[x], U = c[sf == VMSKD_FMT_YUV420VU ? 1 : 0], V = c[sf == VMSKD_FMT_YUV420VU ? 0 : 1];
            }
            const uint8_t* o = d.row(0, y);
            if (df == VMSKD_FMT_YUV) {
              ASSERT_EQ((std::vector<int>{o[3 * x], o[3 * x + 1], o[3 * x + 2]}), (std::vector<int>{Y, U, V}))
                  << sf << " " << w << "x" << h << " at " << x << "," << y;
            } else {
              ASSERT_EQ((std::vector<int>{o[4 * (x / 2) + 2 * (x & 1)], o[4 * (x / 2) + 1], o[4 * (x / 2) + 3]}),
                        (std::vector<int>{Y, U, V}))
                  << sf << " " << w << "x" << h << " at " << x << "," << y;
            }
          }
      }
  // The converter rows hand each image's plane 0, pitch and size to their converter.
  using Conv = void (*)(const uint8_t*, int32_t, uint8_t*, int32_t, uint32_t, uint32_t);
  struct Row {
    uint64_t sf, df;
    Conv conv;
  };
  const Row rows[] = {{VMSKD_FMT_BGR, VMSKD_FMT_YUV, qfvideomskd_BGRIMG2YUV},
                      {VMSKD_FMT_BGR, VMSKD_FMT_YUYV, qfvideomskd_BGRIMG2YUYV},
                      {VMSKD_FMT_YUV, VMSKD_FMT_BGR, qfvideomskd_YUVIMG2BGR},
                      {VMSKD_FMT_YUYV, VMSKD_FMT_BGR, qfvideomskd_YUYVIMG2BGR}};
  for (const Row& r : rows) {
    Img s(r.sf, 6, 3, &rnd), d(r.df, 6, 3), ref(r.df, 6, 3);
    ASSERT_EQ(qfvideomskd_ImgTrans(&s.img, &d.img), 0);
    // The direct call supplies the expected bytes, so this checks which converter is chosen and
    // what it is handed, not its colour arithmetic.
    r.conv(s.img.plane[0], s.img.pitch[0], ref.img.plane[0], ref.img.pitch[0], 6, 3);
    EXPECT_EQ(d.p0, ref.p0) << r.sf << " -> " << r.df;
  }
  // Equal formats copy; a pair without a row does nothing.
  Img e1(VMSKD_FMT_BGR, 5, 2, &rnd), e2(VMSKD_FMT_BGR, 5, 2), y1(VMSKD_FMT_YUV, 4, 2, &rnd), y2(VMSKD_FMT_YUYV, 4, 2);
  ASSERT_EQ(qfvideomskd_ImgTrans(&e1.img, &e2.img), 0);
  EXPECT_EQ(e2.p0, e1.p0);
  ASSERT_EQ(qfvideomskd_ImgTrans(&y1.img, &y2.img), 0);
  EXPECT_EQ(y2.p0, std::vector<uint8_t>(y2.p0.size(), 0));
  Img a(VMSKD_FMT_YUYV, 4, 2, &rnd), b(VMSKD_FMT_YUV, 4, 3);
  EXPECT_EQ(qfvideomskd_ImgTrans(&a.img, &b.img), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_ImgTrans(nullptr, &b.img), VMSKD_ERR_NULL);
}

// Mask owning its bytes, with m pointing into buf; as with Img, a copy would point at the first
// one's buffer. The rectangle starts as the whole mask.
struct Mask {
  std::vector<uint8_t> buf;
  VmskdMask m{};
  Mask(int w, int h, int pitch, SweepRandom* rnd = nullptr) {
    buf.assign(static_cast<size_t>(pitch) * h, 0);
    // Only 0, 85, 170 and 255 occur, so zero and equal pixels, the special cases of the
    // subtraction, come up often.
    for (auto& b : buf) b = rnd ? static_cast<uint8_t>((*rnd)(0, 3) * 85) : 0;
    m = VmskdMask{buf.data(), pitch, w, h, 0, 0, w, h};
  }
  uint8_t at(int x, int y) const { return m.data[y * m.pitch + x]; }
};

TEST(MattingMasks, MskCreateCopyAndRelease) {
  // The rectangle is preset to distinct values to show that creation leaves it alone.
  VmskdMask m{nullptr, 0, 0, 0, 1, 2, 3, 4};
  ASSERT_EQ(qfvideomskd_MskCreate(nullptr, &m, 6, 3), 0);
  EXPECT_EQ(m.pitch, 8);
  EXPECT_EQ(std::vector<uint8_t>(m.data, m.data + 24), std::vector<uint8_t>(24, 0));
  EXPECT_EQ((std::vector<int>{m.left, m.top, m.right, m.bottom}), (std::vector<int>{1, 2, 3, 4}));
  // All 24 bytes are numbered, including the two padding bytes that end each 8-byte row, so the
  // copy is checked over the full pitch.
  for (int i = 0; i < 24; ++i) m.data[i] = static_cast<uint8_t>(i);
  // The destination's buffer is replaced by a copy of pitch x height bytes; its rectangle stays.
  VmskdMask d{nullptr, 0, 0, 0, 9, 9, 9, 9};
  // The destination first gets a smaller buffer of its own, so the copy has to replace it and
  // cannot just write into it.
  ASSERT_EQ(qfvideomskd_MskCreate(nullptr, &d, 2, 2), 0);
  ASSERT_EQ(qfvideomskd_MskCpy(nullptr, &m, &d), 0);
  EXPECT_NE(d.data, m.data);
  EXPECT_EQ((std::vector<int>{d.pitch, d.width, d.height, d.left, d.right}), (std::vector<int>{8, 6, 3, 9, 9}));
  EXPECT_EQ(std::vector<uint8_t>(d.data, d.data + 24), std::vector<uint8_t>(m.data, m.data + 24));
  // A mask copied onto itself keeps its bytes.
  ASSERT_EQ(qfvideomskd_MskCpy(nullptr, &d, &d), 0);
  ASSERT_NE(d.data, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(d.data, d.data + 24), std::vector<uint8_t>(m.data, m.data + 24));
  // Two records that share one buffer already hold the copy; the source stays readable.
  VmskdMask alias = d;
  ASSERT_EQ(qfvideomskd_MskCpy(nullptr, &d, &alias), 0);
  EXPECT_EQ(std::vector<uint8_t>(alias.data, alias.data + 24), std::vector<uint8_t>(m.data, m.data + 24));
  EXPECT_EQ(std::vector<uint8_t>(d.data, d.data + 24), std::vector<uint8_t>(m.data, m.data + 24));
  // An empty source leaves no buffer.
  VmskdMask empty{nullptr, 4, 4, 0, 0, 0, 0, 0};
  // Height 0 makes the source empty. After this d holds no buffer, and alias, which shared the old
  // one, must not be read again.
  ASSERT_EQ(qfvideomskd_MskCpy(nullptr, &empty, &d), 0);
  EXPECT_EQ(d.data, nullptr);
  EXPECT_EQ(qfvideomskd_MskCpy(nullptr, nullptr, &d), VMSKD_ERR_NULL);
  EXPECT_EQ(qfvideomskd_MskCpy(nullptr, &m, nullptr), VMSKD_ERR_NULL);
  EXPECT_EQ(qfvideomskd_MskCreate(nullptr, nullptr, 4, 4), VMSKD_ERR_NULL);
  qfvideomskd_MskRelease(nullptr, &m);
  EXPECT_EQ(m.data, nullptr);
  // Release cleared the pointer, so a second call on the same record is accepted, as is a null
  // record.
  qfvideomskd_MskRelease(nullptr, &m);
  qfvideomskd_MskRelease(nullptr, nullptr);
}

TEST(MattingMasks, MaskCopyAndSubtractionWithinTheRectangle) {
  SweepRandom rnd(33);
  for (int round = 0; round < 40; ++round) {
    const int w = rnd(1, 13), h = rnd(1, 9);
    Mask a(w, h, w + rnd(0, 3), &rnd), b(w, h, w + rnd(0, 3), &rnd), d(w, h, w + rnd(0, 3));
    // The edges reach up to 3 pixels outside the mask and may also cross, with left beyond right,
    // which makes the rectangle empty.
    a.m.left = rnd(-3, w), a.m.top = rnd(-3, h), a.m.right = rnd(-1, w + 3), a.m.bottom = rnd(-1, h + 3);
    // Every possible result is a multiple of 85, so a 17 that remains marks a pixel that was never
    // written.
    std::fill(d.buf.begin(), d.buf.end(), 17);
    qfvideomskd_MaskSub(&a.m, &b.m, &d.m);
    EXPECT_EQ((std::vector<int>{d.m.left, d.m.top, d.m.right, d.m.bottom}),
              (std::vector<int>{a.m.left, a.m.top, a.m.right, a.m.bottom}));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool in = x >= a.m.left && x < a.m.right && y >= a.m.top && y < a.m.bottom;
        const int av = a.at(x, y), bv = b.at(x, y);
        // Outside the rectangle, or where b is 0, the pixel of a passes through. Elsewhere the
        // difference stops at 0: 170 - 85 gives 85, while 85 - 170 gives 0.
        const int want = !in || bv == 0 ? av : (bv < av ? av - bv : 0);
        ASSERT_EQ(d.at(x, y), want) << "round " << round << " at " << x << "," << y;
      }
    // MaskCpy copies pixels outside the rectangle too, so the whole mask is compared, across two
    // different pitches.
    Mask c(w, h, w + 2);
    ASSERT_EQ(qfvideomskd_MaskCpy(&a.m, &c.m), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(c.at(x, y), a.at(x, y));
    EXPECT_EQ(c.m.left, a.m.left);
    EXPECT_EQ(c.m.bottom, a.m.bottom);
  }
  Mask a(4, 3, 4), b(4, 4, 4), c(5, 3, 8);
  EXPECT_EQ(qfvideomskd_MaskCpy(&a.m, &b.m), VMSKD_ERR_MASK_SIZE);
  EXPECT_EQ(qfvideomskd_MaskCpy(&a.m, &c.m), VMSKD_ERR_MASK_SIZE);
  std::fill(c.buf.begin(), c.buf.end(), 3);
  qfvideomskd_MaskSub(&a.m, &b.m, &c.m);  // sizes differ: nothing written
  EXPECT_EQ(c.buf, std::vector<uint8_t>(c.buf.size(), 3));
}

TEST(MattingMasks, MemoryForwardersReachTheManager) {
  auto* p = static_cast<uint8_t*>(qfvideomskd_JMemAlloc(nullptr, 32));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(qfvideomskd_JMemSet(p, 0x5A, 32), p);
  uint8_t q[32];
  qfvideomskd_JMemCpy(q, p, 32);
  EXPECT_EQ(std::vector<uint8_t>(q, q + 32), std::vector<uint8_t>(32, 0x5A));
  qfvideomskd_JMemFree(nullptr, p);
  qfvideomskd_JMemFree(nullptr, nullptr);
  // Through a pool the block comes from the pool's own buffer.
  std::vector<uint8_t> pool(1024);
  // The manager hands out memory from this vector, so pool must outlive h, and b is freed before
  // the manager is destroyed.
  MHandle h = MMemMgrCreate(pool.data(), pool.size());
  ASSERT_NE(h, nullptr);
  auto* b = static_cast<uint8_t*>(qfvideomskd_JMemAlloc(h, 40));
  ASSERT_NE(b, nullptr);
  EXPECT_GE(b, pool.data());
  EXPECT_LT(b, pool.data() + pool.size());
  // The request exceeds the 1024-byte pool and must fail; the manager does not fall back to other
  // memory.
  EXPECT_EQ(qfvideomskd_JMemAlloc(h, 4096), nullptr);
  qfvideomskd_JMemFree(h, b);
  MMemMgrDestroy(h);
}

// Owns a plane made by CreateImg and releases it in the destructor. A copy would hold the same
// pointer and release it a second time, so these objects are not to be copied.
struct Plane {
  VmskdPlane* p;
  Plane(int64_t w, int64_t h, int64_t ch = 1) : p(qfvideomskd_CreateImg(nullptr, w, h, 8, ch)) {}
  ~Plane() { qfvideomskd_ReleaseImg(nullptr, &p); }
  uint8_t& at(int64_t x, int64_t y, int64_t k = 0) { return p->rows[y][x * p->channels + k]; }
  std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(p->data, p->data + p->size); }
};

TEST(MattingPlanes, CrossDilationMatchesTheArmsAndKeepsTheBorderBand) {
  SweepRandom rnd(14);
  for (int round = 0; round < 40; ++round) {
    const int64_t w = rnd(1, 17), h = rnd(1, 13), r = rnd(0, 4), ch = round % 4 == 3 ? 3 : 1;
    Plane pl(w, h, ch), ref(w, h, ch);
    for (int64_t i = 0; i < pl.p->size; ++i) pl.p->data[i] = ref.p->data[i] = static_cast<uint8_t>(rnd(0, 3) == 0 ? 255 : rnd(0, 1) * 90);
    // Pixels within r of an edge keep their value, as their arms would leave the plane. With w = 5
    // and r = 3 the range is empty and nothing at all may change.
    for (int64_t y = r; y < h - r; ++y)
      for (int64_t x = r; x < w - r; ++x) {
        uint8_t m = 0;
        // The maximum is read from pl, which is still unchanged, and written to ref; dilating in
        // place would let a bright pixel spread on through its neighbours.
        for (int64_t k = -r; k <= r; ++k) m = std::max({m, pl.at(x, y + k), pl.at(x + k, y)});
        // Without a channel index this is channel 0, so in the 3-channel rounds the other two are
        // expected to stay as they were.
        ref.at(x, y) = m;
      }
    ASSERT_EQ(qfvideomskd_Dilate_cross(nullptr, pl.p, r), 0);
    ASSERT_EQ(pl.bytes(), ref.bytes()) << "round " << round << " " << w << "x" << h << " r " << r;
  }
  EXPECT_EQ(qfvideomskd_Dilate_cross(nullptr, nullptr, 1), VMSKD_ERR_NULL);
}

using nce::vmskd::LSQRT;
int64_t sqd(int64_t dx, int64_t dy) { return dx * dx + dy * dy; }
// Uses the library's own LSQRT so that its rounding matches the fills. The squared distance must
// fit 32 bits, which the small coordinates of the random test ensure.
int64_t len(int64_t dx, int64_t dy) { return LSQRT(static_cast<uint32_t>(sqd(dx, dy))); }

// Every fill of the rules as a per-pixel predicate over the whole plane.
bool inShape(int kind, const QVL_POINT* p, int64_t x, int64_t y) {
  // The centre is the midpoint of the first and third points, truncated towards zero: -3 and 0
  // give -1.
  const int64_t mx = (p[0].x + p[2].x) / 2, my = (p[0].y + p[2].y) / 2;
  // Side value of a point against the line from p[0] to p[2]: zero on the line, with opposite
  // signs on its two sides.
  auto s = [&](int64_t qx, int64_t qy) {
    return int64_t{p[2].x - p[0].x} * (p[0].y - qy) + (qx - p[0].x) * int64_t{p[2].y - p[0].y};
  };
  const bool half = kind == 1 || kind == 3;
  // The XOR is negative when the signs differ and 0 when the two values are equal, so pixels level
  // with p[1] are dropped along with the far side. Pixels on the line itself have value 0 and are
  // kept only if p[1]'s value is positive.
  if (half && (s(x, y) ^ s(p[1].x, p[1].y)) < 1) return false;
  const int64_t a = len(p[0].x - mx, p[0].y - my), b = len(p[1].x - mx, p[1].y - my);
  // The half disc ignores b. An ellipse whose two axes have the same length is filled as a disc.
  if (kind == 1 || ((kind == 2 || kind == 3) && a == b && a > 0)) return sqd(x - mx, y - my) <= a * a;
  if (a == 0 || b == 0) return false;
  const int64_t A = std::max(a, b), B = std::min(a, b);
  const QVL_POINT& maj = a > b ? p[0] : p[1];
  // f is the distance from the centre to each focus, which lies along the longer axis; axes of 5
  // and 3 give a square of 25 - 9 = 16.
  const int64_t dx = maj.x - mx, dy = maj.y - my, f = LSQRT(static_cast<uint32_t>(A * A - B * B));
  const int64_t d2 = sqd(x - mx, y - my);
  if (std::abs(x - mx) > A || std::abs(y - my) > A) return false;
  // The disc of the shorter axis is filled outright. At a distance of exactly B the two kinds
  // part: with B = 3, a pixel 3 to the right of the centre is filled in the full ellipse, but in
  // the half one it also fails the next test and stays empty.
  if (kind == 3 ? d2 < B * B : d2 <= B * B) return true;
  // Between the two radii, a pixel belongs if its distances to both foci add up to at most the
  // long axis, 2A.
  return d2 > B * B && d2 <= A * A &&
         len(x - (mx + dx * f / A), y - (my + dy * f / A)) + len(x - (mx - dx * f / A), y - (my - dy * f / A)) <= 2 * A;
}

TEST(MattingFills, ShapesMatchTheirRulesWhenPartlyOutsideThePlane) {
  SweepRandom rnd(88);
  for (int round = 0; round < 240; ++round) {
    const int kind = round % 4;  // disc, half disc, ellipse, half ellipse
    const int64_t w = rnd(1, 26), h = rnd(1, 21);
    Plane pl(w, h);
    QVL_POINT p[3];
    // Points may lie up to 12 pixels outside the plane, so many shapes are cut by an edge or miss
    // it entirely.
    for (auto& q : p) q = QVL_POINT{rnd(-12, static_cast<int>(w) + 12), rnd(-12, static_cast<int>(h) + 12)};
    const int64_t r = rnd(0, 14);
    int32_t rc;
    if (kind == 0) rc = qfvideomskd_FillCircle(pl.p, &p[0], r, 9);
    else if (kind == 1) rc = qfvideomskd_FillCircleHalf(pl.p, p, 9);
    else if (kind == 2) rc = qfvideomskd_FillEllipse(pl.p, p, 9);
    else rc = qfvideomskd_FillEllipseHalf(pl.p, p, 9);
    ASSERT_EQ(rc, 0);
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) {
        const bool want = kind == 0 ? sqd(x - p[0].x, y - p[0].y) <= r * r : inShape(kind, p, x, y);
        // The whole plane is compared, so a new plane must start at zero.
        ASSERT_EQ(pl.at(x, y), want ? 9 : 0) << "kind " << kind << " round " << round << " at " << x << "," << y;
      }
  }
}

TEST(MattingFills, ShapesNearTheEndsOfTheCoordinateRangeFillNothing) {
  // Midpoints and side values of points far outside the plane are worked out in 64 bits.
  const QVL_POINT shapes[][3] = {{{INT32_MAX - 10, 3}, {INT32_MAX - 6, 8}, {INT32_MAX - 2, 3}},
                                 {{INT32_MIN + 2, 3}, {INT32_MIN + 6, 9}, {INT32_MIN + 10, 3}},
                                 {{4, INT32_MAX - 8}, {9, INT32_MAX - 4}, {4, INT32_MAX}}};
  for (const auto& p : shapes) {
    // The three fills share one plane, and the check after them covers them all. For the first
    // shape the x values of the outer points sum to 2^32 - 14, which in 32 bits would be -14 and
    // put the centre at -7.
    Plane pl(20, 20);
    EXPECT_EQ(qfvideomskd_FillCircleHalf(pl.p, p, 9), 0);
    EXPECT_EQ(qfvideomskd_FillEllipseHalf(pl.p, p, 9), 0);
    EXPECT_EQ(qfvideomskd_FillEllipse(pl.p, p, 9), 0);
    EXPECT_EQ(pl.bytes(), std::vector<uint8_t>(pl.bytes().size(), 0));
  }
}

TEST(MattingFills, HalfDiscKeepsP2sSideAndRefusesNulls) {
  // P1 = (2, 6), P3 = (12, 6): centre (7, 6), radius 5. P2 below the line: only rows
  // below y = 6 are filled; P2 itself and its whole side-value line stay empty.
  Plane pl(15, 15);
  const QVL_POINT p[3] = {{2, 6}, {7, 9}, {12, 6}};
  ASSERT_EQ(qfvideomskd_FillCircleHalf(pl.p, p, 200), 0);
  int filled = 0;
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 15; ++x) {
      // The side value here is 10 x (6 - y): 0 on row 6, positive above it, and -30 on row 9, the
      // same as for P2. Rows 7, 8 and those from 10 down are left to fill.
      if (y <= 6 || y == 9) {
        ASSERT_EQ(pl.at(x, y), 0) << x << "," << y;
      }
      filled += pl.at(x, y) == 200;
    }
  EXPECT_EQ(pl.at(7, 8), 200);
  // Row 11 is exactly 5 below the centre and still counts (25 <= 25); row 12 gives 36 and does
  // not.
  EXPECT_EQ(pl.at(7, 11), 200);
  EXPECT_EQ(pl.at(7, 12), 0);
  EXPECT_GT(filled, 20);
  EXPECT_EQ(qfvideomskd_FillCircleHalf(nullptr, p, 1), VMSKD_ERR_NULL);
  EXPECT_EQ(qfvideomskd_FillCircleHalf(pl.p, nullptr, 1), VMSKD_ERR_NULL);
  QVL_POINT c{1, 1};
  EXPECT_EQ(qfvideomskd_FillCircle(nullptr, &c, 1, 1), VMSKD_ERR_NULL);
  EXPECT_EQ(qfvideomskd_FillCircle(pl.p, nullptr, 1, 1), VMSKD_ERR_NULL);
}

}  // namespace
