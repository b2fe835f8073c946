// Area resize of a window about a centre: over the whole source it is the whole-image resize,
// inside the source it is the whole-image resize of the cut-out window, at factor 1 a copy of
// the window, and factors below 1 are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/sweep_random.h"
#include "detect/integral.h"

namespace {

// Checks the rectangle area resize against references built from the same random source: the
// whole-image resize, that resize run on a cut-out copy, or the source pixels themselves. Each
// reference takes the same path: an Img makes a source, Sum integrates it, and the resize reads
// both the pixels and that integral. An Img owns one memory manager from which its images come;
// none is released singly, so image pointers must not outlive their Img.
struct Img {
  qfMemManager* m = fpqf_qfCreateMemManager(1 << 20, nullptr);
  ~Img() { fpqf_qfDestroyMemManager(&m); }
  qfImage* Grey(int w, int h, uint8_t fill) {
    qfImage* i = fpqf_qfCreateImage({w, h}, QF_DEPTH_8U, 1, m);
    // Fills whole rows by rowBytes, so padding beyond the width holds the fill value too.
    for (int y = 0; y < h; ++y) std::memset(i->data + y * i->rowBytes, fill, static_cast<size_t>(i->rowBytes));
    return i;
  }
  qfImage* Random(int w, int h, SweepRandom& rnd) {
    qfImage* i = Grey(w, h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) i->data[y * i->rowBytes + x] = static_cast<uint8_t>(rnd(0, 255));
    return i;
  }
  qfImage* Sum(const qfImage* src) {
    // The integral is one column and one row larger than its source, with 32-bit sums.
    qfImage* s = fpqf_qfCreateImage({src->width + 1, src->height + 1}, QF_DEPTH_32S, 1, m);
    EXPECT_EQ(fpqf_qfIntegral(src, s, nullptr), QF_INTEGRAL_OK);
    return s;
  }
  // The window must lie inside src, as nothing is clipped here.
  qfImage* Cut(const qfImage* src, int x0, int y0, int w, int h) {
    qfImage* c = Grey(w, h, 0);
    for (int y = 0; y < h; ++y) std::memcpy(c->data + y * c->rowBytes, src->data + (y0 + y) * src->rowBytes + x0, w);
    return c;
  }
};

// Compares only the visible width of each row, because padding may differ; b must be at least as
// large as a.
bool SamePixels(const qfImage* a, const qfImage* b) {
  for (int y = 0; y < a->height; ++y)
    if (std::memcmp(a->data + y * a->rowBytes, b->data + y * b->rowBytes, static_cast<size_t>(a->width))) return false;
  return true;
}

TEST(AreaResizeRect, OverTheWholeSourceItIsTheWholeImageResize) {
  SweepRandom rnd(3);
  struct Case {
    int sw, sh, dw, dh;
  } cases[] = {{60, 44, 30, 22}, {60, 45, 40, 30}, {51, 37, 17, 12}};
  for (const Case& c : cases) {
    Img I;
    qfImage* src = I.Random(c.sw, c.sh, rnd);
    qfImage* sum = I.Sum(src);
    qfImage* a = I.Grey(c.dw, c.dh, 0);
    qfImage* b = I.Grey(c.dw, c.dh, 0);
    std::vector<uint32_t> work(2 * (std::max(c.dw, c.dh) + 1));
    // One factor, taken from the widths, serves both axes: 51x37 to 17x12 gives 3, so the window
    // spans 51x36 about centre (25, 18) and leaves out the last source row.
    const float f = static_cast<float>(c.sw) / static_cast<float>(c.dw);
    qfResize_area(work.data(), src, a, sum, c.sw, c.sh, c.dw, c.dh);
    const int spanW = static_cast<int>(c.dw * f), spanH = static_cast<int>(c.dh * f);
    qfResize_area_rect(work.data(), b, src, sum, f, spanW >> 1, spanH >> 1);
    EXPECT_TRUE(SamePixels(a, b)) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
  }
}

TEST(AreaResizeRect, AnInnerWindowIsTheResizeOfThatWindowCutOut) {
  SweepRandom rnd(4);
  for (int round = 0; round < 20; ++round) {
    Img I;
    qfImage* src = I.Random(80, 64, rnd);
    qfImage* sum = I.Sum(src);
    const float f = round % 2 ? 1.5f : 2.0f;
    const int dw = 12, dh = 10, spanW = static_cast<int>(dw * f), spanH = static_cast<int>(dh * f);
    // These ranges keep the window inside the 80x64 source: at factor 1.5 the span is 18x15, so cx
    // runs 9..62 and the left edge, cx - 9, runs 0..53.
    const int cx = rnd(spanW / 2, 80 - spanW), cy = rnd(spanH / 2, 64 - spanH);
    qfImage* cut = I.Cut(src, cx - spanW / 2, cy - spanH / 2, spanW, spanH);
    qfImage* cutSum = I.Sum(cut);
    qfImage* a = I.Grey(dw, dh, 0);
    qfImage* b = I.Grey(dw, dh, 0);
    std::vector<uint32_t> work(2 * (dw + 1));
    qfResize_area(work.data(), cut, a, cutSum, spanW, spanH, dw, dh);
    qfResize_area_rect(work.data(), b, src, sum, f, cx, cy);
    EXPECT_TRUE(SamePixels(a, b)) << "round " << round << " centre " << cx << "," << cy;
  }
}

TEST(AreaResizeRect, FactorOneCopiesTheWindowAndSmallerFactorsAreRefused) {
  SweepRandom rnd(5);
  Img I;
  qfImage* src = I.Random(30, 20, rnd);
  qfImage* sum = I.Sum(src);
  // Two runs of width + 1 entries, for a destination 10 wide.
  std::vector<uint32_t> work(2 * 11);
  qfImage* d = I.Grey(10, 8, 0xEE);
  qfResize_area_rect(work.data(), d, src, sum, 1.0f, 12, 9);  // window (7, 5) .. (16, 12)
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) ASSERT_EQ(d->data[y * d->rowBytes + x], src->data[(5 + y) * src->rowBytes + 7 + x]);
  // Reaching past the left and bottom edges: only the pixels inside the source are copied.
  qfImage* e = I.Grey(10, 8, 0xEE);
  qfResize_area_rect(work.data(), e, src, sum, 1.0f, 2, 18);  // window (-3, 14) .. (6, 21)
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) {
      // Destination column x maps to source column x - 3, and rows 6 and 7 would map to 20 and 21,
      // past the last source row 19; those pixels must keep the 0xEE fill.
      const bool inside = x >= 3 && 14 + y < 20;
      ASSERT_EQ(e->data[y * e->rowBytes + x], inside ? src->data[(14 + y) * src->rowBytes + x - 3] : 0xEE) << x << "," << y;
    }
  qfImage* g = I.Grey(10, 8, 0xEE);
  // Three refusals share one destination: a factor below 1, no work buffer and no integral. A
  // write by any of them would show in the single check below.
  qfResize_area_rect(work.data(), g, src, sum, 0.5f, 12, 9);
  qfResize_area_rect(nullptr, g, src, sum, 2.0f, 12, 9);
  qfResize_area_rect(work.data(), g, src, nullptr, 2.0f, 12, 9);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) ASSERT_EQ(g->data[y * g->rowBytes + x], 0xEE);
}

}  // namespace
