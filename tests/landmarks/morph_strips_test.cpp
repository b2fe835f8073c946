// Morphology strip kernels of the filter engine: minimum and maximum over rectangles, crosses and
// arbitrary elements, for 1, 3 and 4 channels, fed whole, in strips and in place, against a
// per-pixel reference with replicated edges; the rectangle erosion against TAVREL_qfErode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/sweep_random.h"
#include "landmarks/morph_strips.h"
#include "landmarks/tavrel_imgproc.h"

namespace {

using namespace tvl;

using Strip = void (*)(const uint8_t*, int32_t, uint8_t*, int32_t, qfSize*, iqfFilterState*, int32_t);

struct Kernel {
  const char* name;
  Strip fn;
  bool erode;
  bool cellsOnly;  // reads only the element's cells (else its rectangle, or its cross for shape 1)
};

const Kernel kKernels[] = {
    {"erode rect", qftbErodeStrip_Rect_8u_C1R, true, false},
    {"dilate rect", qftbDilateStrip_Rect_8u_C1R, false, false},
    {"erode cells", qftbErodeStrip_8u_C1R, true, true},
    {"dilate cells", qftbDilateStrip_8u_C1R, false, true},
};

struct Element {
  int cols, rows, ax, ay, shape;
  std::vector<int32_t> values;  // empty: none given (every cell belongs)
  bool has(int i, int j) const {
    if (shape == QF_SHAPE_CROSS) return i == ax || j == ay;
    return values.empty() || values[static_cast<size_t>(j) * cols + i] != 0;
  }
};

Element RandomElement(SweepRandom& rnd, int shape) {
  Element e{rnd(1, 6), rnd(1, 6), 0, 0, shape, {}};
  e.ax = rnd(0, e.cols - 1), e.ay = rnd(0, e.rows - 1);
  if (shape == QF_SHAPE_CUSTOM) {
    e.values.resize(static_cast<size_t>(e.cols) * e.rows);
    for (auto& v : e.values) v = rnd(0, 2) ? -1 : 0;
  }
  return e;
}

// dst(x, y) = min (or max) of src(x - ax + i, y - ay + j) over the cells read, edges replicated.
std::vector<uint8_t> Reference(const Kernel& k, const Element& e, const std::vector<uint8_t>& src, int w, int h, int cn) {
  std::vector<uint8_t> out(src.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < cn; ++c) {
        int v = k.erode ? 255 : 0;
        for (int j = 0; j < e.rows; ++j)
          for (int i = 0; i < e.cols; ++i) {
            const bool read = k.cellsOnly ? e.has(i, j) : (e.shape != QF_SHAPE_CROSS || e.has(i, j));
            if (!read) continue;
            const int sx = std::clamp(x - e.ax + i, 0, w - 1), sy = std::clamp(y - e.ay + j, 0, h - 1);
            const int p = src[(static_cast<size_t>(sy) * w + sx) * cn + c];
            v = k.erode ? std::min(v, p) : std::max(v, p);
          }
        out[(static_cast<size_t>(y) * w + x) * cn + c] = static_cast<uint8_t>(v);
      }
  return out;
}

iqfFilterState* MakeState(const Element& e, int w, int cn) {
  iqfFilterState* st = nullptr;
  TAVREL_iqfFilterInitAlloc(nullptr, w, QF_FILTER_8U, cn, {e.cols, e.rows}, {e.ax, e.ay},
                            e.values.empty() ? nullptr : e.values.data(), e.shape, &st);
  return st;
}

}  // namespace

TEST(MorphStrips, WholeStripsAndInPlaceMatchTheReference) {
  SweepRandom rnd(4113);
  const int shapes[] = {QF_SHAPE_RECT, QF_SHAPE_CROSS, QF_SHAPE_CUSTOM};
  const int channels[] = {1, 3, 4};
  for (const Kernel& k : kKernels)
    for (const int shape : shapes)
      for (const int cn : channels)
        for (int round = 0; round < 6; ++round) {
          const Element e = RandomElement(rnd, shape);
          // Images narrower and shorter than the element included.
          const int w = rnd(1, 19), h = rnd(1, 15);
          std::vector<uint8_t> src(static_cast<size_t>(w) * h * cn);
          for (auto& v : src) v = static_cast<uint8_t>(rnd(0, 255));
          const auto want = Reference(k, e, src, w, h, cn);
          iqfFilterState* st = MakeState(e, w, cn);
          ASSERT_NE(st, nullptr);
          const int len = w * cn, step = len + 3;
          auto padded = [&](const std::vector<uint8_t>& tight) {
            std::vector<uint8_t> p(static_cast<size_t>(step) * h + 16, 0xCD);
            for (int y = 0; y < h; ++y) std::memcpy(p.data() + y * step, tight.data() + y * len, len);
            return p;
          };
          const std::vector<uint8_t> in = padded(src), expect = padded(want);
          const std::string what = std::string(k.name) + ", shape " + std::to_string(shape) + ", " +
                                   std::to_string(cn) + " channels, " + std::to_string(w) + " x " + std::to_string(h) +
                                   ", element " + std::to_string(e.cols) + " x " + std::to_string(e.rows) + " at " +
                                   std::to_string(e.ax) + "," + std::to_string(e.ay);

          // One call for the whole image; the bytes past each row end stay as they were.
          std::vector<uint8_t> whole(in.size(), 0xCD);
          qfSize all{w, h};
          k.fn(in.data(), step, whole.data(), step, &all, st, QF_STRIP_WHOLE);
          EXPECT_EQ(all.height, h) << what;
          EXPECT_EQ(whole, expect) << what;

          // The same image in strips of 1 to 4 rows: the ring carries rows across calls.
          std::vector<uint8_t> pieces(in.size(), 0xCD);
          int y = 0, out = 0;
          while (y < h) {
            const int n = std::min(h - y, rnd(1, 4));
            const int stage = y == 0 ? (n == h ? QF_STRIP_WHOLE : QF_STRIP_FIRST)
                                     : (y + n == h ? QF_STRIP_LAST : QF_STRIP_MIDDLE);
            qfSize part{w, n};
            k.fn(in.data() + static_cast<size_t>(y) * step, step, pieces.data() + static_cast<size_t>(out) * step, step,
                 &part, st, stage);
            out += part.height;
            y += n;
          }
          EXPECT_EQ(out, h) << what;
          EXPECT_EQ(pieces, expect) << what;

          // In place.
          std::vector<uint8_t> self = in;
          qfSize sz{w, h};
          k.fn(self.data(), step, self.data(), step, &sz, st, QF_STRIP_WHOLE);
          EXPECT_EQ(self, expect) << what;
          TAVREL_iqfFilterFree(st, nullptr);
        }
}

TEST(MorphStrips, CellKernelsLeaveOutCellsOutsideTheElement) {
  // A bright pixel beside a dark one: an L-shaped element that misses the dark pixel's cell
  // keeps it out of the minimum; the rectangle kernel over the same element does not.
  const Element e{3, 3, 1, 1, QF_SHAPE_CUSTOM, {0, -1, 0, 0, -1, -1, 0, 0, 0}};
  const int w = 3, h = 3;
  std::vector<uint8_t> src = {200, 200, 200, 200, 100, 200, 200, 200, 10};  // dark corner at (2, 2)
  iqfFilterState* st = MakeState(e, w, 1);
  ASSERT_NE(st, nullptr);
  uint8_t cells[9], rect[9], grow[9];
  qfSize sz{w, h};
  qftbErodeStrip_8u_C1R(src.data(), w, cells, w, &sz, st, QF_STRIP_WHOLE);
  sz = {w, h};
  qftbErodeStrip_Rect_8u_C1R(src.data(), w, rect, w, &sz, st, QF_STRIP_WHOLE);
  EXPECT_EQ(cells[4], 100);  // centre, up and right: 100, 200, 200
  EXPECT_EQ(rect[4], 10);
  // Dilation reads the same cells (the pixel, the one above, the one to the right).
  std::vector<uint8_t> dark = {0, 0, 0, 0, 50, 0, 0, 0, 90};
  sz = {w, h};
  qftbDilateStrip_8u_C1R(dark.data(), w, grow, w, &sz, st, QF_STRIP_WHOLE);
  EXPECT_EQ(grow[4], 50);          // (2, 2) is not a cell of the centre
  EXPECT_EQ(grow[1 * 3 + 2], 0);   // pixel (2, 1): the 90 below it is not read
  EXPECT_EQ(grow[2 * 3 + 1], 90);  // pixel (1, 2): its right neighbour
  TAVREL_iqfFilterFree(st, nullptr);
}

TEST(MorphStrips, RectangleErosionIsWhatTheErosionEntryComputes) {
  // The erosion entry's state: the element's size, anchor and shape, values only for a custom
  // element, a 3 x 3 rectangle without one; iterations run the kernel again on its output.
  SweepRandom rnd(41130);
  for (int round = 0; round < 24; ++round) {
    const int shape = round % 3 == 0 ? QF_SHAPE_RECT : (round % 3 == 1 ? QF_SHAPE_CROSS : QF_SHAPE_CUSTOM);
    const bool none = round % 8 == 7;
    const Element e = none ? Element{3, 3, 1, 1, QF_SHAPE_RECT, {}} : RandomElement(rnd, shape);
    const int w = rnd(1, 21), h = rnd(1, 13), iterations = rnd(1, 3);
    std::vector<uint8_t> src(static_cast<size_t>(w) * h);
    for (auto& v : src) v = static_cast<uint8_t>(rnd(0, 255));
    qfImage in{QF_IMAGE_HEADER_SIZE, w, h, QF_DEPTH_8U, 1, w, src.data()};
    std::vector<uint8_t> byEntry(src.size());
    qfImage out{QF_IMAGE_HEADER_SIZE, w, h, QF_DEPTH_8U, 1, w, byEntry.data()};
    qfStructuringElement* el =
        none ? nullptr
             : TAVREL_qfCreateStructuringElementEx(nullptr, e.cols, e.rows, e.ax, e.ay, e.shape,
                                                   e.values.empty() ? nullptr : e.values.data());
    ASSERT_TRUE(none || el);
    TAVREL_qfErode(nullptr, &in, &out, el, iterations);

    iqfFilterState* st = MakeState(e, w, 1);
    ASSERT_NE(st, nullptr);
    std::vector<uint8_t> byKernel = src;
    for (int i = 0; i < iterations; ++i) {
      qfSize sz{w, h};
      qftbErodeStrip_Rect_8u_C1R(byKernel.data(), w, byKernel.data(), w, &sz, st, QF_STRIP_WHOLE);
    }
    EXPECT_EQ(byEntry, byKernel) << "round " << round;
    TAVREL_iqfFilterFree(st, nullptr);
    TAVREL_qfReleaseStructuringElement(&el, nullptr);
  }
}

TEST(MorphStrips, UnsuitableStatesWriteNothing) {
  const Element e{3, 3, 1, 1, QF_SHAPE_RECT, {}};
  iqfFilterState* wrongDepth = nullptr;
  TAVREL_iqfFilterInitAlloc(nullptr, 8, QF_FILTER_32F, 1, {3, 3}, {1, 1}, nullptr, QF_SHAPE_RECT, &wrongDepth);
  ASSERT_NE(wrongDepth, nullptr);
  iqfFilterState* narrow = MakeState(e, 4, 1);
  ASSERT_NE(narrow, nullptr);
  std::vector<uint8_t> src(64, 7), dst(64, 0xCD);
  for (const Kernel& k : kKernels) {
    qfSize sz{8, 4};
    k.fn(src.data(), 8, dst.data(), 8, &sz, wrongDepth, QF_STRIP_WHOLE);
    EXPECT_EQ(sz.height, 0) << k.name;
    sz = {8, 4};  // wider than the state was built for
    k.fn(src.data(), 8, dst.data(), 8, &sz, narrow, QF_STRIP_WHOLE);
    EXPECT_EQ(sz.height, 0) << k.name;
    sz = {4, 4};
    k.fn(src.data(), 8, dst.data(), 8, &sz, nullptr, QF_STRIP_WHOLE);
    EXPECT_EQ(sz.height, 0) << k.name;
    k.fn(src.data(), 8, dst.data(), 8, nullptr, narrow, QF_STRIP_WHOLE);
  }
  EXPECT_EQ(dst, std::vector<uint8_t>(64, 0xCD));
  TAVREL_iqfFilterFree(wrongDepth, nullptr);
  TAVREL_iqfFilterFree(narrow, nullptr);
}
